// What a server mail's content loader answers for the values the server keeps as text under
// "zpv_" names: each in its tag's type, whether the item's record holds it or it is fetched.
#include <string>

#include "inbound/message_content_loader.h"
#include "tests/messages/server_message_fixture.h"
#include "tests/common/typed_value_text.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

class ContentLoaderValuesTest : public ServerMessageTest {};

// The sample mail keeps a value of every kind as a "zpv_" value: asked of the loader, each is
// answered at once from the record or queued and loaded by the next LoadProps, in its type.
TEST_F(ContentLoaderValuesTest, ValuesKeptAsTextAnswerInTheirTagsTypes) {
  const auto& cases = vntest::kSampleValuesKeptAsText;
  MessageRef mail{LoadMessage(ServerFolder(u"Collection-870"), u"MailMessage-871")};
  ASSERT_NE(mail.p, nullptr);
  MessageContentLoader& loader = mail.p->ItemData().Loader();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    MAPIPropValues first(1);
    bool pending = false;
    ASSERT_TRUE(SUCCEEDED(loader.GetProp(c.tag, nullptr, first, 0, &pending)));
    ASSERT_EQ(first.Count(), 1u);
    if (pending) {
      bool httpFailure = true;
      EXPECT_EQ(loader.LoadProps(&httpFailure), S_OK);
      EXPECT_FALSE(httpFailure);
      MAPIPropValues loaded(1);
      ASSERT_TRUE(SUCCEEDED(loader.GetProp(c.tag, nullptr, loaded, 0, &pending)));
      EXPECT_FALSE(pending);
      ASSERT_EQ(loaded.Count(), 1u);
      EXPECT_EQ(TypedValueText(loaded[0]), c.shown) << "loaded";
    } else {
      EXPECT_EQ(first[0].ulPropTag, c.tag);
      EXPECT_EQ(TypedValueText(first[0]), c.shown) << "from the record";
    }
  }
}

}  // namespace
}  // namespace vntest

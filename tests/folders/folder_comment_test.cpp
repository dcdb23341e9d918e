// A comment written on a server folder is kept on the server: narrow as the container's
// summary, wide as its description (not as a property beside them), and the folder made
// again from the server shows the description as its comment.
#include <string>

#include "com/client_runtime.h"
#include "tests/folders/server_folder_fixture.h"

namespace vntest {
namespace {

constexpr uint32_t kUndated = 900;  // the fixture's own collection, with a description

const vnclient::model::ServerModel& Model() { return vnclient::com::ClientRuntime::Get().Model(); }

using ServerFolderCommentTest = ServerFolderTest;

TEST_F(ServerFolderCommentTest, AWrittenCommentIsKeptOnTheServerAndReadBack) {
  for (const bool narrow : {true, false}) {
    SCOPED_TRACE(narrow ? "narrow" : "wide");
    const std::string text = narrow ? "Summary written narrow" : "Description written wide";
    const std::u16string wide(text.begin(), text.end());
    {
      FolderRef folder{Load(RootFolder(), u"Collection-900")};
      ASSERT_NE(folder.p, nullptr);
      SPropValue comment{};
      comment.ulPropTag = narrow ? PR_COMMENT_A : PR_COMMENT_W;
      if (narrow) comment.Value.lpszA = const_cast<char*>(text.c_str());
      else comment.Value.lpszW = const_cast<WCHAR*>(wide.c_str());
      ASSERT_EQ(static_cast<IMAPIFolder*>(folder.p)->SetProps(1, &comment, nullptr), S_OK);
      ASSERT_EQ(static_cast<IMAPIFolder*>(folder.p)->SaveChanges(0), S_OK);
    }
    const auto kept = Model().Get(kUndated);
    ASSERT_TRUE(kept);
    EXPECT_EQ(narrow ? kept->summary : kept->description, text);
    EXPECT_EQ(kept->properties.count("description"), 0u) << "kept beside the description";
    // Made again from the server: its comment is the container's description.
    FolderRef reloaded{Load(RootFolder(), u"Collection-900")};
    ASSERT_NE(reloaded.p, nullptr);
    SPropValue* read = Prop(static_cast<IMAPIFolder*>(reloaded.p), PR_COMMENT_A);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(read->Value.lpszA), narrow ? kept->description : text);
    MAPIFreeBuffer(read);
  }
}

}  // namespace
}  // namespace vntest

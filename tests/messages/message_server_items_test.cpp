// Messages loaded from the sample server's items in a logged-on store: what the item data
// computes for documents, mail and events, the message URL and search key, and the lock and
// item command of documents.
#include <cstring>

#include "tests/messages/server_message_fixture.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

std::u16string WideOf(const SPropValue* value) {
  return value && PROP_TYPE(value->ulPropTag) == PT_UNICODE && value->Value.lpszW
             ? std::u16string(reinterpret_cast<const char16_t*>(value->Value.lpszW))
             : std::u16string(u"<none>");
}

TEST_F(ServerMessageTest, ADocumentShowsItsUrlAndSearchKey) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  MessageRef document{LoadMessage(policies, u"Document-100")};
  std::u16string url;
  ASSERT_EQ(document->ItemData().GetMessageUrl(url), S_OK);
  EXPECT_EQ(url, u"https://dms.halvik.example/vncgi/vn.py/Collection-13[Document-100]");
  std::u16string key;
  ASSERT_EQ(document->ItemData().GetSearchKeyText(key), S_OK);
  EXPECT_EQ(key, u"VNCMSG:HTTPS://DMS.HALVIK.EXAMPLE/VNCGI/VN.PY/COLLECTION-13[DOCUMENT-100]");
  SPropValue* subject = Get(static_cast<IMessage*>(document.p), PR_SUBJECT_W);
  EXPECT_EQ(WideOf(subject), u"Employee handbook");
  MAPIFreeBuffer(subject);
}

}  // namespace
}  // namespace vntest

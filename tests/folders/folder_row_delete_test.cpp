// A message a contents table removes (a row the server deleted) leaves the folder's cache:
// without a held child cache the message directory is opened writable for it, so that the
// entry is gone for the next reader too.
#include <string>

#include "storekit/directories/object_directory.h"
#include "storekit/provider_object.h"
#include "messages/message_object.h"
#include "tests/folders/folder_fixture.h"

namespace vntest {
namespace {

class FolderRowDeleteTest : public FolderTest {
 protected:
  static int CachedMessages(VNMAPIFolder* folder) {
    MAPIDirectory* directory = nullptr;
    if (FAILED(folder->OpenChildDirectory(MAPI_MESSAGE, FALSE, &directory)) || !directory) return -1;
    const int count = directory->Entries().GetCount();
    directory->Release();
    return count;
  }
};

TEST_F(FolderRowDeleteTest, ADeletedRowsMessageLeavesTheDirectoryWithoutAHeldCache) {
  FolderRef folder(MakeChild(RootFolder(), u"Notes"));
  ASSERT_NE(folder.p, nullptr);
  IMessage* message = nullptr;
  ASSERT_EQ(folder.p->CreateMessage(nullptr, 0, &message), S_OK);
  SPropValue subject{};
  subject.ulPropTag = PR_SUBJECT_W;
  subject.Value.lpszW = const_cast<WCHAR*>(u"Gone from the server");
  ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  ASSERT_EQ(CachedMessages(folder.p), 1);

  VNMapiMessageRow* row = GetRowMessageObject(message);
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(folder.p->GetChildCacheDirectory(), nullptr) << "no child cache is held";
  EXPECT_EQ(folder.p->DeleteMessageObject(row, nullptr), S_OK);
  row->Release();
  message->Release();
  EXPECT_EQ(CachedMessages(folder.p), 0) << "the entry left the stored directory";
}

}  // namespace
}  // namespace vntest

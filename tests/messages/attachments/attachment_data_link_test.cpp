// The data of a server document's attachment through the attachment object, as Outlook opens
// it: fetched into the attachment's logged temp file in the item folder, handed out as a
// stream; made writable by the check-in control word, rewritten by a commit that marks the
// attachment's data changed, and a writable stream never committed leaving the message to
// release the document's lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "messages/attachments/attachment_data_stream.h"
#include "messages/attachments/mapi_attachment.h"
#include "state/global_options.h"
#include "tests/messages/attachments/attachment_data_fixture.h"

namespace vntest {
namespace {

class AttachmentDataLinkTest : public ServerMessageTest {
 protected:
  void SetUp() override {
    ServerMessageTest::SetUp();
    ReplaceCheckinControl(0, 0);
    message_ = LoadMessage(ServerFolder(u"Collection-13"), u"Document-104");
  }
  void TearDown() override {
    if (attach_) attach_->Release();
    if (message_) static_cast<IMessage*>(message_)->Release();
    ReplaceCheckinControl(0, 0);
    ServerMessageTest::TearDown();
  }
  // The data stream of the document's attachment.
  IStream* OpenData(ULONG flags) {
    if (!attach_) {
      EXPECT_EQ(static_cast<IMessage*>(message_)->OpenAttach(1, nullptr, MAPI_BEST_ACCESS, &attach_), S_OK);
    }
    IUnknown* data = nullptr;
    EXPECT_EQ(attach_->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, flags, &data), S_OK);
    return static_cast<IStream*>(data);
  }
  std::string HostFile(const std::string& relative) const {
    std::ifstream in(scratch_.hostPath(relative), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The attachment's temp file, from the item folder.
  std::string TempFile() const {
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.hostPath("Cache/MAPI/MS")))
      if (entry.path().filename().string().rfind("ATT_", 0) == 0) return entry.path().string();
    return {};
  }

  VNMAPIMessage* message_ = nullptr;
  LPATTACH attach_ = nullptr;
};

TEST_F(AttachmentDataLinkTest, TheDocumentsContentIsReadFromItsLoggedTempFile) {
  IStream* data = OpenData(0);
  ASSERT_NE(data, nullptr);
  IItemObj* item = OpenItem(u"Document-104");
  IUnknown* content = nullptr;
  ASSERT_EQ(item->GetContentObject(&content), S_OK);
  const std::string onServer = ReadStreamToEnd(static_cast<IStream*>(content));
  content->Release();
  item->Release();
  EXPECT_EQ(ReadStreamToEnd(data), onServer);
  data->Release();
  const std::string temp = TempFile();
  ASSERT_FALSE(temp.empty()) << "no temp file in the item folder";
  std::ifstream in(temp, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), onServer);
  const std::string name = std::filesystem::path(temp).filename().string();
  const std::string log = HostFile("Logs/VnFileCreation.log");
  EXPECT_NE(log.find(name), std::string::npos) << log;
  // Another interface than a stream is refused for the data.
  IUnknown* storage = nullptr;
  EXPECT_EQ(attach_->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStorage, 0, 0, &storage), E_NOINTERFACE);
}

TEST_F(AttachmentDataLinkTest, ACommittedEditMarksTheDataChangedAndAnUncommittedOneTheLock) {
  SetCheckinControlBits(kCheckinDecideDocumentWrite | kCheckinWriteDocumentData);
  IStream* data = OpenData(0);
  ASSERT_NE(data, nullptr);
  ULONG written = 0;
  ASSERT_EQ(data->SetSize(ULARGE_INTEGER{}), S_OK);
  ASSERT_EQ(data->Write("edited", 6, &written), S_OK);
  ASSERT_EQ(data->Commit(STGC_DEFAULT), S_OK);
  data->Release();
  std::ifstream in(TempFile(), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "edited");
  VNMAPIAttachment* attachment = GetProviderAttachment(attach_);
  ASSERT_NE(attachment, nullptr);
  EXPECT_TRUE(attachment->GetFlags() & kAttachDataChanged);
  attachment->Release();
  EXPECT_FALSE(message_->GetStateFlags() & kMsgLockedForEdit);

  // Opened for writing again and let go without a commit: the lock must be released later.
  data = OpenData(MAPI_MODIFY);
  ASSERT_EQ(data->Write("x", 1, &written), S_OK);
  data->Release();
  EXPECT_TRUE(message_->GetStateFlags() & kMsgLockedForEdit);
}

// The lock a writable stream may have taken is given back by the message when it goes away,
// unless the edit was committed (the commit's upload then owns the document's lock).
TEST_F(AttachmentDataLinkTest, AnUncommittedEditUnlocksTheDocumentWhenTheMessageGoesAway) {
  static_cast<IMessage*>(message_)->Release();
  message_ = nullptr;
  struct Case {
    const char16_t* document;
    bool committed;
  } cases[] = {{u"Document-104", false}, {u"Document-103", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.committed ? "committed" : "not committed");
    IItemObj* item = OpenItem(c.document);
    LONG status = -1;
    ASSERT_EQ(item->SetLock(1, &status), S_OK);
    ASSERT_EQ(status, 0);
    item->Release();
    message_ = LoadMessage(ServerFolder(u"Collection-13"), c.document);
    SetCheckinControlBits(kCheckinDecideDocumentWrite | kCheckinWriteDocumentData);
    IStream* data = OpenData(0);
    ASSERT_NE(data, nullptr);
    ULONG written = 0;
    ASSERT_EQ(data->Write("x", 1, &written), S_OK);
    if (c.committed) {
      ASSERT_EQ(data->Commit(STGC_DEFAULT), S_OK);
    }
    data->Release();
    attach_->Release();
    attach_ = nullptr;
    static_cast<IMessage*>(message_)->Release();
    message_ = nullptr;
    // The folders let their held messages go, as a folder does when it is released.
    for (auto& [folder, directory] : directories_)
      for (int i = 0; i < directory->Entries().GetCount(); ++i)
        if (MAPIEntry* entry = directory->Entries().GetAt(i)) entry->SetLinks(nullptr, nullptr);

    item = OpenItem(c.document);
    LONG locked = -1;
    ASSERT_EQ(item->GetLockState(&locked), S_OK);
    EXPECT_EQ(locked != 0, c.committed);
    item->Release();
  }
}

}  // namespace
}  // namespace vntest

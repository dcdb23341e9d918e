// A server document edited as the add-in edits it and saved: the check-in control word's bits
// 0x20 and 0x40 set through the exported function set, attachment 1's data opened as a stream,
// new bytes written and committed, the stream released, the attachment and the message saved. The upload reads
// attachment 1 again; what reaches the server is the edit, never the server's old content
// fetched back over it.
#include "message_save_fixture.h"
#include "tests/common/stream_bytes.h"

#include <string>
#include <vector>

namespace {

using namespace savetest;

typedef LONG (*SetCheckinControlFlagsFunction)(ULONG);
constexpr ULONG kDecideDocumentWrite = 0x20;
constexpr ULONG kWriteDocumentData = 0x40;

class MessageSaveStreamEditTest : public MessageSaveTest {
 protected:
  void TearDown() override {
    if (setCheckinControlFlags_) setCheckinControlFlags_(0);
    MessageSaveTest::TearDown();
  }
  // The data stream of the message's attachment 1.
  static void OpenData(IMessage* message, ULONG flags, Ref<IAttach>& attach, Ref<IStream>& data) {
    ASSERT_EQ(message->OpenAttach(1, nullptr, MAPI_BEST_ACCESS, attach.out()), S_OK);
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, flags, data.out_unknown()), S_OK);
  }

  SetCheckinControlFlagsFunction setCheckinControlFlags_ = nullptr;
};

TEST_F(MessageSaveStreamEditTest, ADocumentEditedThroughItsDataStreamIsSavedWithTheNewBytes) {
  const std::string edited = "Handbook, revised: the office opens at eight.\n";
  Ref<IMessage> message;
  OpenPoliciesMessage("Document-100", message);
  ASSERT_NE(message.p, nullptr);

  setCheckinControlFlags_ = reinterpret_cast<SetCheckinControlFlagsFunction>(
      reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_SetCheckinControlFlags")));
  ASSERT_NE(setCheckinControlFlags_, nullptr);
  setCheckinControlFlags_(kDecideDocumentWrite | kWriteDocumentData);
  Ref<IAttach> attach;
  Ref<IStream> data;
  OpenData(message.p, MAPI_MODIFY, attach, data);
  ASSERT_EQ(data->SetSize(ULARGE_INTEGER{}), S_OK);
  ULONG written = 0;
  ASSERT_EQ(data->Write(edited.data(), static_cast<ULONG>(edited.size()), &written), S_OK);
  ASSERT_EQ(written, edited.size());
  ASSERT_EQ(data->Commit(STGC_DEFAULT), S_OK);
  data.reset();
  // The attachment's save tells the message that its attachment changed.
  ASSERT_EQ(attach->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  attach.reset();
  vnclient::sim::ClearStoreRecords();

  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  // What the client sent for the document: its content once, the edit.
  std::vector<vnclient::sim::StoreRecord> sent;
  for (const auto& record : vnclient::sim::StoreRecords())
    if (record.handle == "Document-100" && record.contentSent) sent.push_back(record);
  ASSERT_EQ(sent.size(), 1u) << "the edit is uploaded once";
  EXPECT_EQ(sent[0].content, edited);
  EXPECT_TRUE(sent[0].succeeded);
  // A new version of the document the server has: no item is made.
  EXPECT_EQ(sent[0].call, "UpdateWithContent");
  for (const auto& record : vnclient::sim::StoreRecords())
    EXPECT_NE(record.call.rfind("Create", 0), 0u) << record.call << " " << record.handle;

  // Saved, the data is the server's again: read back, it is the edit.
  OpenData(message.p, 0, attach, data);
  EXPECT_EQ(vntest::ReadStreamToEnd(data.p), edited);
}

}  // namespace

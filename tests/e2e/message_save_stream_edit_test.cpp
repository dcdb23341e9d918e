// A server document edited as the add-in edits it and saved: the check-in control word's bits
// 0x20 and 0x40 set through the exported function set, attachment 1's data opened as a stream,
// new bytes written and committed, the stream released, the attachment and the message saved. The upload reads
// attachment 1 again; what reaches the server is the edit, never the server's old content
// fetched back over it. The desktop client's new-version dialog decides whether the edit
// becomes a new version of the document.
#include "copy_move_fixture.h"
#include "message_save_fixture.h"
#include "tests/common/stream_bytes.h"
#include "vnclient/item_collection.h"
#include "vnclient/version_checkin_script.h"

#include <string>
#include <vector>

namespace {

using namespace savetest;

typedef LONG (*SetCheckinControlFlagsFunction)(ULONG);

class MessageSaveStreamEditTest : public MessageSaveTest {
 protected:
  void SetUp() override {
    MessageSaveTest::SetUp();
    vnclient::sim::ResetVersionCheckin();
  }
  void TearDown() override {
    vnclient::sim::ResetVersionCheckin();
    if (setCheckinControlFlags_) setCheckinControlFlags_(0);
    MessageSaveTest::TearDown();
  }
  // The data stream of the message's attachment 1.
  static void OpenData(IMessage* message, ULONG flags, Ref<IAttach>& attach, Ref<IStream>& data) {
    ASSERT_EQ(message->OpenAttach(1, nullptr, MAPI_BEST_ACCESS, attach.out()), S_OK);
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, flags, data.out_unknown()), S_OK);
  }

  // Writes the bytes over attachment 1's data of the document as the add-in does, and saves
  // the attachment.
  void EditThroughStream(IMessage* message, const std::string& bytes) {
    setCheckinControlFlags_ = reinterpret_cast<SetCheckinControlFlagsFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_SetCheckinControlFlags")));
    ASSERT_NE(setCheckinControlFlags_, nullptr);
    setCheckinControlFlags_(kDecideDocumentWrite | kWriteDocumentData);
    Ref<IAttach> attach;
    Ref<IStream> data;
    OpenData(message, MAPI_MODIFY, attach, data);
    ASSERT_EQ(data->SetSize(ULARGE_INTEGER{}), S_OK);
    ULONG written = 0;
    ASSERT_EQ(data->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    ASSERT_EQ(written, bytes.size());
    ASSERT_EQ(data->Commit(STGC_DEFAULT), S_OK);
    data.reset();
    ASSERT_EQ(attach->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  }

  // What the server has of the document: its versions (the current one counted) and content.
  struct ServerDocument {
    LONG versions = -1;
    std::string content;
  };
  static ServerDocument OnServer(const char16_t* handle) {
    ServerDocument found;
    const ServerView server;
    if (!server.Server()) return found;
    Ref<IItemObj> item;
    BSTR text = SysAllocString(handle);
    server.Server()->OpenItem(text, item.out());
    SysFreeString(text);
    LONG status = -1;
    if (!item.p || item->Fetch(&status) != S_OK) return found;
    Ref<IItemCollection> versions;
    if (SUCCEEDED(item->GetCollection(vnclient::kCollectionVersions, versions.out())) && versions.p)
      versions->GetCount(&found.versions);
    Ref<IUnknown> content;
    Ref<IStream> stream;
    if (SUCCEEDED(item->GetContentObject(content.out())) && content.p &&
        SUCCEEDED(content->QueryInterface(IID_IStream, stream.out_void())))
      found.content = vntest::ReadStreamToEnd(stream.p);
    return found;
  }

  SetCheckinControlFlagsFunction setCheckinControlFlags_ = nullptr;
};

TEST_F(MessageSaveStreamEditTest, ADocumentEditedThroughItsDataStreamIsSavedWithTheNewBytes) {
  const std::string edited = "Handbook, revised: the office opens at eight.\n";
  Ref<IMessage> message;
  OpenPoliciesMessage("Document-100", message);
  ASSERT_NE(message.p, nullptr);

  // The attachment's save tells the message that its attachment changed.
  EditThroughStream(message.p, edited);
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
  Ref<IAttach> attach;
  Ref<IStream> data;
  OpenData(message.p, 0, attach, data);
  EXPECT_EQ(vntest::ReadStreamToEnd(data.p), edited);
}

TEST_F(MessageSaveStreamEditTest, TheNewVersionDialogDecidesWhatTheSavedEditBecomes) {
  const ServerDocument before = OnServer(u"Document-100");
  ASSERT_GE(before.versions, 1);
  struct Case {
    const char* label;
    vnclient::sim::VersionCheckinScript script;
    HRESULT saved;
    bool newVersion;
  } cases[] = {
      {"cancelled", {false, 0, 0, 1, true}, MAPI_E_USER_CANCEL, false},
      {"no new version", {false, 0, 1, 0, true}, S_OK, false},
      {"new version", {false, 0, 1, 1, true}, S_OK, true},
  };
  LONG versions = before.versions;
  std::string current = before.content;
  for (const Case& c : cases) {
    const std::string edited = std::string("Handbook, revised (") + c.label + ").\n";
    vnclient::sim::ScriptVersionCheckin(c.script);
    Ref<IMessage> message;
    OpenPoliciesMessage("Document-100", message);
    ASSERT_NE(message.p, nullptr) << c.label;
    EditThroughStream(message.p, edited);
    vnclient::sim::ClearStoreRecords();
    EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), c.saved) << c.label;

    const auto runs = vnclient::sim::VersionCheckinRuns();
    ASSERT_FALSE(runs.empty()) << c.label;
    EXPECT_EQ(runs.back().itemHandle, "Document-100") << c.label;
    const ServerDocument after = OnServer(u"Document-100");
    if (c.newVersion) {
      ++versions;
      EXPECT_EQ(vnclient::sim::StoreRecords().size(), 1u) << c.label;
      EXPECT_EQ(after.content, edited) << c.label;
      current = edited;
    } else {
      EXPECT_TRUE(vnclient::sim::StoreRecords().empty()) << c.label;
      EXPECT_EQ(after.content, current) << c.label;
    }
    EXPECT_EQ(after.versions, versions) << c.label;
    if (FAILED(c.saved)) {
      // Cancelled, the message keeps its change: the user's cancel reads back, and a save
      // the dialog accepts stores it.
      LPMAPIERROR error = nullptr;
      ASSERT_EQ(message->GetLastError(c.saved, MAPI_UNICODE, &error), S_OK);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(error->lpszError)),
                u"The operation was canceled by the user.");
      MAPIFreeBuffer(error);
      vnclient::sim::ScriptVersionCheckin({});
      vnclient::sim::ClearStoreRecords();
      EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK) << c.label;
      ASSERT_EQ(vnclient::sim::StoreRecords().size(), 1u) << c.label << ": the kept change is saved later";
      EXPECT_EQ(vnclient::sim::StoreRecords()[0].content, edited) << c.label;
      ++versions;
      current = edited;
      EXPECT_EQ(OnServer(u"Document-100").versions, versions) << c.label;
    }
  }
}

}  // namespace

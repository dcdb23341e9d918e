// A server document's data as Outlook reads and edits it through the store: the message of
// "Employee handbook" in "Policies", its attachment 1 opened as a stream holds the document's
// file, fetched into a logged temp file of the item folder; with the check-in control word's
// bits 0x20 and 0x40 set through the exported function set the next stream is writable, and
// a write, commit and release rewrite the temp file.
#include "store_logon_fixture.h"
#include "attachment_data_files.h"
#include "tests/common/stream_bytes.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using rttest::Ref;
using namespace storetest;

typedef LONG (*SetCheckinControlFlagsFunction)(ULONG);


class AttachmentDataTest : public StoreLogonTest {
 protected:
  void TearDown() override {
    if (setCheckinControlFlags_) setCheckinControlFlags_(0);
    StoreLogonTest::TearDown();
  }
  // The message of the server item of the handle in "Policies".
  void OpenDocument(IMsgStore* store, const char* handle, Ref<IMessage>& message) {
    LPSPropValue subtreeId = nullptr;
    ASSERT_EQ(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
    const std::vector<BYTE> id(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb);
    MAPIFreeBuffer(subtreeId);
    OpenById(store, id, subtree_);
    OpenById(store, ChildId(subtree_.p, u"Policies"), policies_);
    Ref<IMAPIFolder>& policies = policies_;
    Ref<IMAPITable>& contents = contents_;
    ASSERT_EQ(policies->GetContentsTable(0, contents.out()), S_OK);
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, kPropServerHandle}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    ASSERT_EQ(contents->QueryRows(100, 0, &rows), S_OK);
    std::vector<BYTE> messageId;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      if (values[1].ulPropTag == kPropServerHandle && std::string(values[1].Value.lpszA) == handle)
        messageId.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    FreeProws(rows);
    ASSERT_FALSE(messageId.empty()) << handle << " is listed";
    ULONG type = 0;
    ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(messageId.size()), reinterpret_cast<LPENTRYID>(messageId.data()),
                               nullptr, MAPI_BEST_ACCESS, &type, message.out_unknown()),
              S_OK);
    EXPECT_EQ(type, ULONG{MAPI_MESSAGE});
  }
  // The data stream of the message's attachment 1.
  static void OpenData(IMessage* message, ULONG flags, Ref<IAttach>& attach, Ref<IStream>& data) {
    ASSERT_EQ(message->OpenAttach(1, nullptr, MAPI_BEST_ACCESS, attach.out()), S_OK);
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, flags, data.out_unknown()), S_OK);
  }

  // Held as Outlook's views hold them while a message is open: the folder and its table.
  void ReleaseFolder() {
    contents_.reset();
    policies_.reset();
    subtree_.reset();
  }

  SetCheckinControlFlagsFunction setCheckinControlFlags_ = nullptr;
  Ref<IMAPIFolder> subtree_, policies_;
  Ref<IMAPITable> contents_;
};

TEST_F(AttachmentDataTest, ADocumentsDataIsItsFileAndAnEditRewritesTheTempFile) {
  Ref<IMAPISession> session;
  Ref<IMsgStore> store;
  Logon(session);
  OpenStore(session.p, StoreIds(session.p)[0], store);
  Ref<IMessage> message;
  OpenDocument(store.p, "Document-100", message);
  ASSERT_NE(message.p, nullptr);

  Ref<IAttach> attach;
  Ref<IStream> data;
  OpenData(message.p, 0, attach, data);
  const std::string sample = HostFileBytes(std::string(std::getenv("VN_SOURCE_DIR")) +
                                      "/samples/server/files/policies/Employee handbook.pdf");
  ASSERT_FALSE(sample.empty());
  EXPECT_EQ(vntest::ReadStreamToEnd(data.p), sample);
  ULONG written = 0;
  EXPECT_EQ(data->Write("x", 1, &written), STG_E_ACCESSDENIED) << "opened for reading";
  data.reset();
  attach.reset();
  const std::vector<std::string> temps = AttachmentTempFiles(scratch_);
  ASSERT_EQ(temps.size(), 1u) << "one temp file in Cache\\MAPI\\MS";
  const std::string temp = temps[0];
  const std::string name = std::filesystem::path(temp).filename().string();
  EXPECT_EQ(name.rfind("ATT_", 0), 0u);
  EXPECT_EQ(HostFileBytes(temp), sample);
  EXPECT_NE(HostFileBytes(scratch_.hostPath("Logs/VnFileCreation.log")).find(name), std::string::npos) << "logged";

  // The add-in's way: the one-shot bits through the exported function set.
  setCheckinControlFlags_ = reinterpret_cast<SetCheckinControlFlagsFunction>(
      reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_SetCheckinControlFlags")));
  ASSERT_NE(setCheckinControlFlags_, nullptr);
  setCheckinControlFlags_(kDecideDocumentWrite | kWriteDocumentData);
  OpenData(message.p, 0, attach, data);
  ASSERT_EQ(data->SetSize(ULARGE_INTEGER{}), S_OK);
  ASSERT_EQ(data->Write("edited", 6, &written), S_OK);
  ASSERT_EQ(data->Commit(STGC_DEFAULT), S_OK);
  data.reset();
  attach.reset();
  EXPECT_EQ(HostFileBytes(temp), "edited");

  // The bits were used up: the next stream reads only.
  OpenData(message.p, 0, attach, data);
  EXPECT_EQ(data->Write("x", 1, &written), STG_E_ACCESSDENIED);
  data.reset();
  attach.reset();
  message.reset();
  ReleaseFolder();
  store.reset();
  session->Logoff(0, 0, 0);
}

}  // namespace

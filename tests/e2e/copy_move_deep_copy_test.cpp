// A deep copy ("CanCopyDeep" set) of a server document into another collection of the same
// store, as Outlook copies it through the MAPI runtime: the target folder gets a new message
// made from what the cache holds of the original, with its values and its attachment (the
// desktop client's check-in of a document, "DocCheckin", refused its dialog before).
#include "copy_move_fixture.h"

#include <string>
#include <vector>

#include "vnclient/object_creation.h"
#include "vnclient/simulation.h"

namespace {

using rttest::Ref;
using namespace storetest;

class DeepCopyTest : public CopyMoveTest {
 protected:
  void SetDeepCopy(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(kClientKey) + u"\\VNCMS\\Settings").c_str(), 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"CanCopyDeep", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
};

// The number of attachments of a message and the bytes of its first one's data.
struct AttachmentView {
  ULONG count = 0;
  std::string firstData;
};
AttachmentView AttachmentsOf(IMessage* message) {
  AttachmentView view;
  Ref<IMAPITable> table;
  EXPECT_EQ(message->GetAttachmentTable(0, table.out()), S_OK);
  if (!table.p) return view;
  SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  view.count = rows ? rows->cRows : 0;
  if (view.count && rows->aRow[0].lpProps[0].ulPropTag == PR_ATTACH_NUM) {
    Ref<IAttach> attachment;
    EXPECT_EQ(message->OpenAttach(static_cast<ULONG>(rows->aRow[0].lpProps[0].Value.l), nullptr, 0, attachment.out()),
              S_OK);
    Ref<IStream> data;
    if (attachment.p && attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0,
                                                 reinterpret_cast<LPUNKNOWN*>(data.out())) == S_OK) {
      char buffer[4096];
      ULONG read = 0;
      while (data->Read(buffer, sizeof buffer, &read) == S_OK && read) view.firstData.append(buffer, read);
    }
  }
  FreeProws(rows);
  return view;
}

std::u16string SubjectOf(IMessage* message) {
  LPSPropValue value = nullptr;
  if (HrGetOneProp(message, PR_SUBJECT_W, &value) != S_OK) return u"<none>";
  std::u16string subject = value->Value.lpszW;
  MAPIFreeBuffer(value);
  return subject;
}

// The copy is made in the target folder from what the cache holds of the document: it is
// saved as a new message of that collection, which the check-in of a document stores there
// with the document's title and content (its one attachment); the folder lists it once, the
// original stays where it was and no server copy is asked for.
TEST_F(DeepCopyTest, ADeepCopyIsANewMessageOfTheTargetWithTheValuesAndTheAttachment) {
  LogonAll();
  IMAPIFolder* policies = TopFolder(u"Policies");
  IMAPIFolder* archive = TopFolder(u"Mail archive");
  ASSERT_NE(policies, nullptr);
  ASSERT_NE(archive, nullptr);
  IMAPITable* source = Contents(policies);
  IMAPITable* target = Contents(archive);  // held as Outlook's message list holds it
  Bytes id;
  ASSERT_EQ(CountSubject(source, u"Employee handbook", &id), 1);
  std::string original;
  {
    Ref<IMessage> message;
    ULONG type = 0;
    ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, 0, &type,
                                reinterpret_cast<LPUNKNOWN*>(message.out())),
              S_OK);
    const AttachmentView view = AttachmentsOf(message.p);
    ASSERT_EQ(view.count, 1u) << "the document's content is its attachment";
    original = view.firstData;
    ASSERT_FALSE(original.empty());
  }
  SBinary entry{static_cast<ULONG>(id.size()), id.data()};
  ENTRYLIST list{1, &entry};
  vnclient::sim::ClearStoreRecords();
  // The new item of the collection goes through the desktop client's check-in, accepted.
  vnclient::sim::ScriptCheckinDialog({true, vnclient::kCheckinAccepted, ""});
  SetDeepCopy(1);
  const HRESULT copied = policies->CopyMessages(&list, nullptr, archive, 0, nullptr, 0);
  SetDeepCopy(0);
  ASSERT_EQ(copied, S_OK);

  std::vector<vnclient::sim::StoreRecord> creates;
  for (const auto& record : vnclient::sim::StoreRecords()) {
    EXPECT_NE(record.call, "CopyInto") << "a deep copy asks the server for no copy";
    if (record.call.rfind("Create", 0) == 0 && record.call != "CreateChild") creates.push_back(record);
  }
  ASSERT_EQ(creates.size(), 1u) << "the saved copy is stored once, as a new item";
  EXPECT_EQ(creates[0].parentHandle, "Collection-14");
  EXPECT_EQ(creates[0].title, "Employee handbook");
  EXPECT_TRUE(creates[0].succeeded);
  EXPECT_TRUE(creates[0].contentSent);
  EXPECT_EQ(creates[0].content, original) << "the attachment's data became the item's content";
  EXPECT_NE(creates[0].handle, "Document-100");

  DeliverPendingNotices();
  Bytes copyId;
  EXPECT_EQ(CountSubject(target, u"Employee handbook", &copyId), 1);
  ASSERT_FALSE(copyId.empty());
  EXPECT_NE(copyId, id);
  Ref<IMessage> copy;
  ULONG type = 0;
  ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(copyId.size()), AsEntryId(copyId), nullptr, 0, &type,
                              reinterpret_cast<LPUNKNOWN*>(copy.out())),
            S_OK);
  EXPECT_EQ(SubjectOf(copy.p), u"Employee handbook");
  const AttachmentView copyView = AttachmentsOf(copy.p);
  EXPECT_EQ(copyView.count, 1u);
  EXPECT_EQ(copyView.firstData, original);
  Bytes kept;
  EXPECT_EQ(CountSubject(source, u"Employee handbook", &kept), 1);
  EXPECT_EQ(kept, id) << "the original stays in its folder";
}

}  // namespace

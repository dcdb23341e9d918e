// An associated message of a server folder through the MAPI runtime, as Outlook keeps a view
// definition: created with MAPI_ASSOCIATED in "Policies", written and saved (nothing reaches
// the server), released with the folder; a new folder object lists it in its associated
// contents table, and it opens by its entry identifier, through the session and through the
// folder, with its values as written.
#include "store_logon_fixture.h"

#include <string>
#include <vector>

#include "vnclient/store_records.h"

namespace {

using rttest::Ref;
using namespace storetest;

constexpr ULONG kAssociatedObjectType = 69;
// The binary definition of a view, as Outlook stores it in a view message.
constexpr ULONG kViewDescriptorTag = PROP_TAG(PT_BINARY, 0x7001);
constexpr BYTE kViewDescriptor[] = {0x56, 0x57, 0x00, 0x01, 0x02, 0xFE, 0xFF, 0x10};

class AssociatedMessageTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    vnclient::sim::ClearStoreRecords();
    OpenPolicies();
  }
  void TearDown() override {
    Close();
    StoreLogonTest::TearDown();
  }
  void OpenPolicies() {
    if (!session_.p) Logon(session_);
    if (!store_.p) OpenStore(session_.p, StoreIds(session_.p)[0], store_);
    LPSPropValue subtreeId = nullptr;
    ASSERT_EQ(HrGetOneProp(store_.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
    const std::vector<BYTE> id(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb);
    MAPIFreeBuffer(subtreeId);
    Ref<IMAPIFolder> subtree;
    OpenById(store_.p, id, subtree);
    OpenById(store_.p, ChildId(subtree.p, u"Policies"), policies_);
  }
  // Everything released and the session logged off, as Outlook ends.
  void Close() {
    policies_.reset();
    if (store_.p) {
      ULONG flags = LOGOFF_ORDERLY;
      store_->StoreLogoff(&flags);
    }
    store_.reset();
    if (session_.p) session_->Logoff(0, 0, 0);
    session_.reset();
  }
  static HRESULT SetText(IMAPIProp* object, ULONG tag, const char16_t* text) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<WCHAR*>(text);
    return object->SetProps(1, &value, nullptr);
  }
  static std::u16string Text(IMAPIProp* object, ULONG tag) {
    LPSPropValue value = nullptr;
    if (HrGetOneProp(object, tag, &value) != S_OK) return u"<none>";
    std::u16string text = value->Value.lpszW;
    MAPIFreeBuffer(value);
    return text;
  }
  // The values Outlook reads back of a view definition.
  static void ExpectWrittenValues(IMAPIProp* message) {
    EXPECT_EQ(Text(message, PR_MESSAGE_CLASS_W), u"IPM.Microsoft.FolderDesign.NamedView");
    EXPECT_EQ(Text(message, PR_SUBJECT_W), u"Policies by date");
    LPSPropValue descriptor = nullptr;
    ASSERT_EQ(HrGetOneProp(message, kViewDescriptorTag, &descriptor), S_OK);
    EXPECT_EQ(std::vector<BYTE>(descriptor->Value.bin.lpb, descriptor->Value.bin.lpb + descriptor->Value.bin.cb),
              std::vector<BYTE>(std::begin(kViewDescriptor), std::end(kViewDescriptor)));
    MAPIFreeBuffer(descriptor);
    LPSPropValue flags = nullptr;
    ASSERT_EQ(HrGetOneProp(message, PR_MESSAGE_FLAGS, &flags), S_OK);
    EXPECT_TRUE(flags->Value.l & MSGFLAG_ASSOCIATED);
    MAPIFreeBuffer(flags);
  }

  Ref<IMAPISession> session_;
  Ref<IMsgStore> store_;
  Ref<IMAPIFolder> policies_;
};

TEST_F(AssociatedMessageTest, AnAssociatedMessageSavedAndReleasedIsListedAndReadBack) {
  std::vector<BYTE> entryId;
  {
    Ref<IMessage> message;
    ASSERT_EQ(policies_->CreateMessage(nullptr, MAPI_ASSOCIATED, message.out()), S_OK);
    ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Microsoft.FolderDesign.NamedView"), S_OK);
    ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Policies by date"), S_OK);
    SPropValue descriptor{};
    descriptor.ulPropTag = kViewDescriptorTag;
    descriptor.Value.bin = {sizeof kViewDescriptor, const_cast<BYTE*>(kViewDescriptor)};
    ASSERT_EQ(message->SetProps(1, &descriptor, nullptr), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    LPSPropValue id = nullptr;
    ASSERT_EQ(HrGetOneProp(message.p, PR_ENTRYID, &id), S_OK);
    entryId.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
    MAPIFreeBuffer(id);
  }
  // Associated messages never reach the server.
  EXPECT_TRUE(vnclient::sim::StoreRecords().empty());
  // Every object of it is gone; a new folder object of "Policies" lists it in its associated
  // contents, and only there.
  policies_.reset();
  OpenPolicies();

  Ref<IMAPITable> associated;
  ASSERT_EQ(policies_->GetContentsTable(MAPI_ASSOCIATED, associated.out()), S_OK);
  SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_SUBJECT_W, PR_MESSAGE_CLASS_W}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(associated.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  std::vector<BYTE> rowId;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue* row = rows->aRow[i].lpProps;
    if (PROP_TYPE(row[1].ulPropTag) != PT_UNICODE || std::u16string(row[1].Value.lpszW) != u"Policies by date") continue;
    EXPECT_EQ(std::u16string(row[2].Value.lpszW), u"IPM.Microsoft.FolderDesign.NamedView");
    rowId.assign(row[0].Value.bin.lpb, row[0].Value.bin.lpb + row[0].Value.bin.cb);
  }
  FreeProws(rows);
  EXPECT_EQ(rowId, entryId);
  Ref<IMAPITable> contents;
  ASSERT_EQ(policies_->GetContentsTable(0, contents.out()), S_OK);
  SizedSPropTagArray(1, subjects) = {1, {PR_SUBJECT_W}};
  ASSERT_EQ(HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&subjects), nullptr, nullptr, 0, &rows), S_OK);
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue& subject = rows->aRow[i].lpProps[0];
    EXPECT_FALSE(PROP_TYPE(subject.ulPropTag) == PT_UNICODE && std::u16string(subject.Value.lpszW) == u"Policies by date");
  }
  FreeProws(rows);

  // Opened by the session (which finds the store by the identifier) and by the folder.
  ULONG type = 0;
  Ref<IMessage> reopened;
  ASSERT_EQ(session_->OpenEntry(static_cast<ULONG>(entryId.size()), reinterpret_cast<LPENTRYID>(entryId.data()),
                                nullptr, MAPI_BEST_ACCESS, &type, reopened.out_unknown()),
            S_OK);
  EXPECT_EQ(type, kAssociatedObjectType);
  ExpectWrittenValues(reopened.p);
  // Opened to write, it takes a change and saves it.
  ASSERT_EQ(SetText(reopened.p, PR_SUBJECT_W, u"Policies by owner"), S_OK);
  ASSERT_EQ(reopened->SaveChanges(KEEP_OPEN_READONLY), S_OK);
  EXPECT_EQ(reopened->SaveChanges(0), E_ACCESSDENIED) << "kept open read-only";
  reopened.reset();

  Ref<IMessage> throughFolder;
  ASSERT_EQ(policies_->OpenEntry(static_cast<ULONG>(entryId.size()), reinterpret_cast<LPENTRYID>(entryId.data()),
                                 nullptr, 0, &type, throughFolder.out_unknown()),
            S_OK);
  EXPECT_EQ(type, kAssociatedObjectType);
  EXPECT_EQ(Text(throughFolder.p, PR_SUBJECT_W), u"Policies by owner");
  EXPECT_EQ(SetText(throughFolder.p, PR_SUBJECT_W, u"not written"), E_ACCESSDENIED) << "opened read-only";
  EXPECT_TRUE(vnclient::sim::StoreRecords().empty());
}

}  // namespace

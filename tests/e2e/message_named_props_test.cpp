// A server item's message as Outlook and the add-in use it beyond its computed values: a
// named property Outlook writes and saves, read again by name after the message was
// released and opened anew, and the Outlook item of the message as the add-in asks for it
// on Outlook's thread.
#include "store_logon_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "storekit/vncms_interfaces.h"
#include "tests/common/hex_text.h"
#include "tests/common/public_string_names.h"
#include "vnoutlook/simulation.h"

namespace {

using rttest::Ref;
using namespace storetest;

using Bytes = std::vector<BYTE>;

constexpr const char16_t* kHandbook = u"Employee handbook";
// Events are the server items Outlook may write to (documents and mail are read-only).
constexpr const char16_t* kBudgetReview = u"Budget review";


class MessageNamedPropsTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    vnoutlook::HostOptions options;
    options.profile = profile_;
    options.idle = vnoutlook::IdleRoutines::kOnRequest;  // Outlook's classes registered: the add-in finds it
    ASSERT_EQ(host_.Start(options), S_OK);
    ASSERT_EQ(host_.Stores().size(), 1u);
    storeId_ = host_.Stores()[0].entryId;
    OpenStore(host_.Session(), storeId_, store_);
  }
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }
  void TearDown() override {
    heldTable_.reset();
    heldFolder_.reset();
    store_.reset();
    host_.Stop();
    StoreLogonTest::TearDown();
  }

  // The entry identifier of the contents row with the subject in the folder at the path of
  // display names below the IPM subtree; the folder and its table stay open for the test.
  Bytes RowId(const std::vector<std::u16string>& path, const std::u16string& subject) {
    LPSPropValue subtreeId = nullptr;
    EXPECT_EQ(HrGetOneProp(store_.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
    if (!subtreeId) return {};
    Ref<IMAPIFolder> folder;
    OpenById(store_.p, Bytes(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb), folder);
    MAPIFreeBuffer(subtreeId);
    for (const std::u16string& name : path) {
      const Bytes child = ChildId(folder.p, name);
      if (child.empty()) return {};
      OpenById(store_.p, child, folder);
    }
    // Outlook's view of the folder stays open while its messages are opened from it.
    heldFolder_.reset();
    heldFolder_.p = folder.p;
    folder.p->AddRef();
    Ref<IMAPITable>& table = heldTable_;
    EXPECT_EQ(folder->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    Bytes id;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      if (values[1].ulPropTag == PR_SUBJECT_W && values[1].Value.lpszW == subject)
        id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    FreeProws(rows);
    return id;
  }
  void OpenMessage(const Bytes& id, ULONG flags, Ref<IMessage>& message) {
    ASSERT_FALSE(id.empty());
    ULONG type = 0;
    ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, flags, &type, message.out_unknown()),
              S_OK);
    ASSERT_EQ(type, ULONG{MAPI_MESSAGE});
  }
  static ULONG NamedTag(IMAPIProp* object, const char16_t* name, ULONG flags) {
    return vntest::PublicStringTag(object, name, flags);
  }
  static std::u16string TextOf(IMAPIProp* object, ULONG tag) { return vntest::TextOf(object, tag); }

  vnoutlook::Host host_;
  Ref<IMAPIFolder> heldFolder_;
  Ref<IMAPITable> heldTable_;
  Bytes storeId_;
  Ref<IMsgStore> store_;
};

// Outlook writes a field of its own into an appointment and saves it; the message is
// released, and the next open finds the name mapped to the same tag and the value kept.
TEST_F(MessageNamedPropsTest, ANamedPropertyWrittenAndSavedIsReadAfterTheMessageOpensAgain) {
  const Bytes id = RowId(kTeamCalendar, kBudgetReview);
  ULONG tag = 0;
  {
    Ref<IMessage> message;
    OpenMessage(id, MAPI_MODIFY, message);
    EXPECT_EQ(NamedTag(message.p, u"Review state", 0), 0u) << "the name is not mapped before it is created";
    tag = NamedTag(message.p, u"Review state", MAPI_CREATE);
    ASSERT_NE(tag, 0u);
    EXPECT_GE(PROP_ID(tag), 0x8000u);
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<LPWSTR>(u"approved by legal");
    ASSERT_EQ(message->SetProps(1, &value, nullptr), S_OK);
    EXPECT_EQ(TextOf(message.p, tag), u"approved by legal");
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ref<IMessage> reopened;
  OpenMessage(id, MAPI_BEST_ACCESS, reopened);
  EXPECT_EQ(NamedTag(reopened.p, u"Review state", 0), tag);
  EXPECT_EQ(TextOf(reopened.p, tag), u"approved by legal");
  // The tag names its property again.
  SizedSPropTagArray(1, asked) = {1, {tag}};
  LPSPropTagArray askedTags = reinterpret_cast<LPSPropTagArray>(&asked);
  ULONG count = 0;
  LPMAPINAMEID* names = nullptr;
  ASSERT_EQ(reopened->GetNamesFromIDs(&askedTags, nullptr, 0, &count, &names), S_OK);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(names[0]->ulKind, ULONG{MNID_STRING});
  EXPECT_EQ(std::u16string(names[0]->Kind.lpwstrName), u"Review state");
  EXPECT_EQ(std::memcmp(names[0]->lpguid, &vntest::kPublicStrings, sizeof(GUID)), 0);
  MAPIFreeBuffer(names);
  // The message's own values are untouched by the write.
  EXPECT_EQ(TextOf(reopened.p, PR_SUBJECT_W), kBudgetReview);
}

// What Outlook may write: an appointment of a server calendar, opened through the store,
// answers write access and takes a value; a document or a mail is the server's and refuses.
TEST_F(MessageNamedPropsTest, AppointmentsAreWritableAndDocumentsAndMailAreNot) {
  struct Case {
    std::vector<std::u16string> path;
    const char16_t* subject;
    bool writable;
  } cases[] = {
      {kTeamCalendar, kBudgetReview, true},
      {{kPolicies}, kHandbook, false},
      {{u"Mail archive"}, u"Aurora: requirements ready for review", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subject, c.subject + std::char_traits<char16_t>::length(c.subject)));
    Ref<IMessage> message;
    OpenMessage(RowId(c.path, c.subject), MAPI_MODIFY, message);
    LPSPropValue access = nullptr;
    ASSERT_EQ(HrGetOneProp(message.p, PR_ACCESS, &access), S_OK);
    EXPECT_EQ((access->Value.l & MAPI_ACCESS_MODIFY) != 0, c.writable);
    MAPIFreeBuffer(access);
    SPropValue body{};
    body.ulPropTag = PR_BODY_W;
    body.Value.lpszW = const_cast<LPWSTR>(u"Outlook's note");
    EXPECT_EQ(message->SetProps(1, &body, nullptr), c.writable ? S_OK : E_ACCESSDENIED);
    if (c.writable) {
      EXPECT_EQ(message->SaveChanges(0), S_OK);
    }
  }
}

// The add-in asks the message for its Outlook item on Outlook's thread: the item Outlook
// gives for the message's and its store's identifiers.
TEST_F(MessageNamedPropsTest, TheMessagesOutlookItemIsOutlooksItemOfItsIdentifiers) {
  const Bytes id = RowId({kPolicies}, kHandbook);
  ASSERT_FALSE(id.empty());
  host_.RunOnUiThread([&] {
    Ref<IMsgStore> store;
    OpenStore(host_.Session(), storeId_, store);
    ULONG type = 0;
    Ref<IVNMapiMessage> message;
    ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), AsEntryId(id), &IID_IVNMapiMessage, 0, &type,
                               message.out_unknown()),
              S_OK);
    Ref<IDispatch> item;
    ASSERT_EQ(message->GetOutlookItem(item.out()), S_OK);
    ASSERT_NE(item.p, nullptr);
    BSTR ownHex = nullptr;
    BSTR storeHex = nullptr;
    ASSERT_EQ(message->GetEntryIdHex(&ownHex, &storeHex), S_OK);
    for (const auto& [member, expected] : {std::pair{u"EntryID", ownHex}, std::pair{u"StoreID", storeHex}}) {
      LPOLESTR name = const_cast<LPOLESTR>(member);
      DISPID dispid = 0;
      ASSERT_EQ(item->GetIDsOfNames(IID_NULL, &name, 1, 0, &dispid), S_OK);
      DISPPARAMS none{};
      VARIANT value;
      VariantInit(&value);
      ASSERT_EQ(item->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr), S_OK);
      ASSERT_EQ(value.vt, VT_BSTR);
      EXPECT_EQ(std::u16string(value.bstrVal), std::u16string(expected));
      VariantClear(&value);
    }
    EXPECT_EQ(std::u16string(ownHex), vntest::UpperHex(id));
    SysFreeString(ownHex);
    SysFreeString(storeHex);
  });
}

}  // namespace

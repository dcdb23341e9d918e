// A mail's embedded objects as Outlook opens them through the store: an OLE attachment's data
// is the object's own storage, fetched from its server piece, and a forwarded message's data
// is that message, with its subject, body, recipients and attachments; both read only.
#include "held_views.h"
#include "attachment_data_files.h"
#include "tests/common/stream_bytes.h"
#include "win32/kernel/path_names.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using rttest::Ref;
using namespace storetest;
using Bytes = std::vector<BYTE>;

constexpr const char16_t* kBudgetMail = u"Budget 2024, final";
constexpr const char16_t* kForwardingMail = u"Fwd: Handover of the Bräunerhof";
constexpr const WCHAR* kPresentationStream = u"\2OlePres000";

std::string SampleFileHostPath(const std::string& name) {
  return std::string(std::getenv("VN_SOURCE_DIR")) + "/samples/server/files/attachments/" + name;
}

// The element names of a storage and the bytes of one of its streams.
std::set<std::u16string> ElementNames(IStorage* storage) {
  std::set<std::u16string> names;
  Ref<IEnumSTATSTG> elements;
  EXPECT_EQ(storage->EnumElements(0, nullptr, 0, elements.out()), S_OK);
  STATSTG stat{};
  while (elements.p && elements->Next(1, &stat, nullptr) == S_OK) {
    names.insert(stat.pwcsName);
    CoTaskMemFree(stat.pwcsName);
  }
  return names;
}
std::string StreamBytes(IStorage* storage, const WCHAR* name) {
  Ref<IStream> stream;
  EXPECT_EQ(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.out()), S_OK);
  return stream.p ? vntest::ReadStreamToEnd(stream.p) : std::string();
}

std::u16string TextOf(const SPropValue& value) {
  return PROP_TYPE(value.ulPropTag) == PT_UNICODE ? std::u16string(value.Value.lpszW) : u"<none>";
}
LONG LongOf(const SPropValue& value) { return PROP_TYPE(value.ulPropTag) == PT_LONG ? value.Value.l : -1; }

// Every row of the table with the columns.
struct HeldRowSet {
  LPSRowSet set = nullptr;
  ~HeldRowSet() { FreeProws(set); }
  ULONG Count() const { return set ? set->cRows : 0; }
  const SPropValue& At(ULONG row, ULONG column) const { return set->aRow[row].lpProps[column]; }
};
void ReadTable(IMAPITable* table, std::vector<ULONG> columns, HeldRowSet& rows) {
  ASSERT_NE(table, nullptr);
  columns.insert(columns.begin(), static_cast<ULONG>(columns.size()));
  ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(columns.data()), nullptr, nullptr, 0, &rows.set),
            S_OK);
}

class AttachmentOleTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    Logon(session_);
    OpenStore(session_.p, StoreIds(session_.p)[0], store_);
  }
  void TearDown() override {
    views_.Release();
    store_.reset();
    if (session_.p) session_->Logoff(0, 0, 0);
    session_.reset();
    StoreLogonTest::TearDown();
  }

  // The mail with the subject in the folder at the path below the IPM subtree, opened by its
  // contents row as Outlook opens it; folders and table stay held meanwhile, as Outlook's
  // views hold them.
  void OpenMail(const std::vector<std::u16string>& path, const std::u16string& subject, Ref<IMessage>& mail) {
    Bytes mailId = views_.RowId(views_.Folder(store_.p, path), subject);
    ASSERT_FALSE(mailId.empty()) << "the mail is listed";
    ULONG type = 0;
    ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(mailId.size()), reinterpret_cast<LPENTRYID>(mailId.data()), nullptr,
                                MAPI_BEST_ACCESS, &type, mail.out_unknown()),
              S_OK);
    EXPECT_EQ(type, ULONG{MAPI_MESSAGE});
  }

  // The attachment's method, display name and extension.
  static void Describe(IAttach* attach, LONG* method, std::u16string* name, std::u16string* extension) {
    SizedSPropTagArray(3, tags) = {3, {PR_ATTACH_METHOD, PR_DISPLAY_NAME_W, PR_ATTACH_EXTENSION_W}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    ASSERT_TRUE(SUCCEEDED(attach->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values)));
    *method = LongOf(values[0]);
    *name = TextOf(values[1]);
    *extension = TextOf(values[2]);
    MAPIFreeBuffer(values);
  }

  Ref<IMAPISession> session_;
  Ref<IMsgStore> store_;
  HeldViews views_;
};

TEST_F(AttachmentOleTest, AnOleAttachmentsDataIsItsObjectsStorage) {
  struct Case {
    std::vector<std::u16string> folder;
    const char16_t* mail;
    ULONG number;
    const char16_t* name;
    const char* sampleFile;
    CLSID objectClass;
  };
  const Case cases[] = {
      {kMailArchive, kBudgetMail, 2, u"Budget chart", "Budget chart.ole", CLSID_StaticDib},
      {kContracts, kForwardingMail, 2, u"Blank drawing", "Blank drawing.ole", CLSID_StaticMetafile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sampleFile);
    Ref<IMessage> mail;
    OpenMail(c.folder, c.mail, mail);
    ASSERT_NE(mail.p, nullptr);
    Ref<IAttach> attach;
    ASSERT_EQ(mail->OpenAttach(c.number, nullptr, MAPI_BEST_ACCESS, attach.out()), S_OK);
    LONG method = 0;
    std::u16string name, extension;
    Describe(attach.p, &method, &name, &extension);
    EXPECT_EQ(method, ATTACH_OLE);
    EXPECT_EQ(name, c.name);

    // Asked for anything but a storage, the object's data is refused.
    Ref<IUnknown> refused;
    EXPECT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, refused.out()), E_NOINTERFACE);
    EXPECT_EQ(refused.p, nullptr);

    Ref<IStorage> object;
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, object.out_unknown()), S_OK);
    ASSERT_NE(object.p, nullptr);
    STATSTG stat{};
    ASSERT_EQ(object->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_TRUE(IsEqualCLSID(stat.clsid, c.objectClass)) << "the object's class";

    // The same elements and cached picture as the sample object on the server.
    Ref<IStorage> sample;
    ASSERT_EQ(StgOpenStorage(vnp::HostToWindowsPath(SampleFileHostPath(c.sampleFile)).c_str(), nullptr,
                             STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, sample.out()),
              S_OK);
    EXPECT_EQ(ElementNames(object.p), ElementNames(sample.p));
    const std::string picture = StreamBytes(object.p, kPresentationStream);
    EXPECT_FALSE(picture.empty());
    EXPECT_EQ(picture, StreamBytes(sample.p, kPresentationStream));

    // A memory image of the object: changes are refused, not kept and dropped.
    Ref<IStream> added;
    EXPECT_EQ(object->CreateStream(u"Added", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, added.out()),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(ElementNames(object.p), ElementNames(sample.p));
    object.reset();
    attach.reset();
    mail.reset();
    views_.Release();
  }
  // Each object was fetched into a temp file of its own in the item folder, as it is on the server.
  std::set<std::string> fetched;
  for (const std::string& file : AttachmentTempFiles(scratch_)) fetched.insert(HostFileBytes(file));
  EXPECT_EQ(fetched, (std::set<std::string>{HostFileBytes(SampleFileHostPath("Budget chart.ole")),
                                             HostFileBytes(SampleFileHostPath("Blank drawing.ole"))}));
}

TEST_F(AttachmentOleTest, AForwardedMessageOpensAsAMessageWithItsOwnRecipientsAndAttachments) {
  Ref<IMessage> mail;
  OpenMail(kContracts, kForwardingMail, mail);
  ASSERT_NE(mail.p, nullptr);
  Ref<IAttach> attach;
  ASSERT_EQ(mail->OpenAttach(1, nullptr, MAPI_BEST_ACCESS, attach.out()), S_OK);
  LONG method = 0;
  std::u16string name, extension;
  Describe(attach.p, &method, &name, &extension);
  EXPECT_EQ(method, ATTACH_EMBEDDED_MSG);
  EXPECT_EQ(name.rfind(u"Handover report", 0), 0u) << "named after the piece";
  EXPECT_EQ(extension, u".msg");
  Ref<IUnknown> refused;
  EXPECT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, refused.out()), E_NOINTERFACE);

  Ref<IMessage> forwarded;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, forwarded.out_unknown()), S_OK);
  ASSERT_NE(forwarded.p, nullptr);
  SizedSPropTagArray(3, tags) = {3, {PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_BODY_W}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_EQ(forwarded->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values), S_OK);
  EXPECT_EQ(TextOf(values[0]), u"IPM.Note");
  EXPECT_EQ(TextOf(values[1]), u"Handover of the Bräunerhof");
  EXPECT_EQ(TextOf(values[2]), u"The keys go to the caretaker on Friday. The checklist is attached.\r\n");
  MAPIFreeBuffer(values);

  Ref<IMAPITable> recipientTable;
  ASSERT_EQ(forwarded->GetRecipientTable(MAPI_UNICODE, recipientTable.out()), S_OK);
  HeldRowSet recipients;
  ReadTable(recipientTable.p, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_RECIPIENT_TYPE}, recipients);
  ASSERT_EQ(recipients.Count(), 2u);
  EXPECT_EQ(TextOf(recipients.At(0, 0)), u"Ana Ruiz");
  EXPECT_EQ(TextOf(recipients.At(0, 1)), u"ana.ruiz@halvik.example");
  EXPECT_EQ(LongOf(recipients.At(0, 2)), LONG{MAPI_TO});
  EXPECT_EQ(TextOf(recipients.At(1, 0)), u"Jonas Berg");
  EXPECT_EQ(LongOf(recipients.At(1, 2)), LONG{MAPI_CC});

  Ref<IMAPITable> attachmentTable;
  ASSERT_EQ(forwarded->GetAttachmentTable(MAPI_UNICODE, attachmentTable.out()), S_OK);
  HeldRowSet attachments;
  ReadTable(attachmentTable.p, {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_W}, attachments);
  ASSERT_EQ(attachments.Count(), 1u);
  EXPECT_EQ(TextOf(attachments.At(0, 1)), u"Checklist.txt");
  Ref<IAttach> checklist;
  ASSERT_EQ(forwarded->OpenAttach(static_cast<ULONG>(LongOf(attachments.At(0, 0))), nullptr, 0, checklist.out()),
            S_OK);
  Ref<IStream> data;
  ASSERT_EQ(checklist->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, data.out_unknown()), S_OK);
  EXPECT_EQ(vntest::ReadStreamToEnd(data.p), "Keys: 3\nMeters read: yes\n");
  data.reset();
  checklist.reset();

  // The forwarded message is a memory image of the piece: every change is refused.
  SPropValue subject{};
  subject.ulPropTag = PR_SUBJECT_W;
  subject.Value.lpszW = const_cast<WCHAR*>(u"Changed");
  ULONG number = 0;
  Ref<IAttach> added;
  std::vector<BYTE> none(CbNewADRLIST(0), 0);
  const struct {
    const char* change;
    HRESULT result;
  } changes[] = {
      {"SetProps", forwarded->SetProps(1, &subject, nullptr)},
      {"CreateAttach", forwarded->CreateAttach(nullptr, 0, &number, added.out())},
      {"ModifyRecipients", forwarded->ModifyRecipients(0, reinterpret_cast<LPADRLIST>(none.data()))},
      {"OpenAttach for writing", forwarded->OpenAttach(1, nullptr, MAPI_MODIFY, added.out())},
  };
  for (const auto& c : changes) EXPECT_EQ(c.result, MAPI_E_NO_ACCESS) << c.change;
  LPSPropValue unchanged = nullptr;
  ASSERT_EQ(HrGetOneProp(forwarded.p, PR_SUBJECT_W, &unchanged), S_OK);
  EXPECT_EQ(TextOf(*unchanged), u"Handover of the Bräunerhof");
  MAPIFreeBuffer(unchanged);
}

}  // namespace

// What the mail-member scenarios share: the store logged on with the default options, folders
// found by their display names below the IPM subtree, messages found by their subjects in
// the folders' contents tables and opened by the rows' entry identifiers, and the readers of
// attachment and recipient tables.
#pragma once

#include "held_views.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/stream_bytes.h"
#include "vnclient/store_records.h"
#include "platform/win32/kernel/utf.h"

namespace mailmembers {

using rttest::Ref;
using namespace storetest;
using Bytes = std::vector<BYTE>;

inline std::string Utf8(const char16_t* text) { return vnp::Utf16ToUtf8(text ? text : u""); }

// A value as the scenarios compare it: UTF-8 text, a decimal number, "error 0x..." or
// "<type 0x...>" for other types.
inline std::string Shown(const SPropValue& value) {
  char buffer[32];
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE: return Utf8(value.Value.lpszW);
    case PT_STRING8: return value.Value.lpszA;
    case PT_LONG: return std::to_string(value.Value.l);
    case PT_ERROR:
      std::snprintf(buffer, sizeof buffer, "error 0x%08X", static_cast<unsigned>(value.Value.err));
      return buffer;
    default:
      std::snprintf(buffer, sizeof buffer, "<type 0x%04X>", static_cast<unsigned>(PROP_TYPE(value.ulPropTag)));
      return buffer;
  }
}

inline const SPropValue* Find(const SRow& row, ULONG tag) {
  for (ULONG i = 0; i < row.cValues; ++i)
    if (row.lpProps[i].ulPropTag == tag) return &row.lpProps[i];
  return nullptr;
}

inline std::string ShownIn(const SRow& row, ULONG tag) {
  const SPropValue* value = Find(row, tag);
  return value ? Shown(*value) : "<none>";
}

// The rows of a table with the columns, all of them.
class Rows {
 public:
  Rows(IMAPITable* table, const std::vector<ULONG>& columns) {
    std::vector<ULONG> tags(1, static_cast<ULONG>(columns.size()));
    tags.insert(tags.end(), columns.begin(), columns.end());
    EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(tags.data()), nullptr, nullptr, 0, &rows_), S_OK);
  }
  ~Rows() { FreeProws(rows_); }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ULONG Count() const { return rows_ ? rows_->cRows : 0; }
  const SRow& operator[](ULONG i) const { return rows_->aRow[i]; }

 private:
  LPSRowSet rows_ = nullptr;
};

// The bytes of a wide text, as binary search keys and one-off identifiers hold it.
inline std::string WideBytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

inline std::string Binary(const SRow& row, ULONG tag) {
  const SPropValue* value = Find(row, tag);
  if (!value || PROP_TYPE(value->ulPropTag) != PT_BINARY) return "<none>";
  return std::string(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
}

struct SmtpRecipient {
  LONG type;
  std::u16string name;
  std::u16string address;
};
// "Aurora: requirements ready for review" goes to Jonas, with a copy to Marta.
inline const std::vector<SmtpRecipient> kJonasCopyToMarta = {
    {MAPI_TO, u"Jonas Berg", u"jonas.berg@halvik.example"},
    {MAPI_CC, u"Marta Nuñez-Østergaard", u"marta.nunez@halvik.example"},
};

// The message's recipient table lists these SMTP recipients in this order, numbered from 0;
// with keys, each also has its "SMTP:ADDRESS" search key and a one-off identifier that
// carries its name and address.
inline void ExpectSmtpRecipients(IMessage* message, const std::vector<SmtpRecipient>& expected, bool withKeys) {
  Ref<IMAPITable> recipients;
  ASSERT_EQ(message->GetRecipientTable(MAPI_UNICODE, recipients.out()), S_OK);
  Rows people(recipients.p, {PR_ROWID, PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W,
                             PR_SEARCH_KEY, PR_ENTRYID});
  ASSERT_EQ(people.Count(), expected.size());
  for (ULONG i = 0; i < people.Count(); ++i) {
    const SmtpRecipient& want = expected[i];
    SCOPED_TRACE(Utf8(want.name.c_str()));
    EXPECT_EQ(ShownIn(people[i], PR_ROWID), std::to_string(i));
    EXPECT_EQ(ShownIn(people[i], PR_RECIPIENT_TYPE), std::to_string(want.type));
    EXPECT_EQ(ShownIn(people[i], PR_DISPLAY_NAME_W), Utf8(want.name.c_str()));
    EXPECT_EQ(ShownIn(people[i], PR_EMAIL_ADDRESS_W), Utf8(want.address.c_str()));
    EXPECT_EQ(ShownIn(people[i], PR_ADDRTYPE_W), "SMTP");
    if (!withKeys) continue;
    std::u16string key = u"SMTP:" + want.address;
    for (char16_t& c : key) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    EXPECT_EQ(Binary(people[i], PR_SEARCH_KEY), WideBytes(key));
    const std::string oneOff = Binary(people[i], PR_ENTRYID);
    EXPECT_NE(oneOff.find(WideBytes(want.name)), std::string::npos);
    EXPECT_NE(oneOff.find(WideBytes(want.address)), std::string::npos);
  }
}

using vntest::ReadStreamToEnd;

// A sample file of the server, whole.
inline std::string SampleFile(const std::string& relative) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/samples/server/files/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MailMembersTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    BeforeLogon();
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
  // User settings a scenario runs with, written on the new registry before the logon.
  virtual void BeforeLogon() {}
  void WriteMachineOptions() override { /*RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientKey);*/ }

  // The object of the entry identifier, opened through the store.
  template <typename T>
  void OpenEntry(const Bytes& id, ULONG flags, Ref<T>& object) {
    ASSERT_FALSE(id.empty());
    ULONG type = 0;
    ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                                nullptr, flags, &type, object.out_unknown()),
              S_OK);
  }
  IMAPIFolder* Folder(const std::vector<std::u16string>& path) { return views_.Folder(store_.p, path); }
  Bytes RowId(IMAPIFolder* folder, const std::u16string& subject) { return views_.RowId(folder, subject); }
  // The message of the row, opened by the row's entry identifier.
  void OpenRow(const std::vector<std::u16string>& path, const std::u16string& subject, Ref<IMessage>& message) {
    OpenEntry(RowId(Folder(path), subject), MAPI_BEST_ACCESS, message);
    ASSERT_NE(message.p, nullptr);
  }

  Ref<IMAPISession> session_;
  Ref<IMsgStore> store_;
  HeldViews views_;
};

inline HRESULT SetText(IMAPIProp* object, ULONG tag, const char16_t* text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<WCHAR*>(text);
  return object->SetProps(1, &value, nullptr);
}

// The scenarios that compose a new message in a server collection, as Outlook composes one.
class ComposingTest : public MailMembersTest {
 protected:
  static constexpr const char* kKeysText = "front door: 3, back door: 2\n";

  void BeforeLogon() override {
    // "Policies" has no access list naming the user: the store's check is switched off.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(kClientKey) + u"\\VNCMS\\Settings").c_str(), 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD off = 0;
    RegSetValueExW(key, u"CreateMessage.CheckAcl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    RegCloseKey(key);
    vnclient::sim::ClearStoreRecords();
  }

  // A new note of the folder, not saved: "Keys for the new office" with a text attachment
  // "keys.txt" (number 1) and the recipients of kJonasCopyToMarta.
  static void Compose(IMAPIFolder* folder, Ref<IMessage>& message) {
    ASSERT_EQ(folder->CreateMessage(nullptr, 0, message.out()), S_OK);
    ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Note"), S_OK);
    ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Keys for the new office"), S_OK);
    ASSERT_EQ(SetText(message.p, PR_BODY_W, u"The list of keys is attached."), S_OK);

    ULONG number = 0;
    Ref<IAttach> attach;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, attach.out()), S_OK);
    EXPECT_EQ(number, 1u);
    SPropValue names[3] = {};
    names[0].ulPropTag = PR_ATTACH_METHOD;
    names[0].Value.l = ATTACH_BY_VALUE;
    names[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
    names[1].Value.lpszW = const_cast<WCHAR*>(u"keys.txt");
    names[2].ulPropTag = PR_DISPLAY_NAME_W;
    names[2].Value.lpszW = const_cast<WCHAR*>(u"keys.txt");
    ASSERT_EQ(attach->SetProps(3, names, nullptr), S_OK);
    Ref<IStream> data;
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, data.out_unknown()),
              S_OK);
    const std::string text = kKeysText;
    ULONG written = 0;
    ASSERT_EQ(data->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
    ASSERT_EQ(data->Commit(0), S_OK);
    data.reset();
    ASSERT_EQ(attach->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    attach.reset();

    std::vector<BYTE> buffer(CbNewADRLIST(kJonasCopyToMarta.size()));
    auto& list = *reinterpret_cast<ADRLIST*>(buffer.data());
    list.cEntries = static_cast<ULONG>(kJonasCopyToMarta.size());
    std::vector<std::array<SPropValue, 4>> rows(kJonasCopyToMarta.size());
    for (size_t i = 0; i < kJonasCopyToMarta.size(); ++i) {
      rows[i][0].ulPropTag = PR_RECIPIENT_TYPE;
      rows[i][0].Value.l = kJonasCopyToMarta[i].type;
      rows[i][1].ulPropTag = PR_DISPLAY_NAME_W;
      rows[i][1].Value.lpszW = const_cast<WCHAR*>(kJonasCopyToMarta[i].name.c_str());
      rows[i][2].ulPropTag = PR_EMAIL_ADDRESS_W;
      rows[i][2].Value.lpszW = const_cast<WCHAR*>(kJonasCopyToMarta[i].address.c_str());
      rows[i][3].ulPropTag = PR_ADDRTYPE_W;
      rows[i][3].Value.lpszW = const_cast<WCHAR*>(u"SMTP");
      list.aEntries[i].cValues = static_cast<ULONG>(rows[i].size());
      list.aEntries[i].rgPropVals = rows[i].data();
    }
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, &list), S_OK);
  }
};

}  // namespace mailmembers

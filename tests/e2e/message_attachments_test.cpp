// Attachments and recipients as Outlook reads them through the store: a server document's
// attachment table, its content opened as attachment 1 with its data fetched from the server,
// and its recipient table with the owner's row.
#include "store_logon_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using rttest::Ref;
using namespace storetest;

// Keeps the low byte of each UTF-16 unit, so the result is faithful for ASCII text such as the
// names compared below. A null pointer gives an empty string.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (const WCHAR* c = text; c && *c; ++c) out += static_cast<char>(*c);
  return out;
}

// Outlook's view of a folder's contents: the table advised while it is open.
class ContentsView final : public IMAPIAdviseSink {
 public:
  // Non-fatal checks are used because a fatal assertion returns from its function, which does not
  // compile in a constructor. If the table cannot be opened, the advise is skipped and connection_
  // stays 0.
  explicit ContentsView(IMAPIFolder* folder) {
    EXPECT_EQ(folder->GetContentsTable(0, table_.out()), S_OK);
    if (table_.p) {
      EXPECT_EQ(table_->Advise(fnevTableModified, this, &connection_), S_OK);
    }
  }
  // The advise has to end here, while the table is still held: table_ is released after this body,
  // and the table was given this object's address as its sink.
  ~ContentsView() {
    if (table_.p && connection_) table_->Unadvise(connection_);
  }
  ContentsView(const ContentsView&) = delete;
  ContentsView& operator=(const ContentsView&) = delete;

  // The entry identifier of the row with the subject; empty when none.
  std::vector<BYTE> MessageId(const std::u16string& subject) {
    std::vector<BYTE> id;
    if (!table_.p) return id;
    // The order of these columns fixes the indexes used on each row: values[0] is the identifier
    // and values[1] the subject.
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
    EXPECT_EQ(table_->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    LPSRowSet rows = nullptr;
    // Reads at most 100 rows, so a subject further down counts as not found.
    EXPECT_EQ(table_->QueryRows(100, 0, &rows), S_OK);
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      // A column that a row cannot supply comes back with an error type in its tag, so both tags
      // are checked before the value union is read.
      if (values[0].ulPropTag != PR_ENTRYID || values[1].ulPropTag != PR_SUBJECT_W) continue;
      // The scan does not stop at a match, so with duplicate subjects the last row read wins. The
      // bytes are copied because FreeProws releases the row's memory.
      if (std::u16string(values[1].Value.lpszW) == subject)
        id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    FreeProws(rows);
    return id;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIAdviseSink)) return E_NOINTERFACE;
    *object = this;
    return S_OK;
  }
  // The counts are constants because the owner of the view decides its lifetime; Release never
  // deletes it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  ULONG STDMETHODCALLTYPE OnNotify(ULONG, LPNOTIFICATION) override { return 0; }

 private:
  Ref<IMAPITable> table_;
  ULONG connection_ = 0;
};

void OpenMessage(IMsgStore* store, const std::vector<BYTE>& id, ULONG flags, Ref<IMessage>& message) {
  // Stops a subject that was not found before it reaches OpenEntry, where an empty identifier
  // would ask for the root folder.
  ASSERT_FALSE(id.empty());
  ULONG type = 0;
  ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                             nullptr, flags, &type, message.out_unknown()),
            S_OK);
  EXPECT_EQ(type, ULONG{MAPI_MESSAGE});
}

// Every row of a table with the columns.
std::vector<std::vector<SPropValue>> AllRows(IMAPITable* table, LPSRowSet* keep) {
  // The copies are shallow: strings and binaries still point into *keep, so the caller may free it
  // with FreeProws only after the last use of the returned values.
  std::vector<std::vector<SPropValue>> rows;
  EXPECT_EQ(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, keep), S_OK);
  for (ULONG i = 0; *keep && i < (*keep)->cRows; ++i)
    rows.emplace_back((*keep)->aRow[i].lpProps, (*keep)->aRow[i].lpProps + (*keep)->aRow[i].cValues);
  return rows;
}

// Appends until a read fails or returns zero bytes. Content of 859 bytes fits in the first
// 1024-byte chunk, and a later empty read ends the loop.
std::string ReadWholeStream(IStream* stream) {
  std::string bytes;
  char chunk[1024];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) bytes.append(chunk, read);
  return bytes;
}

const std::u16string kMachineOptions = std::u16string(kClientKey) + u"\\OutlookClient\\Options";

class MessageAttachmentsTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    // Collections load through the item interface, as in the folder scenarios.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMachineOptions.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const DWORD on = 1;
    RegSetValueExW(key, u"LegacyDirQuery", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(key);
    // Runs after the option is written, so whatever the base set-up starts already finds it in the
    // registry.
    StoreLogonTest::SetUp();
  }
  void TearDown() override {
    StoreLogonTest::TearDown();
    // Removes the whole client key, with the option written in SetUp under it, once the base
    // fixture has been torn down.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientKey);
  }
  void LogonToSubtree(Ref<IMAPISession>& session, Ref<IMsgStore>& store, Ref<IMAPIFolder>& subtree) {
    Logon(session);
    OpenStore(session.p, StoreIds(session.p)[0], store);
    OpenIpmSubtree(store.p, subtree);
  }
};

TEST_F(MessageAttachmentsTest, ADocumentsContentIsItsAttachmentAndItsRecipientTableAnswers) {
  Ref<IMAPISession> session;
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> subtree;
  LogonToSubtree(session, store, subtree);
  Ref<IMAPIFolder> policies;
  OpenById(store.p, ChildId(subtree.p, u"Policies"), policies);
  // Held by pointer so that the view, and with it the advise, can be ended at a chosen point
  // before the store is released.
  auto contents = std::make_unique<ContentsView>(policies.p);
  Ref<IMessage> document;
  OpenMessage(store.p, contents->MessageId(u"Employee handbook"), MAPI_BEST_ACCESS, document);

  Ref<IMAPITable> attachments;
  ASSERT_EQ(document->GetAttachmentTable(0, attachments.out()), S_OK);
  LPSRowSet rows = nullptr;
  const auto listed = AllRows(attachments.p, &rows);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(listed[0][0].ulPropTag, PR_ATTACH_NUM);
  EXPECT_EQ(listed[0][0].Value.l, 1);
  FreeProws(rows);

  Ref<IAttach> attach;
  ASSERT_EQ(document->OpenAttach(1, nullptr, 0, attach.out()), S_OK);
  // With PR_ATTACH_NUM the values come through the cache, which computes the 8.3 name.
  SizedSPropTagArray(5, tags) = {
      5, {PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W, PR_ATTACH_SIZE, PR_ATTACH_MIME_TAG_W, PR_ATTACH_NUM}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // S_OK also proves that all five properties were found, since a missing one would turn the
  // result into a warning.
  ASSERT_EQ(attach->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values), S_OK);
  EXPECT_EQ(Narrow(values[0].Value.lpszW), "Employee handbook.pdf");
  // The short name is the first six characters, "Employ", then "~1" to fill eight, and the
  // extension.
  EXPECT_EQ(Narrow(values[1].Value.lpszW), "Employ~1.pdf");
  EXPECT_EQ(values[2].Value.l, 859);
  EXPECT_EQ(Narrow(values[3].Value.lpszW), "application/pdf");
  MAPIFreeBuffer(values);
  // The content comes from the server into the attachment's temp file.
  Ref<IStream> data;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, data.out_unknown()), S_OK);
  const std::string content = ReadWholeStream(data.p);
  EXPECT_EQ(content.size(), 859u);
  EXPECT_EQ(content.compare(0, 4, "%PDF"), 0);
  data.reset();
  attach.reset();

  Ref<IMAPITable> recipients;
  ASSERT_EQ(document->GetRecipientTable(MAPI_UNICODE, recipients.out()), S_OK);
  LPSPropTagArray columns = nullptr;
  ASSERT_EQ(recipients->QueryColumns(0, &columns), S_OK);
  // Fatal, because the checks below index into the column array.
  ASSERT_EQ(columns->cValues, 7u);
  EXPECT_EQ(columns->aulPropTag[2], PR_DISPLAY_NAME_W);
  EXPECT_EQ(columns->aulPropTag[4], PR_ADDRTYPE_W);
  MAPIFreeBuffer(columns);
  // The document's owner, with the address the server gives for its owner, is its one
  // recipient: named as the document, of the server's address type, with the search key of
  // the address's own type.
  const auto owners = AllRows(recipients.p, &rows);
  ASSERT_EQ(owners.size(), 1u);
  const std::vector<SPropValue>& owner = owners[0];
  ASSERT_EQ(owner.size(), 7u);
  EXPECT_EQ(owner[0].Value.l, 0) << "PR_ROWID";
  EXPECT_EQ(owner[1].Value.l, MAPI_TO);
  ASSERT_EQ(owner[2].ulPropTag, PR_DISPLAY_NAME_W);
  EXPECT_EQ(Narrow(owner[2].Value.lpszW), "Employee handbook");
  ASSERT_EQ(owner[3].ulPropTag, PR_EMAIL_ADDRESS_W);
  EXPECT_EQ(Narrow(owner[3].Value.lpszW), "ana.ruiz@halvik.example");
  ASSERT_EQ(owner[4].ulPropTag, PR_ADDRTYPE_W);
  EXPECT_EQ(Narrow(owner[4].Value.lpszW), "VNCMSG");
  ASSERT_EQ(owner[5].ulPropTag, PR_ENTRYID);
  EXPECT_GT(owner[5].Value.bin.cb, 0u) << "a one-off identifier";
  ASSERT_EQ(owner[6].ulPropTag, PR_SEARCH_KEY);
  // The key is the address type, a colon and the address, all in upper case. Its 28 UTF-16 units
  // make 56 bytes, compared with their lengths, so a terminating null in the property would fail
  // the check.
  const std::u16string key = u"SMTP:ANA.RUIZ@HALVIK.EXAMPLE";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(owner[6].Value.bin.lpb), owner[6].Value.bin.cb),
            std::string(reinterpret_cast<const char*>(key.data()), key.size() * sizeof(char16_t)));
  FreeProws(rows);

  // Objects are let go from the innermost outwards: tables and message, then the advised view, the
  // folders and the store, so nothing opened through the session is still held at Logoff.
  recipients.reset();
  attachments.reset();
  document.reset();
  contents.reset();
  policies.reset();
  subtree.reset();
  store.reset();
  session->Logoff(0, 0, 0);
}

}  // namespace

// Attachment and recipient tables of a stored mail of the sample server, and the contents
// table of a search folder fed by result files of the desktop client's result object.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/storekit/folder_table_fixture.h"
#include "storekit/tables/message_item_tables.h"
#include "storekit/tables/search_contents_table.h"
#include "storekit/tables/table_notifications.h"
#include "support/data_folders.h"
#include "tests/common/scratch_folder.h"

namespace vntest {
namespace {

constexpr ULONG kAttachFileNameTag = PROP_TAG(PT_UNICODE, 0x3704);
constexpr ULONG kEmailAddressTag = PROP_TAG(PT_UNICODE, 0x3003);

// Widens byte by byte, one code unit for each char, so only ASCII text comes through unchanged.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The caller owns the returned string and frees it with SysFreeString.
BSTR Bstr(const std::string& text) { return SysAllocString(Wide(text).c_str()); }

// Keeps the low byte of each code unit, so it suits ASCII only. A null pointer gives an empty
// string, which lets callers pass a BSTR or property text without checking it first.
std::string Narrow(const WCHAR* text) {
  std::string narrow;
  for (; text && *text; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

// An attachment row: an IAttach whose properties a test row keeps.
class TestAttachment final : public UnusedPropMethods<IAttach>, public VNMAPICommon {
 public:
  explicit TestAttachment(TestRow* values) : values_(values) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // The new count is held in a local because the object may be gone by the time it is returned.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // The provider interface is a member object with its own address, not a base of this class, so
    // it is handed out through Get() rather than a cast. The reference taken below is the
    // attachment's in both cases.
    if (IsEqualIID(riid, IID_ProviderObject)) *object = providerObject_.Get();
    else if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IAttachment))
      *object = static_cast<IAttach*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    return values_->GetProps(tags, flags, count, values);
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG flags, LPSPropTagArray* tags) override {
    return values_->GetPropList(flags, tags);
  }
  void GetInstanceKey(SBinary* key) override { values_->GetInstanceKey(key); }
  HRESULT SetInstanceKey(const BYTE* bytes, ULONG size) override { return values_->SetInstanceKey(bytes, size); }

  // Starts at one for whoever receives the new attachment, so OpenAttachmentForEntry adds no
  // reference of its own.
  ULONG refs = 1;

 private:
  // Private, so an attachment can't live on the stack or be deleted from outside; Release is the
  // way it ends.
  ~TestAttachment() override = default;
  TestRow* values_;  // owned by the test message
  ProviderObjectInterface providerObject_{*this, *static_cast<IAttach*>(this)};
};

// A stored mail of the sample server as its tables see it: on first use its attachment
// directory lists the mail file's attachments and its recipient directory the mail's "to"
// and "cc" addresses.
class TestMessage final : public MAPITableMessage {
 public:
  TestMessage(IMAPISupport* support, SampleServer& sample, const char* handle) : support_(support) {
    IItemObj* item = nullptr;
    EXPECT_EQ(sample.OpenItem(handle, &item), S_OK);
    LONG status = 0;
    // The item is fetched before its "to" and "cc" properties are read below.
    EXPECT_EQ(item->Fetch(&status), S_OK);
    // Both properties go into one list, "to" first, so a recipient's entry number counts through
    // the two together. A property that is missing or not a string adds nothing.
    for (const char* name : {"to", "cc"}) {
      VARIANT value;
      VariantInit(&value);
      BSTR text = Bstr(name);
      if (item->GetProperty(text, vnclient::kKindString, &value) == S_OK && V_VT(&value) == VT_BSTR) {
        // The property holds one address per line, and each line becomes one recipient.
        std::stringstream lines(Narrow(value.bstrVal));
        for (std::string line; std::getline(lines, line);) recipients.push_back(line);
      }
      SysFreeString(text);
      // Frees the string that GetProperty placed in the variant; the name passed in was a separate
      // BSTR, freed just before.
      VariantClear(&value);
    }
    // The mail file's attachments, by the names its parts give them.
    std::ifstream mail(std::string(std::getenv("VN_SOURCE_DIR")) + "/samples/server/files/mail/message-1.eml");
    // The file is the same whatever handle was passed, so the handle has to be that of the mail
    // stored in it.
    for (std::string line; std::getline(mail, line);) {
      const size_t at = line.find("filename=\"");
      // The marker filename=" is 10 characters long, so the name starts at at + 10. For
      // filename="a.pdf" found at 0, the closing quote is at 15 and the length is 15 - 0 - 10 = 5.
      if (at != std::string::npos) attachments.push_back(line.substr(at + 10, line.find('"', at + 10) - at - 10));
    }
    item->Release();
  }
  // Drops the references held by the message itself: one for each values row and one for each
  // directory that was built. Attachments handed out only borrow their rows, so they must be
  // finished with before this runs.
  ~TestMessage() {
    for (TestRow* row : rows_) row->Release();
    if (attachmentDirectory) attachmentDirectory->Release();
    if (recipientDirectory) recipientDirectory->Release();
  }

  ULONG AddRef() override { return ++refs; }
  // Never deletes, because the message lives on the test's stack; the count is there to be
  // checked.
  ULONG Release() override { return --refs; }
  LPMAPISUP GetSupportForTables() override { return support_; }
  // This path is the part after the colon in the notification keys, as in
  // "VN.RecipientTable:160-14-0.msg".
  const char* GetObjectPath() override { return "160-14-0.msg"; }
  HRESULT OpenAttachmentDirectory(ULONG, MAPIDirectory** directory) override {
    return OpenDirectory(attachmentDirectory, attachments, ".att", failAttachmentDirectory, directory);
  }
  HRESULT OpenRecipientDirectory(ULONG, MAPIDirectory** directory) override {
    return OpenDirectory(recipientDirectory, recipients, ".rcp", S_OK, directory);
  }
  HRESULT OpenAttachmentForEntry(MAPIEntry* entry, ULONG, IAttach** attachment) override {
    *attachment = nullptr;
    // Entries are numbered from 1 and the list from 0. The index is unsigned, so a number of 0
    // wraps to the largest ULONG and is refused by the range check like any number past the end.
    const ULONG index = entry->GetNumber() - 1;
    if (index >= attachments.size()) return MAPI_E_NOT_FOUND;
    TestRow* values = NewValues(entry->GetNumber());
    values->Put(TextValue(kAttachFileNameTag, Wide(attachments[index]).c_str()));
    *attachment = new TestAttachment(values);
    return S_OK;
  }
  HRESULT OpenRecipientForEntry(MAPIEntry* entry, ULONG, IMAPIProp** recipient) override {
    *recipient = nullptr;
    const ULONG index = entry->GetNumber() - 1;
    if (index >= recipients.size()) return MAPI_E_NOT_FOUND;
    TestRow* values = NewValues(entry->GetNumber());
    values->Put(TextValue(PR_DISPLAY_NAME_W, Wide(recipients[index]).c_str()));
    // Unlike an attachment, the row itself is handed out with no wrapper around it. The caller
    // therefore needs a reference of its own beside the one kept in rows_.
    values->AddRef();
    *recipient = static_cast<VNMapiMessageRow*>(values);
    return S_OK;
  }

  // One reference stands for the test itself, so a count of 1 means that no table still holds the
  // message.
  ULONG refs = 1;
  std::vector<std::string> recipients;
  std::vector<std::string> attachments;
  HRESULT failAttachmentDirectory = S_OK;
  bool noAttachmentDirectory = false;
  MAPIDirectory* attachmentDirectory = nullptr;
  MAPIDirectory* recipientDirectory = nullptr;

 private:
  // The reference from Make stays in rows_ until the message is destroyed, so callers get a
  // borrowed pointer and add a reference if they pass the row on.
  TestRow* NewValues(ULONG number) {
    TestRow* values = TestRow::Make(number);
    values->isMessage = false;
    rows_.push_back(values);
    return values;
  }
  HRESULT OpenDirectory(MAPIDirectory*& held, const std::vector<std::string>& names, const char* extension,
                        HRESULT failure, MAPIDirectory** directory) {
    *directory = nullptr;
    if (failure != S_OK) return failure;
    // Success with a null directory is a separate case from a failure code, and the tables must
    // cope with both. It applies to attachments only, told apart by the extension.
    if (noAttachmentDirectory && std::string(extension) == ".att") return S_OK;
    // Built on the first successful open and then shared, so names added to the list later don't
    // appear by themselves; a test must also add the entry to the directory. Two recipients give
    // "1.rcp" and "2.rcp".
    if (!held) {
      held = new MAPIDirectory(160, 0);
      for (size_t i = 0; i < names.size(); ++i) held->AddEntry((std::to_string(i + 1) + extension).c_str(), nullptr);
    }
    // The message keeps its own reference for the next open, and the caller gets another to
    // release.
    held->AddRef();
    *directory = held;
    return S_OK;
  }

  IMAPISupport* support_;
  std::vector<TestRow*> rows_;
};

class ItemTableTest : public NotifyingTest {
 protected:
  void SetUp() override {
    NotifyingTest::SetUp();
    sample.Open();
  }
  // Makes the given tag the table's only column and returns its text for up to 50 rows, replacing
  // the columns set before. The tag must be of a Unicode string type, as the value is read as
  // lpszW. A row that answers with another tag, as MAPI does for a property it lacks, shows as
  // "?". The result of QueryRows goes to answer when the caller asks for it.
  static std::vector<std::string> Column(MAPITable* table, ULONG tag, HRESULT* answer = nullptr) {
    std::vector<std::string> values;
    SizedSPropTagArray(1, columns) = {1, {tag}};
    EXPECT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    LPSRowSet rows = nullptr;
    const HRESULT read = table->QueryRows(50, 0, &rows);
    if (answer) *answer = read;
    // No row set leaves nothing to read or free, and the caller sees an empty list.
    if (!rows) return values;
    for (ULONG r = 0; r < rows->cRows; ++r)
      values.push_back(rows->aRow[r].lpProps[0].ulPropTag == tag ? Narrow(rows->aRow[r].lpProps[0].Value.lpszW) : "?");
    FreeProws(rows);
    return values;
  }

  SampleServer sample;
};

TEST_F(ItemTableTest, AStoredMailListsItsAttachmentsAndRecipients) {
  TestMessage mail(support, sample, "MailMessage-160");
  auto* attachments = new MAPITableAttachmentTable(&mail, 0);
  auto* recipients = new MAPITableRecipientTable(&mail, 0);
  EXPECT_EQ(Column(attachments, kAttachFileNameTag), (std::vector<std::string>{"Aurora requirements.pdf"}));
  const std::vector<std::string> names = Column(recipients, PR_DISPLAY_NAME_W);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "Jonas Berg <jonas.berg@halvik.example>");
  const NOTIFKEY* key = recipients->NotificationKey();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->ab)), "VN.RecipientTable:160-14-0.msg");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(attachments->NotificationKey()->ab)),
            "VN.AttachmentTable:160-14-0.msg");

  // Loaded once: a recipient added afterwards shows only after a reload with its flag.
  mail.recipients.push_back("Ana Ruiz <ana.ruiz@halvik.example>");
  // The list and the directory are extended together: entry number 3 leads to recipients[2], the
  // name just added. Without the entry the table would have nothing new to find, and without the
  // name opening it would fail.
  mail.recipientDirectory->AddEntry("3.rcp", nullptr);
  ULONG count = 0;
  ASSERT_EQ(recipients->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 2u);
  // With a flag of 0 the rows already loaded stay, so the count is still 2; the call with 1 below
  // reads the directory again and finds 3.
  ASSERT_EQ(recipients->NotifyReload(0), S_OK);
  ASSERT_EQ(recipients->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(recipients->NotifyReload(1), S_OK);
  ASSERT_EQ(recipients->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 3u);
  attachments->Release();
  recipients->Release();
  // Back to the test's own reference, so both tables released the mail.
  EXPECT_EQ(mail.refs, 1u);
}

TEST_F(ItemTableTest, ADirectoryThatCannotBeOpenedLeavesAnEmptyTableAndOnlyLackOfMemoryFails) {
  struct Case {
    HRESULT open;
    bool none;
    HRESULT query;
  };
  // Running out of memory makes the first query fail with E_FAIL. A directory that isn't found,
  // and an open that succeeds without giving one, both read as a table with no rows.
  for (const Case& c : {Case{E_OUTOFMEMORY, false, E_FAIL}, Case{MAPI_E_NOT_FOUND, false, S_OK}, Case{S_OK, true, S_OK}}) {
    TestMessage mail(support, sample, "MailMessage-160");
    mail.failAttachmentDirectory = c.open;
    mail.noAttachmentDirectory = c.none;
    auto* table = new MAPITableAttachmentTable(&mail, 0);
    // Starts at a value the table can't give here, so the 0 checked below must have been written
    // by the call, even when it fails.
    ULONG count = 9;
    EXPECT_EQ(table->GetRowCount(0, &count), c.query);
    EXPECT_EQ(count, 0u);
    // The load is not tried again: the table stays empty, and reads as an empty table.
    mail.failAttachmentDirectory = S_OK;
    // With both switches back to normal, a second attempt to load would find the mail's
    // attachment; the empty column below shows that none was made.
    mail.noAttachmentDirectory = false;
    HRESULT answer = E_UNEXPECTED;
    EXPECT_TRUE(Column(table, kAttachFileNameTag, &answer).empty());
    EXPECT_EQ(answer, S_OK);
    table->Release();
  }
}

// A search folder over the sample server: its results are messages named after the result
// items, for the folder "21-0.fld" only.
class TestSearchFolder final : public MAPITableSearchFolder {
 public:
  TestSearchFolder(IMAPISupport* support, SampleServer& sample) : support_(support), sample_(sample) {
    searched = TestFolder::Make(support, 21, "Workspace-11", u"Projects");
  }
  // Each message still has the reference kept when it was created, and the searched folder the one
  // from Make. The table must already be gone, since it calls back into this folder when it is
  // released.
  ~TestSearchFolder() {
    for (TestRow* message : messages) message->Release();
    searched->Release();
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  LPMAPISUP GetSupportForTables() override { return support_; }
  const char* GetObjectPath() override { return "30-0.fld"; }
  void DetachContentsTable(MAPITableSearchContentsTable*) override { ++detached; }
  HRESULT GetServerObject(IUnknown** server) override {
    sample_.server->AddRef();
    *server = sample_.server;
    return S_OK;
  }
  HRESULT OpenSearchedFolder(const char* objectPath, IMAPIFolder** folder) override {
    *folder = nullptr;
    if (std::string(objectPath) != searched->objectPath) return MAPI_E_NOT_FOUND;
    searched->AddRef();
    *folder = searched;
    return S_OK;
  }
  HRESULT CreateSearchMessage(IMAPIFolder* folder, IItemObj* item, IMessage** message) override {
    *message = nullptr;
    // Only the folder that OpenSearchedFolder hands out is accepted, so a table that passed on
    // another one would get no messages.
    if (folder != static_cast<IMAPIFolder*>(searched)) return E_INVALIDARG;
    // The count goes up before the comparison, so failAt = 2 refuses the second creation, and a
    // refused one is still counted in created.
    if (++created == failAt) return MAPI_E_NOT_FOUND;
    BSTR name = nullptr;
    item->GetDisplayName(&name);
    TestRow* row = TestRow::Make(static_cast<ULONG>(100 + created));
    row->Put(TextValue(kSubjectTag, name ? name : u""));
    SysFreeString(name);
    messages.push_back(row);
    // One reference stays in messages, so tests can look at the row later, and this one goes to
    // the caller.
    row->AddRef();
    *message = static_cast<VNMapiMessageRow*>(row);
    return S_OK;
  }
  LONG GetKnownItemCount() override { return known; }
  void SetKnownItemCount(LONG count) override { known = count; }
  HRESULT SetPropsAndSave(ULONG count, LPSPropValue values) override {
    // Records only a save of the content count alone; other saves are accepted and leave
    // savedCount as it was.
    if (count == 1 && values[0].ulPropTag == PR_CONTENT_COUNT) savedCount = values[0].Value.l;
    return S_OK;
  }
  HRESULT NotifyObjectModified(const SPropTagArray* changed) override {
    // Counts an announcement only when the content count is the single changed property.
    if (changed && changed->cValues == 1 && changed->aulPropTag[0] == PR_CONTENT_COUNT) ++countAnnouncements;
    return S_OK;
  }

  ULONG refs = 1;
  TestFolder* searched = nullptr;
  std::vector<TestRow*> messages;
  int created = 0;
  int failAt = 0;  // the creation that fails (1 for the first), 0 for none
  // Starts at -1, as savedCount does, so a count that was never set differs from a count of 0.
  LONG known = -1;
  LONG savedCount = -1;
  int countAnnouncements = 0;
  int detached = 0;

 private:
  IMAPISupport* support_;
  SampleServer& sample_;
};

class SearchTableTest : public ItemTableTest {
 protected:
  void SetUp() override {
    ItemTableTest::SetUp();
    folder = new TestSearchFolder(support, sample);
    table = new MAPITableSearchContentsTable(folder, 0);
    // The instance key is a column beside the subject because the tests follow rows by key,
    // through the index and prior of each event.
    SizedSPropTagArray(2, columns) = {2, {kSubjectTag, PR_INSTANCE_KEY}};
    ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    ASSERT_EQ(table->Advise(fnevTableModified, &sink, &connection), S_OK);
  }
  // The table goes before the folder because its release calls the folder's DetachContentsTable. A
  // test that released the table itself sets it to null so that this part is skipped.
  void TearDown() override {
    if (table) {
      table->Unadvise(connection);
      table->Release();
    }
    delete folder;
    ItemTableTest::TearDown();
  }
  // A result file of the desktop client's result object with these items.
  std::u16string WriteResults(const char* name, std::initializer_list<const char*> handles) {
    IItemCollection* results = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ItemCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IItemCollection,
                               reinterpret_cast<void**>(&results)),
              S_OK);
    for (const char* handle : handles) {
      IItemObj* item = nullptr;
      EXPECT_EQ(sample.OpenItem(handle, &item), S_OK);
      VARIANT none;
      VariantInit(&none);
      results->Add(item, none, none);
      // Drops the test's own reference from OpenItem once the item has been added.
      item->Release();
    }
    const std::u16string path = scratch(Wide(name));
    BSTR text = SysAllocString(path.c_str());
    // Starts at a value other than the 0 expected, so the check shows that Save wrote it.
    LONG status = -1;
    EXPECT_EQ(results->Save(text, &status), S_OK);
    EXPECT_EQ(status, 0);
    SysFreeString(text);
    results->Release();
    return path;
  }
  void Pend(const char16_t* folderPath, const std::u16string& file) {
    auto* element = new WStringProp;
    element->folderPath.Assign(folderPath);
    element->filePath.Assign(file.c_str());
    pendingAtFolder.Add(element);
  }

  TestSearchFolder* folder = nullptr;
  MAPITableSearchContentsTable* table = nullptr;
  RecordingSink sink;
  ULONG connection = 0;
  ScratchFolder scratch{"vnsearch"};
  CppObjList<WStringProp> pendingAtFolder;
};

TEST_F(SearchTableTest, TwoResultFilesGiveTheirRowsInFileOrderWithOneReloadPerFile) {
  const std::u16string first = WriteResults("Srch-1.dat", {"Document-101", "Document-102"});
  const std::u16string second = WriteResults("Srch-2.dat", {"Document-103"});
  Pend(u"21-0.fld", first);
  Pend(u"21-0.fld", second);
  // Moves the entries over: the caller's list ends empty and the table's own list holds both.
  table->TakePendingResults(pendingAtFolder);
  EXPECT_EQ(pendingAtFolder.GetCount(), 0);
  EXPECT_EQ(table->PendingResults().GetCount(), 2);

  ASSERT_EQ(table->LoadResultFile(u"21-0.fld", first.c_str()), S_OK);
  EXPECT_EQ(GetFileAttributesW(first.c_str()), INVALID_FILE_ATTRIBUTES);  // deleted
  // Loading a file also takes its entry off the pending list, leaving only the second file's.
  EXPECT_EQ(table->PendingResults().GetCount(), 1);
  DeliverNotifications();
  EXPECT_EQ(sink.calls, 2);  // the rows added in one call, then the reload
  auto seen = sink.Take();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_ROW_ADDED);
  // PR_NULL as the prior key means that no row comes before this one.
  EXPECT_EQ(seen[0].priorTag, PR_NULL);
  EXPECT_EQ(seen[1].prior, seen[0].index);
  EXPECT_EQ(seen[2].tableEvent, TABLE_RELOAD);
  // Kept to check that the second file's first row follows the last row of the first file, so
  // later files are added at the end.
  const std::vector<BYTE> lastOfFirst = seen[1].index;

  ASSERT_EQ(table->LoadResultFile(u"21-0.fld", second.c_str()), S_OK);
  DeliverNotifications();
  seen = sink.Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].prior, lastOfFirst);
  EXPECT_EQ(seen[1].tableEvent, TABLE_RELOAD);
  EXPECT_EQ(table->PendingResults().GetCount(), 0);

  const std::vector<std::string> subjects = Column(table, kSubjectTag);
  ASSERT_EQ(subjects.size(), 3u);
  EXPECT_EQ(subjects[2], Narrow(folder->messages[2]->props.at(PROP_ID(kSubjectTag)).value().Value.lpszW));
  EXPECT_EQ(folder->known, 3);
  EXPECT_EQ(folder->savedCount, 3);
  // One announcement for each file that added rows, not one for each row.
  EXPECT_EQ(folder->countAnnouncements, 2);
}

TEST_F(SearchTableTest, AResultThatFailsToLoadEndsItsFile) {
  const std::u16string file = WriteResults("Srch-3.dat", {"Document-101", "Document-102", "Document-103"});
  // The first result becomes a row, the second fails and the third is not tried. The load still
  // answers S_OK, and the one row is kept and announced.
  folder->failAt = 2;
  ASSERT_EQ(table->LoadResultFile(u"21-0.fld", file.c_str()), S_OK);
  DeliverNotifications();
  EXPECT_EQ(sink.Events(), (std::vector<ULONG>{TABLE_ROW_ADDED, TABLE_RELOAD}));
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(SearchTableTest, FilesThatCannotBeReadAddNoRowsButAreStillDoneWith) {
  const std::u16string elsewhere = WriteResults("Srch-4.dat", {"Document-101"});
  const std::u16string garbage = scratch(u"Srch-5.dat");
  std::ofstream(scratch.hostPath("Srch-5.dat")) << "not a result file";
  const std::u16string missing = scratch(u"Srch-6.dat");
  // Only this file is put on the pending list. The other two are loaded without an entry, which
  // the table accepts.
  Pend(u"99-0.fld", elsewhere);
  table->TakePendingResults(pendingAtFolder);
  // The searched folder can no longer be opened; a file the result object cannot load; none.
  ASSERT_EQ(table->LoadResultFile(u"99-0.fld", elsewhere.c_str()), S_OK);
  ASSERT_EQ(table->LoadResultFile(u"21-0.fld", garbage.c_str()), S_OK);
  ASSERT_EQ(table->LoadResultFile(u"21-0.fld", missing.c_str()), S_OK);
  EXPECT_EQ(GetFileAttributesW(elsewhere.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(garbage.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(table->PendingResults().GetCount(), 0);
  DeliverNotifications();
  // Each file ends with a reload even though none gave a row, while the content count below is not
  // announced because it never changed.
  EXPECT_EQ(sink.Events(), (std::vector<ULONG>{TABLE_RELOAD, TABLE_RELOAD, TABLE_RELOAD}));
  EXPECT_EQ(folder->created, 0);
  EXPECT_EQ(folder->countAnnouncements, 0);
}

TEST_F(SearchTableTest, TheSearchFolderForgetsItsTableWhenTheTableGoes) {
  // Advise and Release are undone here by hand, so that the table's end can be seen before
  // TearDown.
  ASSERT_EQ(table->Unadvise(connection), S_OK);
  table->Release();
  table = nullptr;
  EXPECT_EQ(folder->detached, 1);
  EXPECT_EQ(folder->refs, 1u);
}

// A result object whose end flag never comes: it says it holds two results and hands out
// results for as long as it is asked.
class EndlessResults final : public IItemCollection, public IClassFactory {
 public:
  explicit EndlessResults(IItemObj* item) : item_(item) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // Both bases derive from IUnknown, so each cast names the one meant. IUnknown is answered from
    // the collection side, which keeps the object's identity to a single pointer.
    if (IsEqualIID(riid, IID_IClassFactory)) *object = static_cast<IClassFactory*>(this);
    else if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IItemCollection))
      *object = static_cast<IItemCollection*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** object) override {
    // The factory answers with itself instead of a new object, so the test can read handedOut on
    // the very object the table used.
    return QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // The only bound a reader gets, as AtEnd, Next and Reset all say that more is to come.
  HRESULT STDMETHODCALLTYPE GetCount(LONG* count) override { return *count = 2, S_OK; }
  HRESULT STDMETHODCALLTYPE Load(ULONG, BSTR, LONG* status) override { return *status = 0, S_OK; }
  HRESULT STDMETHODCALLTYPE Save(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AtEnd(VARIANT_BOOL* atEnd) override { return *atEnd = VARIANT_FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE Next(VARIANT_BOOL* atEnd, IItemObj** item) override {
    ++handedOut;
    *atEnd = VARIANT_FALSE;
    // The same item is handed out again and again, each time with a reference for the caller to
    // release.
    item_->AddRef();
    *item = item_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset(VARIANT_BOOL* atEnd) override { return *atEnd = VARIANT_FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE Add(IItemObj*, VARIANT, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddNew(IItemObj**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Remove(IItemObj*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOptions(ULONG) override { return E_NOTIMPL; }

  ULONG refs = 1;
  int handedOut = 0;

 private:
  IItemObj* item_;
};

TEST_F(SearchTableTest, AResultObjectThatNeverReportsItsEndIsReadNoFurtherThanItsCount) {
  IItemObj* item = nullptr;
  ASSERT_EQ(sample.OpenItem("Document-101", &item), S_OK);
  const std::u16string file = scratch(u"Srch-7.dat");
  std::ofstream(scratch.hostPath("Srch-7.dat")) << "results";
  EndlessResults results(item);
  // The client's own class is taken out first, so that creating CLSID_ItemCollection reaches the
  // object registered below.
  ASSERT_EQ(vnclient::RevokeClientClasses(), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_ItemCollection, static_cast<IClassFactory*>(&results), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  // The result is kept and checked only after the client classes are registered again. A failed
  // ASSERT returns at once and would leave later tests without them.
  const HRESULT loaded = table->LoadResultFile(u"21-0.fld", file.c_str());
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  ASSERT_EQ(vnclient::RegisterClientClasses(), S_OK);
  item->Release();
  ASSERT_EQ(loaded, S_OK);
  // Two results were asked for, as many as GetCount reports, and both became rows although they
  // are the same item.
  EXPECT_EQ(results.handedOut, 2);
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 2u);
  DeliverNotifications();
  EXPECT_EQ(sink.Events(), (std::vector<ULONG>{TABLE_ROW_ADDED, TABLE_ROW_ADDED, TABLE_RELOAD}));
}

}  // namespace
}  // namespace vntest

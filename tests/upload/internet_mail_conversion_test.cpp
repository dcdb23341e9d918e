// An Internet mail dropped into a collection goes to the server as a mail the client's import
// object makes from its mail file: the file is written from the message's attachment under a
// name no other conversion holds, is gone once the store call ended whatever the outcome, and
// the local entry is dropped only when the server has the mail.
#include <algorithm>
#include <cstring>
#include <string>

#include "support/data_folders.h"
#include "tests/messages/commit_fixture.h"
#include "tests/upload/conversion_files.h"
#include "tests/upload/import_converts.h"
#include "upload/mail_file.h"
#include "vnclient/message_import.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

// Only the test of the parser flags writes a value under this key. TearDown deletes it again,
// because a registry value outlives the process and would change the flags of later conversions.
const std::u16string kMailSettingsKey = kClientKey + u"\\VNCMS\\Settings";
constexpr const WCHAR* kMailFlagsValue = u"OutboundIMailParserFlags";
constexpr const char16_t* kMailCollection = u"Collection-13";
constexpr const char16_t* kDroppedMailClass = u"IPM.Document.Microsoft Internet Mail Message";
constexpr const char16_t* kDroppedName = u"dropped.eml";
// The Subject line differs on purpose from the local subject "dropped" that NewInternetMail sets,
// so a stored title of "Quarterly figures" can only have come out of the mail file.
constexpr std::string_view kDroppedMail =
    "From: Ann Sender <ann@example.com>\r\n"
    "To: bob@example.com\r\n"
    "Subject: Quarterly figures\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "The figures are attached.\r\n";

// A stream of a short text that tells the size it is given, and fails its reads when asked.
class TellingStream : public IStream {
 public:
  // The told size is kept apart from the text's real length, so a test can claim a huge mail
  // without holding one in memory.
  TellingStream(std::string_view text, ULONGLONG told, bool readFails) : text_(text), told_(told), readFails_(readFails) {}
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count is constant because the test keeps the stream on its stack: a Release by the code
  // under test must not delete it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Hands out the text in sequence from at_. The caller must pass a read count, as it is written
  // on each successful read.
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    // The failure comes before the buffer or the read count is touched, so the reader has nothing
    // but the status to go by.
    if (readFails_) return STG_E_READFAULT;
    // Clamped to what is left of the text: once it is used up, a read gives 0 bytes and still
    // S_OK, not an error.
    const ULONG n = std::min<ULONG>(count, static_cast<ULONG>(text_.size() - at_));
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    *read = n;
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  // The stream goes forward only. Code that reads it has to manage with Stat and Read, since
  // seeking, copying and cloning are all declined.
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    *stat = {};
    // The size is the only field filled in. The name stays null, so the caller has no string to
    // free.
    stat->cbSize.QuadPart = told_;
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::string_view text_;
  ULONGLONG told_;
  bool readFails_;
  size_t at_ = 0;
};

// Works out beforehand the two file names a conversion can take, so that the tests can look on
// disk for a file left behind or held by someone else.
class InternetMailConversionTest : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    // The import's record and the store's record are shared by the whole process, so each test
    // starts by emptying them before it counts calls.
    vnclient::sim::ResetMessageImport();
    vnclient::sim::ClearStoreRecords();
    filePath_ = MailFilePath(u"OrigMail");
    secondPath_ = MailFilePath(u"OrigMail_2");
  }
  void TearDown() override {
    vnclient::sim::ResetMessageImport();
    vnclient::sim::ClearFailures();
    // Runs for each test, including those that never set the value, and before the base class
    // takes its own part down.
    DeleteValue(kMailSettingsKey, kMailFlagsValue);
    DeleteFileW(filePath_.c_str());
    DeleteFileW(secondPath_.c_str());
    CommitTest::TearDown();
  }

  static std::u16string MailFilePath(const char16_t* stem) {
    WCHAR path[kPathChars] = {};
    EXPECT_EQ(MakeItemFilePath(stem, u".eml", path, 0, 1, ITEM_FILE_MODE_LOGGED), S_OK);
    return path;
  }

  // A new Internet mail of the collection, as a drop leaves it: the mail file as the data of
  // an attachment when given.
  VNMAPIMessage* NewInternetMail(bool withFile) {
    // The message is only created here, not saved. The caller decides whether a full save or the
    // uploader's single steps come next.
    VNMAPIMessage* mail = NewMessage(ServerFolder(kMailCollection), kDroppedMailClass, u"dropped");
    if (!withFile) return mail;
    ULONG number = 0;
    LPATTACH attach = nullptr;
    EXPECT_EQ(static_cast<IMessage*>(mail)->CreateAttach(nullptr, 0, &number, &attach), S_OK);
    // A function that returns a value can't use ASSERT, so the null attachment is caught by hand
    // before it is used.
    if (!attach) return mail;
    SPropValue values[3]{};
    values[0].ulPropTag = PR_ATTACH_METHOD;
    values[0].Value.l = ATTACH_BY_VALUE;
    values[1].ulPropTag = PR_ATTACH_DATA_BIN;
    values[1].Value.bin = {static_cast<ULONG>(kDroppedMail.size()), reinterpret_cast<BYTE*>(const_cast<char*>(kDroppedMail.data()))};
    values[2].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
    values[2].Value.lpszW = const_cast<WCHAR*>(kDroppedName);
    EXPECT_EQ(attach->SetProps(3, values, nullptr), S_OK);
    // In MAPI an attachment's properties become part of the message only when the attachment is
    // saved, so this has to come before the save of the message.
    EXPECT_EQ(attach->SaveChanges(0), S_OK);
    attach->Release();
    return mail;
  }

  // Saves the mail: the save's answer; whether a mail file was still there when it answered.
  HRESULT Save(VNMAPIMessage* mail, bool* fileLeft = nullptr) {
    const HRESULT saved = static_cast<IMessage*>(mail)->SaveChanges(KEEP_OPEN_READWRITE);
    // Looked up right after the save and before the message is released, so a file that only the
    // release would remove still counts as left. Both names are checked, since either may have
    // been taken.
    if (fileLeft) *fileLeft = FileExists(filePath_.c_str()) || FileExists(secondPath_.c_str());
    return saved;
  }

  std::u16string filePath_;    // the mail file's name when no other conversion holds it
  std::u16string secondPath_;  // the name taken when one does
};

TEST_F(InternetMailConversionTest, TheMailFileGoesThroughTheImportObjectAndUpAsAServerMail) {
  // Without the registry value the import object is expected to get 256; a value of 1 replaces
  // that and arrives as 1.
  struct Case {
    const char* what;
    bool set;
    DWORD value;
    long flags;
  } cases[] = {{"no value", false, 0, 256}, {"the value 1", true, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ResetMessageImport();
    vnclient::sim::ClearStoreRecords();
    // The case without a value has to come first: the value written here stays until TearDown, so
    // a later "no value" case would see it.
    if (c.set) SetDwordValue(HKEY_CURRENT_USER, kMailSettingsKey, kMailFlagsValue, c.value);
    MessageRef mail{NewInternetMail(true)};
    // Starts as true, so the check below fails unless Save really looked and found no file.
    bool fileLeft = true;
    ASSERT_EQ(Save(mail.p, &fileLeft), S_OK);
    EXPECT_FALSE(fileLeft);
    const auto converts = Converts();
    ASSERT_EQ(converts.size(), 1u);
    EXPECT_EQ(converts[0].target, "file");
    EXPECT_EQ(converts[0].flags, c.flags);
    EXPECT_EQ(converts[0].title, "Quarterly figures");
    const auto stores = Stores();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_TRUE(stores[0].succeeded);
    EXPECT_EQ(stores[0].classCode, kTypeMailMessage);
    EXPECT_EQ(stores[0].title, "Quarterly figures");
    ASSERT_TRUE(stores[0].contentSent);
    // The content is compared with the whole mail text, so headers and line ends must go up
    // unchanged.
    EXPECT_EQ(stores[0].content, kDroppedMail);
  }
}

// The two cases fail at different steps and answer differently: no attachment at all is
// MAPI_E_NOT_FOUND, while an attachment that has a method but no data is E_UNEXPECTED.
TEST_F(InternetMailConversionTest, AMailWithoutItsFileIsRefusedBeforeTheImportObject) {
  struct Case {
    const char* what;
    bool attachmentWithoutData;
    HRESULT saved;
  } cases[] = {{"no attachment", false, MAPI_E_NOT_FOUND}, {"an attachment without data", true, E_UNEXPECTED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ResetMessageImport();
    vnclient::sim::ClearStoreRecords();
    MessageRef mail{NewInternetMail(false)};
    // The attachment is built by hand because NewInternetMail adds one only together with its
    // data.
    if (c.attachmentWithoutData) {
      ULONG number = 0;
      LPATTACH attach = nullptr;
      ASSERT_EQ(static_cast<IMessage*>(mail.p)->CreateAttach(nullptr, 0, &number, &attach), S_OK);
      SPropValue method{};
      method.ulPropTag = PR_ATTACH_METHOD;
      method.Value.l = ATTACH_BY_VALUE;
      ASSERT_EQ(attach->SetProps(1, &method, nullptr), S_OK);
      ASSERT_EQ(attach->SaveChanges(0), S_OK);
      attach->Release();
    }
    bool fileLeft = true;
    EXPECT_EQ(Save(mail.p, &fileLeft), c.saved);
    EXPECT_FALSE(fileLeft);
    // Both records must be empty: the refusal comes before the import object is asked and before
    // the server is called.
    EXPECT_TRUE(Converts().empty());
    EXPECT_TRUE(Stores().empty());
  }
}

// Calls the uploader's two steps one by one instead of saving, so that the state between
// conversion and store can be checked: the file is there, the local entry is still valid.
TEST_F(InternetMailConversionTest, EachOutcomeLeavesNoMailFileAndOnlyAStoredMailDropsTheLocalEntry) {
  using vnclient::sim::Failure;
  using vnclient::sim::Operation;
  // The value of committed matters only where converted is kConverted; the other rows never reach
  // the commit and carry S_OK as a filler.
  struct Case {
    const char* what;
    void (*plan)();
    HRESULT converted;
    HRESULT committed;
    bool stored;
  } cases[] = {
      {"stored", [] {}, kConverted, S_OK, true},
      {"finished by the import", [] { vnclient::sim::PlanConvertAnswer(1, kConvertFinished); }, kConvertedDone, S_OK,
       false},
      {"refused with a failure", [] { vnclient::sim::PlanConvertAnswer(E_ACCESSDENIED, 0); }, E_ACCESSDENIED, S_OK,
       false},
      {"refused with another status", [] { vnclient::sim::PlanConvertAnswer(2, 7); }, E_FAIL, S_OK, false},
      {"the import does not open", [] { vnclient::sim::FailMessageImportOpen(E_ACCESSDENIED); }, E_FAIL, S_OK,
       false},
      {"the server refuses the store", [] { vnclient::sim::InjectFailure(Operation::kCreate, Failure::Status(-1)); },
       kConverted, E_FAIL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ResetMessageImport();
    vnclient::sim::ClearStoreRecords();
    vnclient::sim::ClearFailures();
    // Planned after the three resets above, so that each case meets its own failure and none from
    // the case before.
    c.plan();
    MessageRef mail{NewInternetMail(true)};
    MessageUploader* uploader = UploaderOf(mail.p);
    ASSERT_NE(uploader, nullptr);
    ASSERT_EQ(uploader->ConvertInternetMail(nullptr), c.converted);
    // Converted, the file waits for the store; the local entry stays until it is stored.
    EXPECT_EQ(FileExists(filePath_.c_str()) != 0, c.converted == kConverted);
    // The stale flag is how the local entry is dropped. It must not be set yet, whatever the
    // conversion answered, since nothing has been stored.
    EXPECT_EQ(mail.p->GetStateFlags() & kMsgStaleCacheObject, 0u);
    // Any other answer ends the upload here. That includes kConvertedDone, where the import
    // finished the work itself and no store follows.
    if (c.converted == kConverted) {
      EXPECT_EQ(uploader->CommitNewItem(), c.committed);
    }
    EXPECT_FALSE(FileExists(filePath_.c_str()));
    // A refused store removes the mail file like a successful one, but leaves the flag clear, so
    // the user's local copy is kept.
    EXPECT_EQ((mail.p->GetStateFlags() & kMsgStaleCacheObject) != 0, c.stored);
  }
}

TEST_F(InternetMailConversionTest, AMailFileOfAnotherConversionIsNeitherUsedNorOverwrittenNorDeleted) {
  // Occupies the first name, so the conversion has to move on to the second one.
  ASSERT_TRUE(WriteWholeFile(filePath_.c_str(), "held by another conversion"));
  MessageRef mail{NewInternetMail(true)};
  ASSERT_EQ(Save(mail.p), S_OK);
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  // Had the conversion read the file already there, the foreign text would have been stored
  // instead of the mail.
  EXPECT_EQ(stores[0].content, kDroppedMail);
  EXPECT_FALSE(FileExists(secondPath_.c_str()));
  EXPECT_EQ(ReadWholeFile(filePath_.c_str()), "held by another conversion");
}

// Uses the told size to reach the limit: a stream claiming kMaxMailFileBytes is written although
// it holds only the short text, and one claiming a single byte more is refused with the same text.
TEST_F(InternetMailConversionTest, MailDataBeyondTheLargestMailFileFailsWithNothingLeftOnDisk) {
  struct Case {
    const char* what;
    ULONGLONG told;
    bool readFails;
    HRESULT written;
  } cases[] = {
      {"at the bound", kMaxMailFileBytes, false, S_OK},
      {"one byte beyond", kMaxMailFileBytes + 1, false, E_FAIL},
      {"unreadable", kDroppedMail.size(), true, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TellingStream data(kDroppedMail, c.told, c.readFails);
    std::u16string path;
    ASSERT_EQ(WriteMailFile(&data, &path), c.written);
    if (c.written != S_OK) {
      // A failed write hands back no path, so the caller has no file to delete.
      EXPECT_TRUE(path.empty());
      EXPECT_FALSE(FileExists(filePath_.c_str()));
      continue;
    }
    EXPECT_EQ(path, filePath_);
    EXPECT_EQ(ReadWholeFile(path.c_str()), kDroppedMail);
    // After a success the file belongs to the caller. Left here, it would make the next case's
    // check for a missing file fail.
    DeleteFileW(path.c_str());
  }
}

}  // namespace
}  // namespace vntest

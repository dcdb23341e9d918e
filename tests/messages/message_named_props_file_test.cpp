// A named property Outlook writes into an appointment of a server calendar while the local
// cache lives in files: saved, released and logged off, then read again after a new logon of
// the same process and by another process of the user on the same cache folders; and the
// appointment's body written and saved, read again after a new logon.
//
// The cache's memory mode cannot be switched off from outside the library, so the scenario
// runs here, with the library linked in; the other process is this test program again, run
// with the filter of the same test and the shared folder in kSharedFolderVariable, which make
// it only read.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "state/global_options.h"
#include "tests/common/public_string_names.h"
#include "tests/store/msg_store_fixture.h"
#include "win32/kernel/path_names.h"

namespace vntest {
namespace {

using Bytes = std::vector<BYTE>;

// Set in the reading process only: the host folder holding the writer's locations.
constexpr const char* kSharedFolderVariable = "VN_NAMED_PROPS_SHARED_FOLDER";
constexpr const char* kSavingTest =
    "MessageNamedPropsFileTest.ANamedPropertySavedInFileModeIsReadAfterANewLogonAndByAnotherProcess";
constexpr DWORD kReaderWaitMs = 120000;

const std::vector<std::u16string> kTeamCalendar = {u"Projects (Vantorial Workspace)",
                                                   u"Team calendar (Vantorial Calendar)"};
constexpr const char16_t* kBudgetReview = u"Budget review";
constexpr const char16_t* kFieldName = u"Review state";
constexpr const char16_t* kFieldValue = u"approved by legal";

LPENTRYID AsEntryId(const Bytes& id) { return reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())); }

Bytes BinaryOf(const SPropValue& value) { return Bytes(value.Value.bin.lpb, value.Value.bin.lpb + value.Value.bin.cb); }

class MessageNamedPropsFileTest : public MsgStoreTest {
 protected:
  void SetUp() override {
    MsgStoreTest::SetUp();
    if (const char* shared = std::getenv(kSharedFolderVariable)) {
      ASSERT_TRUE(vncache::StageLocations(shared));
    }
    // File mode, with server calendars shown as Outlook's machine option has them; the cache
    // files take the storage options the library chooses when it loads.
    ChooseStorageOptions(GetVersion());
    UpdateOptions([](VNOptionSet& options) {
      options.OptionWord3 &= ~kOptions3MemoryCache;
      options.OptionWord3 |= kOptions3ExtendClassScope;
    });
  }
  void TearDown() override {
    Close();
    LogOff(logged_);
    MsgStoreTest::TearDown();
    ResetGlobalOptions();
  }
  void Close() {
    if (table_) table_->Release();
    if (folder_) folder_->Release();
    table_ = nullptr;
    folder_ = nullptr;
  }
  IMAPIFolder* OpenFolder(const Bytes& id) {
    ULONG type = 0;
    IMAPIFolder* folder = nullptr;
    EXPECT_EQ(logged_.store->OpenEntry(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, MAPI_BEST_ACCESS, &type,
                                       reinterpret_cast<LPUNKNOWN*>(&folder)),
              S_OK);
    return folder;
  }
  // The entry identifier of the row whose column `match` has the text, with the identifier
  // in column 0; empty when none.
  static Bytes RowWith(IMAPITable* table, ULONG match, const std::u16string& text) {
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, match}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    Bytes id;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      if (values[0].ulPropTag == PR_ENTRYID && values[1].ulPropTag == match && values[1].Value.lpszW == text)
        id = BinaryOf(values[0]);
    }
    FreeProws(rows);
    return id;
  }
  // The appointment's entry identifier, found as Outlook finds it: down the folders by display
  // name, then in the calendar's contents table, which stays open with its folder.
  Bytes EventId() {
    LPSPropValue subtree = nullptr;
    EXPECT_EQ(HrGetOneProp(logged_.store, PR_IPM_SUBTREE_ENTRYID, &subtree), S_OK);
    if (!subtree) return {};
    Close();
    folder_ = OpenFolder(BinaryOf(*subtree));
    MAPIFreeBuffer(subtree);
    for (const std::u16string& name : kTeamCalendar) {
      if (!folder_) return {};
      IMAPITable* children = nullptr;
      EXPECT_EQ(folder_->GetHierarchyTable(0, &children), S_OK);
      if (!children) return {};
      const Bytes child = RowWith(children, PR_DISPLAY_NAME_W, name);
      children->Release();
      EXPECT_FALSE(child.empty()) << "no folder named so";
      if (child.empty()) return {};
      Close();
      folder_ = OpenFolder(child);
    }
    if (!folder_) return {};
    EXPECT_EQ(folder_->GetContentsTable(MAPI_UNICODE, &table_), S_OK);
    return table_ ? RowWith(table_, PR_SUBJECT_W, kBudgetReview) : Bytes{};
  }
  IMessage* OpenMessage(const Bytes& id, ULONG flags) {
    ULONG type = 0;
    IMessage* message = nullptr;
    EXPECT_EQ(logged_.store->OpenEntry(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, flags, &type,
                                       reinterpret_cast<LPUNKNOWN*>(&message)),
              S_OK);
    EXPECT_EQ(type, ULONG{MAPI_MESSAGE});
    return message;
  }
  static ULONG FieldTag(IMAPIProp* object, ULONG flags) { return PublicStringTag(object, kFieldName, flags); }
  // The appointment after a logon, opened through the store as Outlook finds it.
  IMessage* LogonAndOpenEvent(ULONG flags) {
    Logon(logged_);
    EXPECT_EQ(logged_.result, S_OK);
    if (logged_.result != S_OK) return nullptr;
    const Bytes id = EventId();
    EXPECT_FALSE(id.empty());
    return id.empty() ? nullptr : OpenMessage(id, flags);
  }
  // A new logon reads the field by its name from the appointment.
  void ExpectFieldAfterLogon() {
    IMessage* message = LogonAndOpenEvent(MAPI_BEST_ACCESS);
    ASSERT_NE(message, nullptr);
    const ULONG tag = FieldTag(message, 0);
    EXPECT_NE(tag, 0u) << "the name is mapped in the cache";
    if (tag != 0) {
      EXPECT_EQ(TextOf(message, tag), kFieldValue);
    }
    EXPECT_EQ(TextOf(message, PR_SUBJECT_W), kBudgetReview);
    message->Release();
    Close();
    LogOff(logged_);
  }

  Logged logged_;
  IMAPIFolder* folder_ = nullptr;
  IMAPITable* table_ = nullptr;
};

// This test program again, on the writer's folders, running only the reading test; its exit
// code (0 when the test passed).
DWORD RunReaderProcess(const std::string& sharedFolder) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return ~DWORD{0};
  const std::string program(self, static_cast<size_t>(length));
  const std::string filter = std::string("--gtest_filter=") + kSavingTest;
  std::u16string line = u"\"" + vnp::HostToWindowsPath(program) + u"\" " + std::u16string(filter.begin(), filter.end());
  setenv(kSharedFolderVariable, sharedFolder.c_str(), 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  unsetenv(kSharedFolderVariable);
  if (!started) return ~DWORD{0};
  DWORD exitCode = ~DWORD{0};
  if (WaitForSingleObject(info.hProcess, kReaderWaitMs) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &exitCode);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return exitCode;
}

TEST_F(MessageNamedPropsFileTest, ANamedPropertySavedInFileModeIsReadAfterANewLogonAndByAnotherProcess) {
  if (std::getenv(kSharedFolderVariable) != nullptr) {  // the other process: it only reads
    ExpectFieldAfterLogon();
    return;
  }
  {
    IMessage* message = LogonAndOpenEvent(MAPI_MODIFY);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(FieldTag(message, 0), 0u) << "the name is not mapped before it is created";
    const ULONG tag = FieldTag(message, MAPI_CREATE);
    EXPECT_GE(PROP_ID(tag), 0x8000u);
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<LPWSTR>(kFieldValue);
    EXPECT_EQ(message->SetProps(1, &value, nullptr), S_OK);
    EXPECT_EQ(message->SaveChanges(0), S_OK);
    message->Release();
  }
  Close();
  LogOff(logged_);

  ExpectFieldAfterLogon();
  EXPECT_EQ(RunReaderProcess(scratch_.host()), 0u) << "the other process's test output is above";
}

// The appointment's body written and saved in file mode: the saved body is the body of the
// appointment opened again, read-only, after a new logon; the server keeps it too.
TEST_F(MessageNamedPropsFileTest, ASavedAppointmentBodyIsReadAfterANewLogon) {
  constexpr const char16_t* kAgenda = u"Agenda: the budget, then the cleaning contract";
  {
    IMessage* message = LogonAndOpenEvent(MAPI_MODIFY);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(TextOf(message, PR_BODY_W), u"Q1 figures against the 2024 budget; bring the cleaning contract numbers.");
    SPropValue value{};
    value.ulPropTag = PR_BODY_W;
    value.Value.lpszW = const_cast<LPWSTR>(kAgenda);
    EXPECT_EQ(message->SetProps(1, &value, nullptr), S_OK);
    EXPECT_EQ(TextOf(message, PR_BODY_W), kAgenda);
    EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(TextOf(message, PR_BODY_W), kAgenda);
    message->Release();
  }
  Close();
  LogOff(logged_);
  IMessage* reopened = LogonAndOpenEvent(0);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(TextOf(reopened, PR_BODY_W), kAgenda);
  reopened->Release();
}

// The same field written in memory mode while no contents table holds the calendar open: the
// message's writes go to the stored directory of messages, and every read and later write of
// the open message goes to that same directory until the changes are saved.
class MessageNamedPropsMemoryTest : public MessageNamedPropsFileTest {
 protected:
  void SetUp() override {
    MessageNamedPropsFileTest::SetUp();
    UpdateOptions([](VNOptionSet& options) { options.OptionWord3 |= kOptions3MemoryCache; });
  }
};

TEST_F(MessageNamedPropsMemoryTest, WritesWithNoTableOpenAreReadBackAndWrittenAgain) {
  IMessage* message = LogonAndOpenEvent(MAPI_MODIFY);
  ASSERT_NE(message, nullptr);
  Close();  // the calendar and its contents table let go: no child cache holds the directory
  const ULONG tag = FieldTag(message, MAPI_CREATE);
  ASSERT_NE(tag, 0u);
  for (const char16_t* text : {u"draft", kFieldValue}) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<LPWSTR>(text);
    EXPECT_EQ(message->SetProps(1, &value, nullptr), S_OK);
    EXPECT_EQ(TextOf(message, tag), text);
  }
  EXPECT_EQ(message->SaveChanges(0), S_OK);
  EXPECT_EQ(TextOf(message, tag), kFieldValue);
  message->Release();
}

}  // namespace
}  // namespace vntest

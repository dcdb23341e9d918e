// The folder-record channel as the add-in sees it through the exports: opened at load from
// Outlook 14 on, time-limited to 120 seconds until the add-in registers, records handed out
// one at a time in the order they were made, and posted to the add-in's window by number.
#include <gtest/gtest.h>

#include "tests/common/hex_text.h"

#include <string>
#include <thread>

#include "platform/host_configuration.h"
#include "platform/ole.h"
#include "platform/testing/clock.h"
#include "platform/win32.h"
#include "provider/exported_functions.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "support/support_core.h"

namespace {

constexpr ULONG kRegisteredMessage = 0x8123;

struct EntryIds {
  std::basic_string<BYTE> store;
  std::basic_string<BYTE> folder;
};

EntryIds Ids(BYTE mark) {
  return {std::basic_string<BYTE>(4, mark), std::basic_string<BYTE>(152, static_cast<BYTE>(mark + 1))};
}

HRESULT Record(const EntryIds& ids) {
  SBinary store{static_cast<ULONG>(ids.store.size()), const_cast<BYTE*>(ids.store.data())};
  SBinary folder{static_cast<ULONG>(ids.folder.size()), const_cast<BYTE*>(ids.folder.data())};
  return AddPostedItemRecord(store, folder);
}

// Takes the next record through the export; the folder and store texts, or the code.
LONG Take(LONG sequence, std::u16string* folder, std::u16string* store) {
  BSTR folderHex = nullptr;
  BSTR storeHex = nullptr;
  const LONG code = vncms::GetEntryIdFromVNHandle(nullptr, sequence, &folderHex, &storeHex);
  if (folder) *folder = folderHex ? folderHex : u"";
  if (store) *store = storeHex ? storeHex : u"";
  SysFreeString(folderHex);
  SysFreeString(storeHex);
  return code;
}

void SetCurVer(const char16_t* text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Outlook.Application\\CurVer", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

class FolderRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    GetSupportCore().ResetSettings();
    ResetGlobalOptions();
    DeleteFolderRecords();
  }
  void TearDown() override {
    DeleteFolderRecords();
    ResetGlobalOptions();
    vnhost::UseDataFolder(nullptr);
  }
  // Loads the options as an Outlook of that major version would have them.
  void LoadWithOutlook(const char16_t* curVer) {
    SetCurVer(curVer);
    LoadGlobalOptions();
  }
};

TEST_F(FolderRecordTest, ClosedChannelRefusesRecords) {
  LoadWithOutlook(u"Outlook.Application.12");
  EXPECT_EQ(Record(Ids(1)), E_NOTIMPL);
  EXPECT_EQ(vncms::SetCheckinControlParams(0x20000, 0, reinterpret_cast<IUnknown*>(0x1234)), 0);
  EXPECT_EQ(GlobalOptions.FolderRecordWindow.load(), nullptr) << "the registration changes nothing before Outlook 14";
  EXPECT_EQ(GlobalOptions.FolderRecordState.load(), 0u);
  EXPECT_EQ(Take(0, nullptr, nullptr), vncms::kExportNoRecord);
}

TEST_F(FolderRecordTest, RecordsAreHandedOutOnceInTheOrderMade) {
  LoadWithOutlook(u"Outlook.Application.16");
  EXPECT_EQ(Record(Ids(0x10)), 1);  // no message registered: nothing posted
  EXPECT_EQ(Record(Ids(0x20)), 1);
  EXPECT_EQ(Record(Ids(0x30)), 1);
  BYTE storeBytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(AddPostedItemRecord(SBinary{4, storeBytes}, SBinary{}), E_INVALIDARG);

  std::u16string folder;
  std::u16string storeText;
  BSTR unused = nullptr;
  EXPECT_EQ(vncms::GetEntryIdFromVNHandle(reinterpret_cast<void*>(1), 0, &unused, &unused), vncms::kExportNotImplemented);
  // By number: the second record; then sequence 0 takes the first remaining ones in order.
  ASSERT_EQ(Take(2, &folder, &storeText), 0);
  EXPECT_EQ(folder, vntest::UpperHex(Ids(0x20).folder));
  EXPECT_EQ(storeText, vntest::UpperHex(Ids(0x20).store));
  EXPECT_EQ(Take(2, nullptr, nullptr), vncms::kExportNoRecord);
  ASSERT_EQ(Take(0, &folder, nullptr), 0);
  EXPECT_EQ(folder, vntest::UpperHex(Ids(0x10).folder));
  ASSERT_EQ(Take(0, &folder, nullptr), 0);
  EXPECT_EQ(folder, vntest::UpperHex(Ids(0x30).folder));
  EXPECT_EQ(Take(0, nullptr, nullptr), vncms::kExportNoRecord);
}

// Without the add-in's registration records are kept for the first 120 seconds only; the
// first record after that closes the channel and drops what is pending.
TEST_F(FolderRecordTest, UnregisteredChannelClosesAfter120Seconds) {
  vnp::testing::ScopedTickClock clock(5000);
  LoadWithOutlook(u"Outlook.Application.14");
  ASSERT_EQ(GlobalOptions.FolderRecordState.load(), 0x31u);
  EXPECT_EQ(Record(Ids(1)), 1);
  vnp::testing::AdvanceTickClock(120000);
  EXPECT_EQ(Record(Ids(2)), 1) << "120 s exactly is still inside the window";
  vnp::testing::AdvanceTickClock(1);
  EXPECT_EQ(Record(Ids(3)), E_NOTIMPL);
  EXPECT_EQ(GlobalOptions.FolderRecordState.load(), 0x1u);
  EXPECT_EQ(Take(0, nullptr, nullptr), vncms::kExportNoRecord);
  EXPECT_EQ(Record(Ids(4)), E_NOTIMPL);

  // The add-in's registration reopens the channel without a time limit.
  HWND window = CreateWindowExW(0, u"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(vncms::SetCheckinControlParams(0x20000, 0, reinterpret_cast<IUnknown*>(window)), 1);
  EXPECT_EQ(GlobalOptions.FolderRecordState.load(), 0x11u);
  vnp::testing::AdvanceTickClock(1000000);
  EXPECT_EQ(Record(Ids(5)), 1);
  EXPECT_EQ(Take(0, nullptr, nullptr), 0);
  // A registration without a window stops the records.
  EXPECT_EQ(vncms::SetCheckinControlParams(0x20000, 0, nullptr), 1);
  EXPECT_EQ(GlobalOptions.FolderRecordState.load(), 0x1u);
  EXPECT_EQ(Record(Ids(6)), E_NOTIMPL);
  DestroyWindow(window);
}

// A registered message carries the record's number in both parameters, never an address:
// the record may be taken or purged before the message is read.
TEST_F(FolderRecordTest, PostedMessagesCarryTheSequenceNumberOnly) {
  LoadWithOutlook(u"Outlook.Application.15");
  HWND window = CreateWindowExW(0, u"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(vncms::SetCheckinControlParams(0x20000, kRegisteredMessage, reinterpret_cast<IUnknown*>(window)), 1);
  ASSERT_EQ(Record(Ids(1)), S_OK);
  ASSERT_EQ(Record(Ids(2)), S_OK);
  for (WPARAM expected : {WPARAM{1}, WPARAM{2}}) {
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, window, kRegisteredMessage, kRegisteredMessage, PM_REMOVE));
    EXPECT_EQ(msg.wParam, expected);
    EXPECT_EQ(msg.lParam, static_cast<LPARAM>(expected));
    std::u16string folder;
    ASSERT_EQ(Take(static_cast<LONG>(msg.lParam), &folder, nullptr), 0);
    EXPECT_EQ(folder, vntest::UpperHex(Ids(static_cast<BYTE>(expected)).folder));
  }
  // A window that is gone is not posted to; the record stays for polling.
  DestroyWindow(window);
  EXPECT_EQ(Record(Ids(3)), 1);
  EXPECT_EQ(Take(0, nullptr, nullptr), 0);
}

}  // namespace

// The library entry: process attach and detach, the class object the library does not
// serve, and the self-registration of its tray event handler class.
#include <gtest/gtest.h>

#include <string>

#include "platform/host_configuration.h"
#include "platform/ole.h"
#include "platform/win32.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "provider/library_entry.h"
#include "support/core_link.h"
#include "support/support_core.h"
#include "tests/upload/queued_items.h"
#include "upload/messages_in_queue.h"

namespace {

const std::u16string kClassKey = u"CLSID\\{FE7B933D-D216-4D77-A3FB-2922BF4086F3}";

// The default value (or the named value) of an HKEY_CLASSES_ROOT key; "<missing>" when absent.
std::u16string ReadClassesValue(const std::u16string& path, const WCHAR* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<missing>";
  WCHAR text[512] = {};
  // One character is held back, so the zero-filled buffer stays terminated even if the stored text
  // has no null. Text beyond 511 characters makes the query fail and reads as "<missing>".
  DWORD size = sizeof(text) - sizeof(WCHAR);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  // A value of another type than REG_SZ also counts as missing.
  return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(text) : u"<missing>";
}

class LibraryEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    GetSupportCore().ResetSettings();
    ResetGlobalOptions();
  }
  // Attach and detach change process-wide state, so the options and the resource module are put
  // back for the tests that follow.
  void TearDown() override {
    ResetGlobalOptions();
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    vnhost::UseDataFolder(nullptr);
  }
};

TEST_F(LibraryEntryTest, AttachReadsTheOptionsAndArmsTheQueueDetachStopsIt) {
  // Written before the attach, because the attach derives OutlookVersion from this text: the
  // trailing 15 is 0xF and lands in the high word, giving 0x000F0000.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Outlook.Application\\CurVer", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  static constexpr WCHAR kCurVer[] = u"Outlook.Application.15";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kCurVer), sizeof(kCurVer));
  RegCloseKey(key);

  MessagesInQueue& queue = GetUploadQueue();
  // The queue is shared by the whole process, so the test compares against the count found here
  // instead of expecting 1.
  const LONG starts = queue.GetStartCount();
  HINSTANCE self = GetModuleHandleW(nullptr);
  LibraryProcessAttach(self);
  EXPECT_EQ(queue.GetStartCount(), starts + 1);
  EXPECT_EQ(VnsupGetResourceModule(), self);
  EXPECT_NE(GetSupportCore().GetLock(), nullptr);
  EXPECT_STREQ(GetSupportCore().GetKind(), "USERLIB");
  EXPECT_STREQ(GetSupportCore().GetModuleName(), "VNCMS");
  EXPECT_EQ(std::strlen(GetSupportCore().GetBuildDate()), 11u);  // "Mmm dd yyyy"
  std::shared_ptr<const VNOptionSet> options = CurrentOptions();
  EXPECT_EQ(options->OptionWord2, 0x1C1142C4u);
  EXPECT_EQ(options->OptionWord3, 0x08270000u);
  EXPECT_EQ(options->OptionWord4, 0u);
  EXPECT_EQ(options->OutlookVersion, 0x000F0000u);
  EXPECT_EQ(GlobalOptions.FolderRecordState.load(), 0x31u);

  // Gives the detach something to undo. Without a queued item and a set control bit, the checks
  // for zero below would pass even if it did nothing.
  ASSERT_EQ(queue.Add(vntest::NewQueuedUpload(kQueuedCreate)), S_OK);
  SetCheckinControlBits(0x400000);
  LibraryProcessDetach();
  EXPECT_EQ(queue.PendingCount(), 0u) << "pending uploads are dropped at detach";
  EXPECT_EQ(GlobalOptions.CheckinControl.load() & 0x400000u, 0u);
  // The lock seen after the attach is gone again, so code that needs it must run between attach
  // and detach.
  EXPECT_EQ(GetSupportCore().GetLock(), nullptr);
}

TEST_F(LibraryEntryTest, NoClassObjectIsServed) {
  // A non-null start value shows that the call itself clears the output on failure.
  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(LibraryGetClassObject(CLSID_SysTrayEventHandler, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // A null output pointer gets its own error, even for a class that would otherwise be answered
  // with CLASS_E_CLASSNOTAVAILABLE.
  EXPECT_EQ(LibraryGetClassObject(CLSID_SysTrayEventHandler, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(LibraryEntryTest, CanUnloadOnlyWithoutLiveObjectsOrLocks) {
  // The count is shared by the process; an object leaked by an earlier test is caught here and not
  // mistaken for a wrong S_FALSE below.
  ASSERT_EQ(GetSupportCore().GetObjectCount(), 0);
  EXPECT_EQ(LibraryCanUnloadNow(), S_OK);
  GetSupportCore().IncrementLockCount();
  EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE);
  GetSupportCore().DecrementLockCount();
  // With the lock count back down, a single live object must be enough to keep the library loaded.
  VnsupIncrementObjectCount();
  EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE);
  VnsupDecrementObjectCount();
}

TEST_F(LibraryEntryTest, RegistrationWritesTheTrayClassAndItsProgIds) {
  HMODULE self = GetModuleHandleW(nullptr);
  // The module's own path is needed because registration stores it twice: plain under
  // InProcServer32, and with ",0" appended as the icon location.
  WCHAR path[1024] = {};
  ASSERT_GT(GetModuleFileNameW(self, path, 1024), 0u);
  ASSERT_EQ(LibraryRegisterServer(self), S_OK);
  struct Case {
    std::u16string key;
    const WCHAR* name;
    std::u16string value;
  };
  const std::u16string classId = u"{FE7B933D-D216-4D77-A3FB-2922BF4086F3}";
  // A null name reads the default value of the key. The two ProgIDs both lead to the class, and
  // CurVer links the version-independent one to the one ending in ".6".
  for (const Case& c : {Case{kClassKey, nullptr, u"Vantorial Zadazor Arovav System Tray Event Handler"},
                        Case{kClassKey + u"\\InProcServer32", nullptr, path},
                        Case{kClassKey + u"\\InProcServer32", u"ThreadingModel", u"Free"},
                        Case{kClassKey + u"\\DefaultIcon", nullptr, std::u16string(path) + u",0"},
                        Case{u"VNMessageTransport.SysTrayEventHandler\\CLSID", nullptr, classId},
                        Case{u"VNMessageTransport.SysTrayEventHandler\\CurVer", nullptr,
                             u"VNMessageTransport.SysTrayEventHandler.6"},
                        Case{u"VNMessageTransport.SysTrayEventHandler.6\\CLSID", nullptr, classId},
                        Case{kClassKey + u"\\VersionIndependentProgID", nullptr, u"VNMessageTransport.SysTrayEventHandler"},
                        Case{kClassKey + u"\\ProgId", nullptr, u"VNMessageTransport.SysTrayEventHandler.6"},
                        Case{kClassKey + u"\\Version", nullptr, u"6.0"}}) {
    EXPECT_EQ(ReadClassesValue(c.key, c.name), c.value) << std::string(c.key.begin(), c.key.end());
  }
  EXPECT_EQ(ReadClassesValue(kClassKey + u"\\TypeLib"), u"<missing>");
  // The ProgID leads to the class.
  CLSID found{};
  // COM resolves the name through the CLSID sub-key just checked, so this proves the entries work
  // together and not just that their texts match.
  ASSERT_EQ(CLSIDFromProgID(u"VNMessageTransport.SysTrayEventHandler", &found), S_OK);
  EXPECT_TRUE(IsEqualGUID(found, CLSID_SysTrayEventHandler));

  EXPECT_EQ(LibraryUnregisterServer(), S_OK);
  EXPECT_EQ(ReadClassesValue(kClassKey), u"<missing>");
  EXPECT_EQ(ReadClassesValue(u"VNMessageTransport.SysTrayEventHandler\\CLSID"), u"<missing>");
  EXPECT_EQ(ReadClassesValue(u"VNMessageTransport.SysTrayEventHandler.6\\CLSID"), u"<missing>");
}

// The last write time of a key under HKEY_CLASSES_ROOT (0 when it cannot be read).
uint64_t KeyWriteTime(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  FILETIME written{};
  const LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, &written);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return 0;
  // Joins the two halves into one number so that times can be compared directly; the high half
  // must be widened before the shift or its bits would be lost.
  return (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

TEST_F(LibraryEntryTest, RegistrationWritesItsKeysInTheDocumentedOrder) {
  ASSERT_EQ(LibraryRegisterServer(GetModuleHandleW(nullptr)), S_OK);
  // The keys that get no later sub-key, in the order registration writes them.
  const std::u16string order[] = {kClassKey + u"\\InProcServer32",
                                  kClassKey + u"\\DefaultIcon",
                                  u"VNMessageTransport.SysTrayEventHandler\\CLSID",
                                  u"VNMessageTransport.SysTrayEventHandler\\CurVer",
                                  u"VNMessageTransport.SysTrayEventHandler.6\\CLSID",
                                  kClassKey + u"\\VersionIndependentProgID",
                                  kClassKey + u"\\ProgId",
                                  kClassKey + u"\\Version"};
  uint64_t previous = 0;
  for (const auto& path : order) {
    const uint64_t written = KeyWriteTime(path);
    ASSERT_NE(written, 0u) << std::string(path.begin(), path.end());
    // Equal times are accepted, since two keys can be written within one tick of the clock.
    EXPECT_GE(written, previous) << std::string(path.begin(), path.end()) << " was written before the key listed above it";
    previous = written;
  }
  // Guards the loop against passing emptily: if all times were equal, the order would not have
  // been tested at all.
  EXPECT_LT(KeyWriteTime(order[0]), previous);
  EXPECT_EQ(LibraryUnregisterServer(), S_OK);
}

TEST_F(LibraryEntryTest, UnregistrationOnACleanMachineReportsTheLastMissingKey) {
  // Nothing was registered, so the removal finds no keys and must hand the Win32 error back as a
  // failing HRESULT, not as success.
  EXPECT_EQ(LibraryUnregisterServer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace

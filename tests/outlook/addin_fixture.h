// What the add-in host tests share: the test add-in (addin/) registered by its own
// DllRegisterServer, named in Outlook's per-user add-in key, and its record read back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "addin/test_addin_ids.h"
#include "platform/ole.h"

namespace addintest {

constexpr char16_t kUserAddinsKey[] = u"Software\\Microsoft\\Office\\Outlook\\Addins";

// Loads the library just for this one call and returns the export's own result. E_FAIL also stands
// for a library that can't be loaded or an export that isn't there.
inline HRESULT CallServerExport(const char* name) {
  HMODULE library = LoadLibraryW(kTestAddinLibrary);
  if (library == nullptr) return E_FAIL;
  auto function = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
  const HRESULT hr = function != nullptr ? function() : E_FAIL;
  FreeLibrary(library);
  return hr;
}

// Creates the key when it is missing. A failed ASSERT leaves only this function, so the caller
// carries on after it.
inline void SetString(HKEY hive, const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

inline void NameAddin(HKEY hive, const char16_t* progId, DWORD loadBehavior, const char16_t* friendlyName) {
  const std::u16string path = std::u16string(kUserAddinsKey) + u"\\" + progId;
  SetString(hive, path, u"FriendlyName", friendlyName);
  SetString(hive, path, u"Description", u"Test add-in");
  HKEY key = nullptr;
  // Only opens the key, which the SetString calls above have created.
  ASSERT_EQ(RegOpenKeyExW(hive, path.c_str(), 0, KEY_WRITE, &key), ERROR_SUCCESS);
  RegSetValueExW(key, u"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&loadBehavior), sizeof(DWORD));
  RegCloseKey(key);
}

// A value that is missing or not a DWORD reads as 0.
inline DWORD LoadBehavior(HKEY hive, const char16_t* progId) {
  const std::u16string path = std::u16string(kUserAddinsKey) + u"\\" + progId;
  DWORD value = 0;
  DWORD size = sizeof(value);
  RegGetValueW(hive, path.c_str(), u"LoadBehavior", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

inline std::u16string ReadSetting(const char16_t* name) {
  WCHAR buffer[8192] = {};
  DWORD size = sizeof(buffer) - sizeof(WCHAR);
  if (RegGetValueW(HKEY_CURRENT_USER, kTestAddinKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return u"";
  }
  return buffer;
}

// Narrows the record so that tests can compare it with plain literals; characters outside ASCII
// turn into '?'.
inline std::string Events() {
  std::string narrow;
  for (char16_t c : ReadSetting(u"Events")) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

// GetModuleHandleW takes no reference, so asking does not itself keep the library loaded.
inline bool AddinLoaded() { return GetModuleHandleW(kTestAddinLibrary) != nullptr; }

// Registers the add-in as its installer would, and removes every trace at the end.
class AddinFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_OK is required: S_FALSE would mean that COM was already initialised on this thread, left
    // over from something else.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(CallServerExport("DllRegisterServer"), S_OK);
  }
  void TearDown() override {
    // Unused libraries go first, and COM stays initialised until the unregistration is done. Both
    // hives are cleared below because NameAddin can write to either.
    CoFreeUnusedLibraries();
    EXPECT_EQ(CallServerExport("DllUnregisterServer"), S_OK);
    SHDeleteKeyW(HKEY_CURRENT_USER, kUserAddinsKey);
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, kUserAddinsKey);
    SHDeleteKeyW(HKEY_CURRENT_USER, kTestAddinKey);
    CoUninitialize();
  }
};

}  // namespace addintest

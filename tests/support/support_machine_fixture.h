// A staged machine for the support core's tests: a fresh in-memory registry, a scratch
// host folder seen through its Windows path, and helpers that write registry values.
#pragma once

#include "platform/host_configuration.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/registry/registry.h"
#include "support/support_core.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vntest {

inline std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline void SetDwordValue(HKEY root, const std::u16string& path, const WCHAR* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Removes a value of a key of the current user, when there is one.
inline void DeleteValue(const std::u16string& path, const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

inline void SetStringValue(HKEY root, const std::u16string& path, const WCHAR* name, const std::u16string& text,
                           DWORD type = REG_SZ) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

inline const std::u16string kClientKey = u"Software\\Halvik\\Vantorial Client";

class SupportMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    std::string pattern = (std::filesystem::temp_directory_path() / "vnsup-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    ASSERT_NE(made, nullptr);
    host_ = made;
    windows_ = Wide(host_);
    for (WCHAR& c : windows_) {
      if (c == u'/') c = u'\\';
    }
  }
  void TearDown() override {
    GetSupportCore().ResetSettings();
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
    vnhost::UseDataFolder(nullptr);
  }

  // The scratch folder's Windows path, with a relative part when given.
  std::u16string Path(std::u16string_view relative = {}) const {
    return relative.empty() ? windows_ : windows_ + u"\\" + std::u16string(relative);
  }
  std::string HostPath(std::string_view relative) const { return host_ + "/" + std::string(relative); }

  // Locations Work, Cache, Logs under the scratch folder, read by the process-wide core.
  void StageLocations() {
    for (const char* name : {"Work", "Cache", "Logs", "Programs", "Data"}) {
      std::filesystem::create_directories(HostPath(name));
      SetStringValue(HKEY_CURRENT_USER, kClientKey + u"\\Location\\x64", Wide(name).c_str(), Path(Wide(name)));
    }
    VnsupCore& core = GetSupportCore();
    core.ResetSettings();
    ASSERT_EQ(core.Init(nullptr, "USERLIB", "VNCMS", __DATE__), 1);
  }

  std::string host_;
  std::u16string windows_;
};

}  // namespace vntest

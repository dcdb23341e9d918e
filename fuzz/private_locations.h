// The client's Work and Cache locations of a fuzz process: a private folder of the process,
// named in the registry and taken by the support core; removed when the process ends, with
// whatever the parsers wrote there.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/ole.h"
#include "support/support_core.h"
#include "win32/kernel/path_names.h"

namespace vnfuzz {

class PrivateLocations {
 public:
  explicit PrivateLocations(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    windows_ = vnp::HostToWindowsPath(folder_);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kLocationKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      std::abort();
    for (const WCHAR* name : {u"Programs", u"Data", u"Work", u"Cache"})
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(windows_.c_str()),
                     static_cast<DWORD>((windows_.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    if (!GetSupportCore().LoadLocations()) std::abort();
  }
  ~PrivateLocations() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PrivateLocations(const PrivateLocations&) = delete;
  PrivateLocations& operator=(const PrivateLocations&) = delete;

  // The folder: its host path and its Windows path.
  const std::string& HostFolder() const { return folder_; }
  const std::u16string& WindowsFolder() const { return windows_; }

 private:
  static constexpr const WCHAR* kLocationKey = u"Software\\Halvik\\Vantorial Client\\Location\\x64";
  std::string folder_;
  std::u16string windows_;
};

}  // namespace vnfuzz

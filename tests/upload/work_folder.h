// The installation's Work folder, which upload backups are written below: recorded in the
// client's locations when the run has none, read into the support core and made on disk with
// its parents.
#pragma once

#include <filesystem>
#include <string>

#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/path_names.h"
#include "platform/win32/kernel/threads.h"
#include "platform/win32/registry/registry.h"
#include "support/data_folders.h"
#include "support/support_core.h"

namespace vntest {

// The Work folder a test process made for itself, removed with its backups when the process ends.
struct ProcessWorkFolder {
  std::string host;
  ~ProcessWorkFolder() {
    std::error_code ignored;
    if (!host.empty()) std::filesystem::remove_all(host, ignored);
  }
};

// `chosen` (Windows form) replaces what is recorded; without it a run that has no Work folder
// gets one of its own process below the temporary folder.
inline void EnsureWorkFolder(const std::u16string& chosen = u"") {
  WCHAR work[kPathChars] = {};
  GetSupportCore().LoadLocations();
  GetSupportCore().GetWorkFolder(work);
  if (!work[0] || !chosen.empty()) {
    WCHAR temp[kPathChars] = {};
    GetTempPathW(kPathChars, temp);
    const std::string process = std::to_string(GetCurrentProcessId());
    const std::u16string folder =
        !chosen.empty() ? chosen : std::u16string(temp) + u"VnUploadWork-" + std::u16string(process.begin(), process.end());
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\Location\\x64", 0, nullptr, 0,
                        KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      RegSetValueExW(key, u"Work", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
      RegCloseKey(key);
    }
    GetSupportCore().LoadLocations();
    GetSupportCore().GetWorkFolder(work);
  }
  const std::u16string folder = work;
  for (size_t end = folder.find(u'\\', 3);; end = folder.find(u'\\', end + 1)) {
    CreateDirectoryW(folder.substr(0, end).c_str(), nullptr);
    if (end == std::u16string::npos) break;
  }
  static ProcessWorkFolder ownFolder;
  const std::string process = std::to_string(GetCurrentProcessId());
  vnp::HostPath host;
  if (ownFolder.host.empty() && folder.ends_with(u"VnUploadWork-" + std::u16string(process.begin(), process.end())) &&
      vnp::ResolveHostPath(folder.c_str(), &host) == ERROR_SUCCESS)
    ownFolder.host = host.path;
}

}  // namespace vntest

// The installation's Work folder, which upload backups are written below: recorded in the
// client's locations when the run has none, read into the support core and made on disk with
// its parents.
#pragma once

#include <string>

#include "platform/win32/kernel/files.h"
#include "platform/win32/registry/registry.h"
#include "support/data_folders.h"
#include "support/support_core.h"

namespace vntest {

inline void EnsureWorkFolder() {
  WCHAR work[kPathChars] = {};
  GetSupportCore().LoadLocations();
  GetSupportCore().GetWorkFolder(work);
  if (!work[0]) {
    WCHAR temp[kPathChars] = {};
    GetTempPathW(kPathChars, temp);
    const std::u16string folder = std::u16string(temp) + u"VnUploadWork";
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
}

}  // namespace vntest

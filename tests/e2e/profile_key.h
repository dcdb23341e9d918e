// The key the "VNCMS" service wrote for the profile ("MAPIProfile_..."): the name of the
// profile's section under "VNCXP", where the client's mail component finds it.
#pragma once

#include <string>

#include "platform/win32/registry/registry.h"
#include "tools/vnshell/machine_setup.h"

namespace e2etest {

// The first profile's key under the client's "VNCXP" section; empty when there is none.
inline std::string WrittenProfileKey() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, (std::u16string(vnshell::kClientKey) + u"\\VNCXP").c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return "";
  WCHAR name[64] = {};
  DWORD length = 64;
  const LSTATUS status = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  const std::u16string wide = status == ERROR_SUCCESS ? std::u16string(name) : std::u16string();
  return std::string(wide.begin(), wide.end());
}

}  // namespace e2etest

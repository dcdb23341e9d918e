// The desktop client's option that lists the extended container classes in Outlook.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host_configuration.h"
#include "runtime_fixture.h"
#include "tools/vnshell/machine_setup.h"

namespace e2etest {

// The machine's client set to list the extended classes (boards, calendars) of workspaces, in
// the data folder's registry, before the session starts.
inline void ListExtendedClasses(const std::string& dataFolder) {
  std::filesystem::create_directories(dataFolder);
  ASSERT_EQ(vnhost::UseDataFolder(dataFolder.c_str()), ERROR_SUCCESS);
  HKEY machine = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(vnshell::kClientKey) + u"\\OutlookClient\\Options").c_str(),
                            0, nullptr, 0, KEY_WRITE, nullptr, &machine, nullptr),
            ERROR_SUCCESS);
  const DWORD on = 1;
  RegSetValueExW(machine, u"ExtendClassScope", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  RegCloseKey(machine);
}

}  // namespace e2etest

// The client's install locations for Outlook: each read from its own value of the machine's
// "Location" key, an expandable text expanded, a missing value reported.
#include <gtest/gtest.h>

#include <string>

#include "platform/host_configuration.h"
#include "platform/win32.h"
#include "support/client_data_location.h"
#include "support/data_folders.h"

namespace {

// Writes one value under the key, making the key first if needed. The ASSERT here ends only this
// helper, so the test carries on after a failure.
void WriteLocation(const WCHAR* name, DWORD type, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClientLocationKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the closing zero: "\client\data" is 12 characters, so 13 units or 26
  // bytes are stored.
  RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

TEST(ClientLocations, ProgramsAndDataComeFromTheirOwnValuesExpanded) {
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  WCHAR buffer[kPathChars];
  // No value is written yet. The buffer starts uninitialised, so the zero checked next must come
  // from the failing call.
  EXPECT_EQ(GetClientProgramsLocation(buffer), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(buffer[0], 0);

  ASSERT_TRUE(SetEnvironmentVariableW(u"VN_CLIENT_ROOT", u"\\opt\\client"));
  WriteLocation(kClientProgramsLocationValue, REG_EXPAND_SZ, u"%VN_CLIENT_ROOT%\\Programs");
  WriteLocation(kClientDataLocationValue, REG_SZ, u"\\client\\data");
  EXPECT_EQ(GetClientProgramsLocation(buffer), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"\\opt\\client\\Programs");
  EXPECT_EQ(GetClientDataLocation(buffer), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"\\client\\data") << "the programs folder is not the data folder";
  // The registry key and the environment variable outlast the test body, so both are removed for
  // later tests.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientLocationKey);
  SetEnvironmentVariableW(u"VN_CLIENT_ROOT", nullptr);
}

}  // namespace

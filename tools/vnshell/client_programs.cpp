/*
 * Finds the running program's folder through /proc/self/exe and, when all companion tools lie
 * there, installs them below the data folder first and then names the installed folder in the
 * registry.
 */
#include "tools/vnshell/client_programs.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "platform/win32.h"
#include "support/client_data_location.h"
#include "tools/vnshell/machine_setup.h"
#include "vnclient/installation.h"

namespace vnshell {

std::string RunningProgramFolder() {
  char self[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return "";
  return std::filesystem::path(std::string(self, static_cast<size_t>(length))).parent_path().string();
}

bool InstallCompanionTools(const std::string& dataFolder, std::string* error) {
  const std::string built = RunningProgramFolder();
  std::error_code ignored;
  // All or nothing: one missing tool ends the function with success and nothing installed.
  for (const char* tool : vnclient::sim::kClientProgramFiles) {
    if (built.empty() || !std::filesystem::is_regular_file(std::filesystem::path(built) / tool, ignored)) return true;
  }
  std::string programs;
  if (!vnclient::sim::InstallClientPrograms(dataFolder + "/" + kClientProgramsFolder, built, &programs, error))
    return false;
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClientLocationKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                   nullptr);
  if (status == ERROR_SUCCESS) {
    const std::u16string path = WindowsPath(programs);
    // REG_SZ data is sized in bytes and with its terminating null: a path of 10 characters takes
    // (10 + 1) * 2 = 22.
    status = RegSetValueExW(key, kClientProgramsLocationValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                            static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    *error = "the client's programs folder cannot be named";
    return false;
  }
  return true;
}

}  // namespace vnshell

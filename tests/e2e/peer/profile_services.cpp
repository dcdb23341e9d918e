// What a profile of a data folder holds, for the tests that run vnshell as a program of its
// own: vnshell_profile_services <data folder> <profile> prints a line per service, its name,
// "configured" or "unconfigured" and the server id its section holds. Exit code 0 when the
// services could be listed, else the step that failed.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host_configuration.h"
#include "platform/mapi.h"
#include "tools/vnshell/machine_setup.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (vnhost::UseDataFolder(argv[1]) != ERROR_SUCCESS) return 3;
  if (MAPIInitialize(nullptr) != S_OK) return 4;
  const std::u16string profile = vnshell::WindowsPath(argv[2]);
  int result = 0;
  LPPROFADMIN profiles = nullptr;
  LPSERVICEADMIN admin = nullptr;
  std::vector<vnshell::ProfileService> services;
  if (MAPIAdminProfiles(0, &profiles) != S_OK) {
    result = 5;
  } else if (profiles->AdminServices(const_cast<LPWSTR>(profile.c_str()), nullptr, 0, 0, &admin) != S_OK) {
    result = 6;
  } else if (vnshell::ListProfileServices(admin, &services) != S_OK) {
    result = 7;
  }
  for (const vnshell::ProfileService& service : services)
    std::printf("%s %s %lu\n", std::string(service.name.begin(), service.name.end()).c_str(),
                service.configured ? "configured" : "unconfigured", static_cast<unsigned long>(service.serverId));
  if (admin != nullptr) admin->Release();
  if (profiles != nullptr) profiles->Release();
  MAPIUninitialize();
  return result;
}

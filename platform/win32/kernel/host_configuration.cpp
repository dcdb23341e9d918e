#include "platform/host_configuration.h"

#include "win32/registry/registry_store.h"
#include "win32/kernel/sysinfo_state.h"

namespace vnhost {

DWORD UseDataFolder(const char* hostFolder) {
  return vnp::RegistryStore::Instance().UseFolder(hostFolder != nullptr ? hostFolder : "");
}

void SetWindowsVersion(DWORD major, DWORD minor, DWORD build) { vnp::SetReportedWindowsVersion(major, minor, build); }

}  // namespace vnhost

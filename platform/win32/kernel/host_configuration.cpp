#include "platform/host_configuration.h"

#include <filesystem>
#include <mutex>

#include "win32/registry/registry_store.h"
#include "win32/kernel/path_names.h"
#include "win32/kernel/sysinfo_state.h"

namespace vnhost {
namespace {

std::mutex dataFolderMutex;
std::u16string dataFolder;  // Windows form; guarded by dataFolderMutex

}  // namespace

DWORD UseDataFolder(const char* hostFolder) {
  const std::string folder = hostFolder != nullptr ? hostFolder : "";
  const DWORD status = vnp::RegistryStore::Instance().UseFolder(folder);
  // A damaged database was set aside and a new one started there: the folder is in use.
  if (status == ERROR_SUCCESS || status == ERROR_REGISTRY_CORRUPT) {
    std::lock_guard<std::mutex> lock(dataFolderMutex);
    std::error_code failed;
    const std::filesystem::path absolute = folder.empty() ? std::filesystem::path() : std::filesystem::absolute(folder, failed);
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    dataFolder = folder.empty() || failed ? std::u16string() : vnp::HostToWindowsPath(normal);
  }
  return status;
}

std::u16string DataFolderPath() {
  std::lock_guard<std::mutex> lock(dataFolderMutex);
  return dataFolder;
}

void SetWindowsVersion(DWORD major, DWORD minor, DWORD build) { vnp::SetReportedWindowsVersion(major, minor, build); }

}  // namespace vnhost

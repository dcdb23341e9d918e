#include "win32/kernel/mapped_folders.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/host_configuration.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/registry/registry.h"
#include "win32/kernel/path_names.h"

namespace vnp {
namespace {

// Kept in the registry, so that every process on the data folder sees the same drives, under
// a volatile key: a mapping lasts while a session serves it and never outlives the machine's
// start, so it is never written to disk. (Older data folders kept them in a durable
// SYSTEM\MappedFolders, which nothing reads any more.)
constexpr const WCHAR* kSystemKey = u"SYSTEM";
constexpr const WCHAR* kMappedFoldersName = u"VolatileMappedFolders";
constexpr const WCHAR* kMappedFoldersKey = u"SYSTEM\\VolatileMappedFolders";
constexpr WCHAR kRootSeparator = u'\\';
constexpr WCHAR kFirstMappableDrive = u'D';
constexpr WCHAR kLastMappableDrive = u'Z';
// A mapped folder's path is at most this long (the host's PATH_MAX).
constexpr DWORD kMaxFolderChars = 4096;

bool IsPlainShareName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (WCHAR c : name) {
    if (c == u'\\' || c == u'/' || c == u':' || c < 0x20) return false;
  }
  return true;
}

// The key of the mappings, made volatile below a durable SYSTEM (made first: a SYSTEM made
// along with the volatile key would be volatile too, and refuse durable keys below it).
LSTATUS OpenMappedFoldersKey(HKEY* key) {
  HKEY system = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSystemKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_CREATE_SUB_KEY, nullptr, &system, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegCreateKeyExW(system, kMappedFoldersName, 0, nullptr, REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                           key, nullptr);
  RegCloseKey(system);
  return status;
}

DWORD WriteRootMapping(const std::u16string& root, const char* hostFolder) {
  HKEY key = nullptr;
  LSTATUS status = OpenMappedFoldersKey(&key);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  if (hostFolder == nullptr || *hostFolder == 0) {
    status = RegDeleteValueW(key, root.c_str());
    RegCloseKey(key);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(status);
  }
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(hostFolder, failed);
  struct stat info;
  if (failed || stat(absolute.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    RegCloseKey(key);
    return ERROR_PATH_NOT_FOUND;
  }
  std::string normal = absolute.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  const std::u16string folder = HostToWindowsPath(normal);
  status = RegSetValueExW(key, root.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                          static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return static_cast<DWORD>(status);
}

// The content servers of this process, by root in upper case.
struct ContentServers {
  std::mutex lock;
  std::map<std::u16string, std::shared_ptr<vnhost::MappedContentServer>> byRoot;
};
ContentServers& TheContentServers() {
  static ContentServers servers;
  return servers;
}

std::u16string RootKey(std::u16string_view root) {
  std::u16string key(root);
  for (WCHAR& c : key) {
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
  }
  return key;
}

}  // namespace

void PrepareMappedContent(std::u16string_view root, std::u16string_view rest) {
  std::shared_ptr<vnhost::MappedContentServer> server;
  {
    ContentServers& servers = TheContentServers();
    std::lock_guard<std::mutex> guard(servers.lock);
    if (servers.byRoot.empty()) return;
    auto found = servers.byRoot.find(RootKey(root));
    if (found == servers.byRoot.end()) return;
    server = found->second;
  }
  server->Prepare(rest);
}

size_t MappedRootLength(std::u16string_view full) {
  if (full.size() >= 2 && full[1] == u':') return 2;
  if (full.size() < 2 || full[0] != kRootSeparator || full[1] != kRootSeparator) return 0;
  const size_t server = full.find(kRootSeparator, 2);
  if (server == std::u16string_view::npos) return full.size();
  const size_t share = full.find(kRootSeparator, server + 1);
  return share == std::u16string_view::npos ? full.size() : share;
}

bool FindMappedRoot(std::u16string_view root, std::u16string* hostFolder) {
  const std::u16string name(root);
  std::u16string folder(kMaxFolderChars + 1, u'\0');
  DWORD size = static_cast<DWORD>(folder.size() * sizeof(WCHAR));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kMappedFoldersKey, name.c_str(), RRF_RT_REG_SZ, nullptr, folder.data(),
                   &size) != ERROR_SUCCESS) {
    return false;
  }
  folder.resize(size / sizeof(WCHAR));
  while (!folder.empty() && folder.back() == 0) folder.pop_back();
  // Only a full host path names a folder; anything else in the value maps nothing.
  if (folder.empty() || folder[0] != kRootSeparator || (folder.size() > 1 && folder[1] == kRootSeparator)) return false;
  while (folder.size() > 1 && folder.back() == kRootSeparator) folder.pop_back();
  *hostFolder = std::move(folder);
  return true;
}

}  // namespace vnp

namespace vnhost {

DWORD MapDriveFolder(WCHAR letter, const char* hostFolder) {
  const WCHAR upper = letter >= u'a' && letter <= u'z' ? static_cast<WCHAR>(letter - u'a' + u'A') : letter;
  if (upper < vnp::kFirstMappableDrive || upper > vnp::kLastMappableDrive) return ERROR_INVALID_PARAMETER;
  return vnp::WriteRootMapping(std::u16string{upper, u':'}, hostFolder);
}

DWORD MapShareFolder(std::u16string_view server, std::u16string_view share, const char* hostFolder) {
  if (!vnp::IsPlainShareName(server) || !vnp::IsPlainShareName(share)) return ERROR_INVALID_PARAMETER;
  std::u16string root = u"\\\\";
  root += server;
  root.push_back(vnp::kRootSeparator);
  root += share;
  return vnp::WriteRootMapping(root, hostFolder);
}

DWORD ServeMappedContent(std::u16string_view root, std::shared_ptr<MappedContentServer> server) {
  if (root.empty() || vnp::MappedRootLength(root) != root.size()) return ERROR_INVALID_PARAMETER;
  if (root.size() == 2) {
    const WCHAR upper = vnp::RootKey(root)[0];
    if (upper < vnp::kFirstMappableDrive || upper > vnp::kLastMappableDrive) return ERROR_INVALID_PARAMETER;
  }
  vnp::ContentServers& servers = vnp::TheContentServers();
  std::lock_guard<std::mutex> guard(servers.lock);
  if (server == nullptr) {
    servers.byRoot.erase(vnp::RootKey(root));
  } else {
    servers.byRoot[vnp::RootKey(root)] = std::move(server);
  }
  return ERROR_SUCCESS;
}

}  // namespace vnhost

#include "com/client_settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vnclient::com {
namespace {

constexpr const char* kStateVariable = "VN_CLIENT_SHARED_STATE";
constexpr const char* kRuntimeVariable = "XDG_RUNTIME_DIR";
constexpr const char* kHomeVariable = "HOME";
constexpr const char* kRuntimeFolderPrefix = "/vnclient-";
constexpr const char* kHomeFolderName = "/.vnclient";
constexpr size_t kPasswordBufferSize = 16384;
constexpr const char* kStateFileName = "client-settings";
constexpr uint32_t kStateMagic = 0x31534E56;  // "VNS1"

struct SharedState {
  uint32_t magic = kStateMagic;
  uint32_t optionFlags = 0;
  std::array<uint32_t, vnclient::kSettingCount> settings{};
};

// A real folder (not a link) of this user's that grants nobody else anything.
bool IsPrivateFolder(const std::string& folder) {
  struct stat info {};
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 077) == 0;
}

// The user's private folder, made when missing; refused when it is not a folder of this user only.
bool PrivateFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsPrivateFolder(folder);
}

std::string HomeFolder() {
  if (const char* home = std::getenv(kHomeVariable); home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(kPasswordBufferSize);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return std::string();
  return found->pw_dir;
}

// Where the settings live: the login's runtime folder when it is the user's alone, else a
// folder in the user's home. Never the shared temporary folder, where another user could
// make the name first.
std::string SettingsFolder() {
  const char* runtime = std::getenv(kRuntimeVariable);
  if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime))
    return std::string(runtime) + kRuntimeFolderPrefix + std::to_string(getuid());
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + kHomeFolderName;
}

class LockedFile {
 public:
  explicit LockedFile(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LockedFile() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

std::string ClientSettings::SharedStatePath() {
  if (const char* path = std::getenv(kStateVariable); path && *path) return path;
  const std::string folder = SettingsFolder();
  if (folder.empty() || !PrivateFolder(folder)) return std::string();
  return folder + "/" + kStateFileName;
}

ClientSettings::ClientSettings() : path_(SharedStatePath()) {}

template <class Change>
HRESULT ClientSettings::Access(Change change) {
  if (path_.empty()) return E_ACCESSDENIED;
  LockedFile file(path_);
  if (file.fd() < 0) return E_ACCESSDENIED;
  SharedState state;
  SharedState read;
  // A file that is short or not ours reads as the initial state.
  const bool held =
      pread(file.fd(), &read, sizeof read, 0) == static_cast<ssize_t>(sizeof read) && read.magic == kStateMagic;
  if (held) state = read;
  if (!change(state)) return S_OK;
  // Setting what the file holds already writes nothing.
  if (held && std::memcmp(&state, &read, sizeof state) == 0) return S_OK;
  if (pwrite(file.fd(), &state, sizeof state, 0) != static_cast<ssize_t>(sizeof state)) return E_FAIL;
  return S_OK;
}

HRESULT ClientSettings::GetOptionFlags(ULONG* flags) {
  if (!flags) return E_POINTER;
  return Access([&](SharedState& s) { return *flags = s.optionFlags, false; });
}

HRESULT ClientSettings::SetOptionFlags(ULONG flags) {
  return Access([&](SharedState& s) { return s.optionFlags = flags, true; });
}

HRESULT ClientSettings::GetSetting(ULONG number, ULONG* value) {
  if (!value) return E_POINTER;
  if (number >= vnclient::kSettingCount) return E_INVALIDARG;
  return Access([&](SharedState& s) { return *value = s.settings[number], false; });
}

HRESULT ClientSettings::SetSetting(ULONG number, ULONG value) {
  if (number >= vnclient::kSettingCount) return E_INVALIDARG;
  return Access([&](SharedState& s) { return s.settings[number] = value, true; });
}

HRESULT ClientSettings::ChangeOptionFlags(ULONG clear, ULONG set, ULONG* previous) {
  return Access([&](SharedState& s) {
    if (previous) *previous = s.optionFlags;
    s.optionFlags = (s.optionFlags & ~clear) | set;
    return true;
  });
}

}  // namespace vnclient::com

#include "win32/kernel/named_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/win32/kernel/errors.h"
#include "win32/kernel/private_folders.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

constexpr mode_t kObjectMode = 0600;
constexpr size_t kMaxEncodedName = 200;  // file names stay well under the host's 255 bytes
constexpr char kNamespaceLockName[] = "namespace.lock";
constexpr char16_t kLocalPrefix[] = u"Local\\";
constexpr char16_t kGlobalPrefix[] = u"Global\\";

const char* KindPrefix(NamedKind kind) {
  switch (kind) {
    case NamedKind::kMapping:
      return "mapping.";
    case NamedKind::kMutex:
      return "mutex.";
    case NamedKind::kEvent:
      return "event.";
  }
  return "";
}

// The user's runtime folder: under $XDG_RUNTIME_DIR when it is the user's private folder,
// else under /dev/shm (memory) or /tmp. Made with mode 0700; refused when it exists with
// another owner or wider permissions, or is a link.
DWORD RuntimeFolder(std::string* folder) {
  static std::string cached;
  static DWORD error = [] {
    std::string uid = std::to_string(getuid());
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string path;
    if (xdg != nullptr && xdg[0] == '/' && IsPrivateFolder(xdg)) {
      path = std::string(xdg) + "/vnplatform";
    } else {
      struct stat info;
      std::string base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
      path = base + "/vnplatform-" + uid;
    }
    if (DWORD made = EnsurePrivateFolder(path)) return made;
    cached = path;
    return static_cast<DWORD>(ERROR_SUCCESS);
  }();
  *folder = cached;
  return error;
}

// A Windows object name as a file name: the session prefixes dropped (one session here),
// letters, digits, '-' and '_' kept, every other byte of its UTF-8 form as %XX. Names stay
// case-sensitive, as Windows object names are.
DWORD EncodeName(LPCWSTR name, std::string* encoded) {
  std::u16string_view text(name);
  for (std::u16string_view prefix : {std::u16string_view(kLocalPrefix), std::u16string_view(kGlobalPrefix)}) {
    if (text.substr(0, prefix.size()) == prefix) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  if (text.empty() || text.size() > MAX_PATH) return text.empty() ? ERROR_INVALID_NAME : ERROR_FILENAME_EXCED_RANGE;
  if (text.find(u'\\') != std::u16string_view::npos) return ERROR_BAD_PATHNAME;
  static const char kHex[] = "0123456789ABCDEF";
  encoded->clear();
  for (unsigned char c : Utf16ToUtf8(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      encoded->push_back(static_cast<char>(c));
    } else {
      encoded->push_back('%');
      encoded->push_back(kHex[c >> 4]);
      encoded->push_back(kHex[c & 0xF]);
    }
  }
  return encoded->size() > kMaxEncodedName ? ERROR_FILENAME_EXCED_RANGE : ERROR_SUCCESS;
}

DWORD HostError(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Serialises creating, opening and closing named objects among all processes of the user.
class NamespaceLock {
 public:
  explicit NamespaceLock(const std::string& folder) {
    std::string path = folder + "/" + kNamespaceLockName;
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kObjectMode);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~NamespaceLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whether another process holds the object in this file. Under the namespace lock.
bool IsHeldByAnyone(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

DWORD FolderAndName(LPCWSTR name, std::string* folder, std::string* encoded) {
  DWORD error = RuntimeFolder(folder);
  return error != ERROR_SUCCESS ? error : EncodeName(name, encoded);
}

bool IsOwnRegularFile(int fd, size_t* size) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) return false;
  *size = static_cast<size_t>(info.st_size);
  return true;
}

}  // namespace

NamedObjectFile::~NamedObjectFile() {
  if (fd_ < 0) return;
  if (!path_.empty()) {
    std::string folder;
    RuntimeFolder(&folder);
    NamespaceLock lock(folder);
    // The last holder removes the file; others keep the object alive.
    if (lock.Held() && flock(fd_, LOCK_EX | LOCK_NB) == 0) unlink(path_.c_str());
  }
  close(fd_);
}

DWORD NamedObjectFile::CreateAnonymous(size_t size) {
  fd_ = memfd_create("vnplatform-object", MFD_CLOEXEC);
  if (fd_ < 0) return HostError(errno);
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return HostError(errno);
  size_ = size;
  return ERROR_SUCCESS;
}

DWORD NamedObjectFile::CreateImpl(NamedKind kind, LPCWSTR name, size_t size, bool* created, void* context,
                                  InitializeFn initialize) {
  *created = false;
  std::string folder;
  std::string encoded;
  DWORD error = FolderAndName(name, &folder, &encoded);
  if (error != ERROR_SUCCESS) return error;
  NamespaceLock lock(folder);
  if (!lock.Held()) return ERROR_ACCESS_DENIED;
  for (NamedKind other : {NamedKind::kMapping, NamedKind::kMutex, NamedKind::kEvent}) {
    if (other != kind && IsHeldByAnyone(folder + "/" + KindPrefix(other) + encoded)) return ERROR_INVALID_HANDLE;
  }
  std::string path = folder + "/" + KindPrefix(kind) + encoded;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kObjectMode);
  if (fd < 0) return HostError(errno);
  size_t existingSize = 0;
  if (!IsOwnRegularFile(fd, &existingSize)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: new contents, whatever a crashed holder left behind.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 || !initialize(context, fd)) {
      error = HostError(errno);
      unlink(path.c_str());
      close(fd);
      return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
    }
    flock(fd, LOCK_SH);  // from exclusive to shared: nobody else can take it meanwhile
    *created = true;
    size_ = size;
  } else {
    flock(fd, LOCK_SH);
    size_ = existingSize;
  }
  fd_ = fd;
  path_ = path;
  return ERROR_SUCCESS;
}

DWORD NamedObjectFile::Open(NamedKind kind, LPCWSTR name) {
  std::string folder;
  std::string encoded;
  DWORD error = FolderAndName(name, &folder, &encoded);
  if (error != ERROR_SUCCESS) return error;
  NamespaceLock lock(folder);
  if (!lock.Held()) return ERROR_ACCESS_DENIED;
  std::string path = folder + "/" + KindPrefix(kind) + encoded;
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : HostError(errno);
  size_t size = 0;
  if (!IsOwnRegularFile(fd, &size)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Left behind by a process that ended: the object no longer exists.
    unlink(path.c_str());
    close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  flock(fd, LOCK_SH);
  fd_ = fd;
  size_ = size;
  path_ = path;
  return ERROR_SUCCESS;
}

DWORD UserRuntimeFolder(std::string* folder) { return RuntimeFolder(folder); }

}  // namespace vnp

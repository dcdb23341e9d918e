/*
 * Makes and checks folders private to the current user. EnsurePrivateFolder creates first and then
 * judges whatever stands at the path with IsPrivateFolder, so a folder that was already there must
 * pass the same test.
 */
#include "win32/kernel/private_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/kernel/errors.h"

namespace vnp {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kGroupAndOtherBits = 077;

}  // namespace

bool IsPrivateFolder(const std::string& hostPath) {
  struct stat info;
  // lstat does not follow a link, so a link to a folder fails S_ISDIR.
  return lstat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & kGroupAndOtherBits) == 0;
}

DWORD EnsurePrivateFolder(const std::string& hostPath) {
  if (mkdir(hostPath.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return ERROR_PATH_NOT_FOUND;
  return IsPrivateFolder(hostPath) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace vnp

// Folders: create, remove, and the current directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "win32/kernel/folder_name_index.h"
#include "win32/kernel/host_errors.h"
#include "win32/kernel/path_names.h"

using vnp::FailWith;
using vnp::FailWithErrno;

namespace {

// A folder's path leaves room for an 8.3 file name inside it.
constexpr size_t kMaxFolderPathLength = MAX_PATH - 12 - 1;
// New folders are the user's alone, as folders are under a Windows user's profile.
constexpr mode_t kNewFolderMode = 0700;

// The status is looked at only when ResolveExisting succeeds, as it may be unfilled otherwise. A
// path that names a plain file gives ERROR_DIRECTORY.
DWORD ResolveExistingFolder(LPCWSTR pathName, vnp::HostPath* where) {
  struct stat info;
  DWORD error = vnp::ResolveExisting(pathName, where, &info);
  if (error == ERROR_SUCCESS && !S_ISDIR(info.st_mode)) error = ERROR_DIRECTORY;
  return error;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES /*security*/) {
  vnp::HostPath where;
  // With MAX_PATH at 260 the limit passed here is 260 - 12 - 1 = 247.
  DWORD error = vnp::ResolveHostPath(pathName, &where, kMaxFolderPathLength);
  if (error != ERROR_SUCCESS) return FailWith(error);
  if (where.exists) return FailWith(ERROR_ALREADY_EXISTS);
  if (mkdir(where.path.c_str(), kNewFolderMode) != 0) {
    // Another process may make the entry after the check above, so mkdir's own answer counts too.
    // FailWithErrno would report ERROR_FILE_EXISTS here.
    if (errno == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
    // For mkdir this means a missing parent, which the general table would turn into
    // ERROR_FILE_NOT_FOUND.
    if (errno == ENOENT) return FailWith(ERROR_PATH_NOT_FOUND);
    return FailWithErrno();
  }
  // Noted only once mkdir has succeeded, so the name index never gains a folder that was not made.
  vnp::NoteEntryAdded(where.path);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  vnp::HostPath where;
  DWORD error = ResolveExistingFolder(pathName, &where);
  if (error != ERROR_SUCCESS) return FailWith(error);
  // rmdir takes only empty folders; ENOTEMPTY reaches the caller as ERROR_DIR_NOT_EMPTY.
  if (rmdir(where.path.c_str()) != 0) return FailWithErrno();
  vnp::NoteEntryRemoved(where.path);
  return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  return vnp::CopyPathOut(vnp::CurrentDirectory(), buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) {
  vnp::HostPath where;
  DWORD error = ResolveExistingFolder(pathName, &where);
  if (error != ERROR_SUCCESS) return FailWith(error);
  // Stored from the resolved host path, not from the caller's text.
  vnp::SetCurrentDirectoryPath(vnp::HostToWindowsPath(where.path));
  return TRUE;
}

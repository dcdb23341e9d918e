// Functions on files by name: attributes, delete, copy, move.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "win32/kernel/file_object.h"
#include "win32/kernel/folder_name_index.h"
#include "win32/kernel/host_errors.h"
#include "win32/kernel/path_names.h"
#include "platform/win32/kernel/utf.h"

using vnp::FailWith;
using vnp::FailWithErrno;

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr size_t kFileCopyChunk = 1 << 16;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD AttributesOf(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return FILE_ATTRIBUTE_ARCHIVE | (vnp::IsReadOnlyMode(info.st_mode) ? FILE_ATTRIBUTE_READONLY : 0);
}

// Opens a file by name for the DELETE access a delete or rename needs: this is where a
// handle that did not share delete stops it.
vnp::OpenResult OpenForDelete(const WCHAR* name) {
  vnp::OpenRequest request;
  request.name = name;
  request.access = DELETE;
  request.shareMode = kShareAll;
  request.disposition = OPEN_EXISTING;
  return vnp::OpenFile(request);
}

std::string HostFolderOf(const std::string& hostPath) {
  size_t slash = hostPath.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : hostPath.substr(0, slash);
}

bool SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// The host path of a name with its last component spelt as the caller spelt it, in the
// folder where it was resolved.
std::string RequestedSpelling(const WCHAR* name, const std::string& resolvedHostPath) {
  std::u16string full;
  if (vnp::FullWindowsPath(std::u16string_view(name, vnp::WideLength(name)), &full) != ERROR_SUCCESS) {
    return resolvedHostPath;
  }
  while (full.size() > 1 && full.back() == u'\\') full.pop_back();
  std::u16string last = full.substr(full.find_last_of(u'\\') + 1);
  std::string folder = HostFolderOf(resolvedHostPath);
  return (folder == "/" ? folder : folder + "/") + vnp::Utf16ToUtf8(last);
}

bool WriteAll(int fd, const BYTE* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies one file to another; the copy keeps the source's read-only attribute and times.
// A copy that fails part-way is removed. `durable` syncs the copy before it is closed.
BOOL CopyFileInternal(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists, bool durable) {
  vnp::OpenRequest source;
  source.name = existingFileName;
  source.access = GENERIC_READ;
  source.shareMode = FILE_SHARE_READ | FILE_SHARE_DELETE;
  source.disposition = OPEN_EXISTING;
  vnp::OpenResult from = vnp::OpenFile(source);
  if (!from.file) return FailWith(from.error);
  struct stat info;
  if (fstat(from.file->fd(), &info) != 0) return FailWithErrno();
  vnp::OpenRequest target;
  target.name = newFileName;
  target.access = GENERIC_WRITE;
  target.shareMode = 0;
  target.disposition = failIfExists ? CREATE_NEW : CREATE_ALWAYS;
  vnp::OpenResult to = vnp::OpenFile(target);
  if (!to.file) return FailWith(to.error);
  std::vector<BYTE> chunk(kFileCopyChunk);
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    ssize_t n = read(from.file->fd(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !WriteAll(to.file->fd(), chunk.data(), static_cast<size_t>(n)))) {
      error = vnp::Win32ErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
  }
  if (error == ERROR_SUCCESS && durable && fsync(to.file->fd()) != 0) error = vnp::Win32ErrorFromErrno(errno);
  if (error != ERROR_SUCCESS) {
    if (unlink(to.file->hostPath().c_str()) == 0) vnp::NoteEntryRemoved(to.file->hostPath());
    return FailWith(error);
  }
  timespec times[2] = {info.st_atim, info.st_mtim};
  futimens(to.file->fd(), times);
  if (vnp::IsReadOnlyMode(info.st_mode)) {
    struct stat copied;
    if (fstat(to.file->fd(), &copied) == 0) fchmod(to.file->fd(), copied.st_mode & ~kWriteBits);
  }
  return TRUE;
}

}  // namespace

// A symbolic link answers for itself, as on Windows: the target's kind with
// FILE_ATTRIBUTE_REPARSE_POINT, so that a caller can refuse to go through it.
DWORD GetFileAttributesW(LPCWSTR fileName) {
  vnp::HostPath where;
  struct stat info;
  DWORD error = vnp::ResolveExisting(fileName, &where, &info);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(info) | (vnp::IsHostSymbolicLink(where.path) ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes) {
  vnp::HostPath where;
  struct stat info;
  DWORD error = vnp::ResolveExisting(fileName, &where, &info);
  if (error != ERROR_SUCCESS) return FailWith(error);
  // The attributes of a link are the link's own, never its target's; a host link keeps no
  // mode, so only a request for read-only cannot be met.
  if (vnp::IsHostSymbolicLink(where.path)) return (fileAttributes & FILE_ATTRIBUTE_READONLY) ? FailWith(ERROR_ACCESS_DENIED) : TRUE;
  if (S_ISDIR(info.st_mode)) return TRUE;  // on a folder the attribute is only a hint to the shell
  mode_t mode = info.st_mode & 07777;
  mode_t wanted = (fileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~kWriteBits) : (mode | S_IWUSR);
  if (wanted != mode && chmod(where.path.c_str(), wanted) != 0) return FailWithErrno();
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  vnp::OpenResult opened = OpenForDelete(fileName);
  if (!opened.file) return FailWith(opened.error);
  struct stat info;
  if (fstat(opened.file->fd(), &info) != 0) return FailWithErrno();
  if (vnp::IsReadOnlyMode(info.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
  if (unlink(opened.file->hostPath().c_str()) != 0) return FailWithErrno();
  vnp::NoteEntryRemoved(opened.file->hostPath());
  return TRUE;
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
  return CopyFileInternal(existingFileName, newFileName, failIfExists, false);
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if (newFileName == nullptr || (flags & MOVEFILE_DELAY_UNTIL_REBOOT)) return FailWith(ERROR_INVALID_PARAMETER);
  vnp::HostPath source;
  struct stat sourceInfo;
  DWORD error = vnp::ResolveExisting(existingFileName, &source, &sourceInfo);
  if (error != ERROR_SUCCESS) return FailWith(error);
  bool movesFolder = S_ISDIR(sourceInfo.st_mode);
  // Held until the rename is done, so that no conflicting open slips in meanwhile.
  std::shared_ptr<vnp::FileObject> sourceHeld;
  if (!movesFolder) {
    vnp::OpenResult opened = OpenForDelete(existingFileName);
    if (!opened.file) return FailWith(opened.error);
    sourceHeld = opened.file;
  }
  vnp::HostPath target;
  error = vnp::ResolveHostPath(newFileName, &target);
  if (error != ERROR_SUCCESS) return FailWith(error);
  std::string requested = RequestedSpelling(newFileName, target.path);
  std::string renameTo = target.path;
  bool replaces = false;
  std::shared_ptr<vnp::FileObject> targetHeld;
  if (target.exists) {
    struct stat targetInfo;
    if (stat(target.path.c_str(), &targetInfo) != 0) return FailWithErrno();
    if (targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino) {
      renameTo = requested;  // the same entry under another spelling: a change of case
    } else {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return FailWith(ERROR_ALREADY_EXISTS);
      if (movesFolder || S_ISDIR(targetInfo.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
      if (vnp::IsReadOnlyMode(targetInfo.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
      vnp::OpenResult opened = OpenForDelete(newFileName);
      if (!opened.file) return FailWith(opened.error);
      targetHeld = opened.file;
      replaces = true;
    }
  }
  bool durable = (flags & (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) != 0;
  // The data must be on disk before the name points at them, or a crash could leave the
  // new name on an empty file where the old one had content.
  if (durable && sourceHeld && fsync(sourceHeld->fd()) != 0) return FailWithErrno();
  if (rename(source.path.c_str(), renameTo.c_str()) != 0) {
    if (errno != EXDEV) return FailWithErrno();
    if (!(flags & MOVEFILE_COPY_ALLOWED) || movesFolder) return FailWith(vnp::kErrorNotSameDevice);
    targetHeld.reset();
    if (!CopyFileInternal(existingFileName, newFileName, !(flags & MOVEFILE_REPLACE_EXISTING), durable)) return FALSE;
    sourceHeld.reset();
    if (unlink(source.path.c_str()) != 0) return FailWithErrno();
    vnp::NoteEntryRemoved(source.path);
    if (durable) SyncFolder(HostFolderOf(source.path));
    return TRUE;
  }
  // Replacing "b.txt" by "B.TXT" keeps the caller's spelling, as Windows does; the data
  // are already safe under the old spelling should this second step fail.
  vnp::NoteEntryRemoved(source.path);
  vnp::NoteEntryAdded(renameTo);
  if (replaces && requested != renameTo && rename(renameTo.c_str(), requested.c_str()) == 0) {
    vnp::NoteEntryRemoved(renameTo);
    renameTo = requested;
    vnp::NoteEntryAdded(renameTo);
  }
  if (durable) {
    std::string targetFolder = HostFolderOf(renameTo);
    if (!SyncFolder(targetFolder)) return FailWithErrno();
    std::string sourceFolder = HostFolderOf(source.path);
    if (sourceFolder != targetFolder) SyncFolder(sourceFolder);
  }
  return TRUE;
}

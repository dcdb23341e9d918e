/*
 * Opens or creates host files under Win32 rules and ties each descriptor to a FileObject that
 * cleans up after it. OpenFile validates the request, maps generic rights to file rights and
 * resolves the name, then hands over to OpenExisting or CreateNew. Both take share locks on a
 * file's descriptor before they build the object, and both tell OpenFile when the entry changed
 * since the look-up, so that it can resolve again. The destructor undoes this in order: optional
 * deletion, lock release, close.
 */
#include "win32/kernel/file_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "win32/kernel/file_share_locks.h"
#include "win32/kernel/folder_name_index.h"
#include "win32/kernel/host_errors.h"
#include "win32/kernel/path_names.h"

namespace vnp {
namespace {

// New files are the user's alone, as files are under a Windows user's profile.
constexpr mode_t kNewFileMode = 0600;
constexpr mode_t kNewReadOnlyFileMode = 0400;   // FILE_ATTRIBUTE_READONLY at creation

// Wider than NeedsHostWrite: the attribute rights count as writing when a read-only file is
// checked, but they do not by themselves make the descriptor writable.
constexpr DWORD kWriteLikeAccess = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;

bool NeedsHostWrite(DWORD access) { return (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0; }

OpenResult Failure(DWORD error) {
  OpenResult result;
  result.error = error;
  return result;
}

int HostOpenFlags(DWORD access, DWORD flags) {
  // Writers get O_RDWR, not write-only; what the handle itself may do is enforced later from the
  // access stored in FileObject.
  int hostFlags = O_CLOEXEC | (NeedsHostWrite(access) ? O_RDWR : O_RDONLY);
  if (flags & FILE_FLAG_WRITE_THROUGH) hostFlags |= O_DSYNC;
  // Covers a link put in place after the IsHostSymbolicLink check: open then fails with ELOOP,
  // which OpenExisting reports with the same error as that check.
  if (flags & FILE_FLAG_OPEN_REPARSE_POINT) hostFlags |= O_NOFOLLOW;
  return hostFlags;
}

// Opens an entry that exists; ENOENT means it went away meanwhile.
OpenResult OpenExisting(const OpenRequest& request, const std::string& hostPath, DWORD access, bool* vanished) {
  *vanished = false;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself on Windows; a host link holds no data
  // of its own, so it is refused rather than followed.
  const bool opensLinkItself = (request.flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  if (opensLinkItself && IsHostSymbolicLink(hostPath)) return Failure(ERROR_CANT_ACCESS_FILE);
  struct stat info;
  // stat follows links, so the type and mode tested below are those of the target.
  if (stat(hostPath.c_str(), &info) != 0) {
    *vanished = errno == ENOENT;
    return Failure(Win32ErrorFromErrno(errno));
  }
  DWORD disposition = request.disposition;
  // This leaves vanished false, so OpenFile returns the failure without another attempt.
  if (disposition == CREATE_NEW) return Failure(ERROR_FILE_EXISTS);
  if (S_ISDIR(info.st_mode)) {
    // A folder opens only when the caller asks for it with FILE_FLAG_BACKUP_SEMANTICS, wants no
    // data writes and uses a disposition that neither creates nor truncates. No share locks are
    // taken for it, which is why the destructor skips their release.
    bool opensFolder = (request.flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) &&
                       (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS) && !NeedsHostWrite(access);
    if (!opensFolder) return Failure(ERROR_ACCESS_DENIED);
    int fd = open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (opensLinkItself ? O_NOFOLLOW : 0));
    if (fd < 0) return Failure(Win32ErrorFromErrno(errno));
    OpenResult result;
    result.file = std::make_shared<FileObject>(fd, access, true, hostPath, false);
    result.existed = true;
    return result;
  }
  bool deleteOnClose = (request.flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // Read-only data cannot be changed or deleted; a rename (DELETE access alone) is allowed.
  if (IsReadOnlyMode(info.st_mode) && ((access & kWriteLikeAccess) || truncates || deleteOnClose)) {
    return Failure(ERROR_ACCESS_DENIED);
  }
  // Truncating needs a writable descriptor even if the caller asked only to read. CREATE_ALWAYS
  // with GENERIC_READ thus opens O_RDWR, but the object stores the original access, so WriteFile
  // on that handle is still denied.
  DWORD hostAccess = access | (truncates ? FILE_WRITE_DATA : 0);
  int fd = open(hostPath.c_str(), HostOpenFlags(hostAccess, request.flagsAndAttributes));
  if (fd < 0) {
    *vanished = errno == ENOENT;
    return Failure(errno == ELOOP && opensLinkItself ? ERROR_CANT_ACCESS_FILE : Win32ErrorFromErrno(errno));
  }
  DWORD error = AcquireShareLocks(fd, ShareClassesOf(access), request.shareMode);
  if (error != ERROR_SUCCESS) {
    close(fd);
    return Failure(error);
  }
  // Truncate only once sharing allowed the open: a refused open must not touch the data.
  if (truncates && ftruncate(fd, 0) != 0) {
    error = Win32ErrorFromErrno(errno);
    // The locks are tied to the descriptor, so they are released while it is still open.
    ReleaseShareLocks(fd);
    close(fd);
    return Failure(error);
  }
  OpenResult result;
  result.file = std::make_shared<FileObject>(fd, access, false, hostPath, deleteOnClose);
  // CreateFileW turns this into ERROR_ALREADY_EXISTS for CREATE_ALWAYS and OPEN_ALWAYS.
  result.existed = true;
  return result;
}

OpenResult CreateNew(const OpenRequest& request, const std::string& hostPath, DWORD access, bool* raced) {
  *raced = false;
  mode_t mode = (request.flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? kNewReadOnlyFileMode : kNewFileMode;
  // The creating handle may write even a read-only file, so it opens read-write.
  int fd = open(hostPath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC |
                                      ((request.flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) ? O_DSYNC : 0),
                mode);
  if (fd < 0) {
    *raced = errno == EEXIST;
    return Failure(errno == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(errno));
  }
  // Noted as soon as the file exists, before the locks are tried, because the entry stays in the
  // folder even if this open is then refused.
  NoteEntryAdded(hostPath);
  DWORD error = AcquireShareLocks(fd, ShareClassesOf(access), request.shareMode);
  if (error != ERROR_SUCCESS) {
    close(fd);  // another open reached the new file first; it is theirs now
    return Failure(error);
  }
  OpenResult result;
  result.file = std::make_shared<FileObject>(fd, access, false, hostPath,
                                             (request.flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0);
  return result;
}

}  // namespace

FileObject::FileObject(int fd, DWORD access, bool isDirectory, std::string hostPath, bool deleteOnClose)
    : fd_(fd), access_(access), isDirectory_(isDirectory), hostPath_(std::move(hostPath)), deleteOnClose_(deleteOnClose) {}

FileObject::~FileObject() {
  // The index is told only when unlink succeeded, so a name that is already gone or cannot be
  // deleted is not noted as removed.
  if (deleteOnClose_ && unlink(hostPath_.c_str()) == 0) NoteEntryRemoved(hostPath_);
  if (!isDirectory_) ReleaseShareLocks(fd_);
  close(fd_);
}

DWORD MapGenericFileAccess(DWORD access) {
  // The generic bits are removed and replaced by the file rights they stand for, while specific
  // bits pass through: GENERIC_READ | DELETE becomes FILE_GENERIC_READ | DELETE. Later checks can
  // then test file rights alone.
  DWORD mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) mapped |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
  if (access & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
  return mapped;
}

// Only the owner's write bit counts: 0400 is read-only, 0600 is not.
bool IsReadOnlyMode(unsigned mode) { return (mode & S_IWUSR) == 0; }

OpenResult OpenFile(const OpenRequest& request) {
  if (request.disposition < CREATE_NEW || request.disposition > TRUNCATE_EXISTING) {
    return Failure(ERROR_INVALID_PARAMETER);
  }
  DWORD access = MapGenericFileAccess(request.access);
  // Tested on the mapped access, so GENERIC_WRITE satisfies it as well as FILE_WRITE_DATA itself.
  if (request.disposition == TRUNCATE_EXISTING && !(access & FILE_WRITE_DATA)) return Failure(ERROR_INVALID_PARAMETER);
  if (request.flagsAndAttributes & FILE_FLAG_OVERLAPPED) return Failure(ERROR_INVALID_PARAMETER);  // synchronous only
  if (request.flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) access |= DELETE;
  // An entry may appear or vanish between the look-up and the open; look again then.
  constexpr int kAttempts = 3;
  OpenResult result = Failure(ERROR_FILE_NOT_FOUND);
  // With OPEN_ALWAYS, a file that vanishes before OpenExisting reaches it is created on the next
  // round, and one that appears before CreateNew is opened on the next. If the entry keeps
  // changing for all three rounds, the last failure is returned.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    HostPath where;
    DWORD error = ResolveHostPath(request.name, &where);
    if (error != ERROR_SUCCESS) return Failure(error);
    if (where.exists) {
      bool vanished = false;
      result = OpenExisting(request, where.path, access, &vanished);
      if (!vanished) return result;
      continue;
    }
    if (request.disposition == OPEN_EXISTING || request.disposition == TRUNCATE_EXISTING) {
      return Failure(ERROR_FILE_NOT_FOUND);
    }
    bool raced = false;
    result = CreateNew(request, where.path, access, &raced);
    // For CREATE_NEW, losing the race is already the answer, ERROR_FILE_EXISTS, so it does not
    // look again.
    if (!raced || request.disposition == CREATE_NEW) return result;
  }
  return result;
}

}  // namespace vnp

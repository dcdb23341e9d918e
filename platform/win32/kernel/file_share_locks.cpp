#include "win32/kernel/file_share_locks.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"

namespace vnp {
namespace {

// The lock bytes sit just below the largest file offset, where no data ever is.
constexpr off_t kLockBase = INT64_MAX - 16;
constexpr off_t kAccessByteOffset = 0;  // + class index: the holder has that access
constexpr off_t kDenyByteOffset = 3;    // + class index: the holder denies that access
constexpr int kLockBytes = 6;           // access bytes, then deny bytes

constexpr DWORD kClasses[] = {kShareClassRead, kShareClassWrite, kShareClassDelete};
constexpr DWORD kShareFlagOfClass[] = {FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE};

off_t AccessByte(int classIndex) { return kLockBase + kAccessByteOffset + classIndex; }
off_t DenyByte(int classIndex) { return kLockBase + kDenyByteOffset + classIndex; }

flock ByteLock(short type, off_t offset) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  return lock;
}

// 1: another description holds the byte; 0: nobody does; -1: locks unsupported.
int HeldByOther(int fd, off_t offset) {
  flock probe = ByteLock(F_WRLCK, offset);
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return -1;
  return probe.l_type == F_UNLCK ? 0 : 1;
}

bool LockUnsupported(int error) { return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP; }

}  // namespace

void ReleaseShareLocks(int fd) {
  flock unlock = ByteLock(F_UNLCK, kLockBase);
  unlock.l_len = 0;  // to the end of the range
  fcntl(fd, F_OFD_SETLK, &unlock);
}

DWORD ShareClassesOf(DWORD access) {
  DWORD classes = 0;
  if (access & (FILE_READ_DATA | FILE_EXECUTE)) classes |= kShareClassRead;
  if (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) classes |= kShareClassWrite;
  if (access & DELETE) classes |= kShareClassDelete;
  return classes;
}

DWORD AcquireShareLocks(int fd, DWORD shareClasses, DWORD shareMode) {
  if (shareClasses == 0) return ERROR_SUCCESS;
  // Take our own bytes first, then look for clashes: of two racing opens that clash, at
  // least one sees the other, so they can never both succeed.
  unsigned held = 0;  // bit n: the byte at kLockBase + n
  for (int i = 0; i < 3; ++i) {
    if (shareClasses & kClasses[i]) held |= 1u << (kAccessByteOffset + i);
    if (!(shareMode & kShareFlagOfClass[i])) held |= 1u << (kDenyByteOffset + i);
  }
  // Adjacent bytes are taken as one range: one call per run instead of one per byte.
  for (int first = 0; first < kLockBytes;) {
    if (!(held & (1u << first))) {
      ++first;
      continue;
    }
    int end = first;
    while (end < kLockBytes && (held & (1u << end))) ++end;
    flock lock = ByteLock(F_RDLCK, kLockBase + first);
    lock.l_len = end - first;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      int error = errno;
      ReleaseShareLocks(fd);
      return LockUnsupported(error) ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
    }
    first = end;
  }
  // Mostly nobody else has the file open: one probe over every byte says so. Only when
  // another description holds one of them are the bytes that matter looked at one by one.
  flock whole = ByteLock(F_WRLCK, kLockBase);
  whole.l_len = kLockBytes;
  if (fcntl(fd, F_OFD_GETLK, &whole) == 0 && whole.l_type == F_UNLCK) return ERROR_SUCCESS;
  for (int i = 0; i < 3; ++i) {
    bool has = (shareClasses & kClasses[i]) != 0;
    bool denies = (shareMode & kShareFlagOfClass[i]) == 0;
    int clash = 0;
    if (has) clash = HeldByOther(fd, DenyByte(i));
    if (clash == 0 && denies) clash = HeldByOther(fd, AccessByte(i));
    if (clash == 1) {
      ReleaseShareLocks(fd);
      return ERROR_SHARING_VIOLATION;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace vnp

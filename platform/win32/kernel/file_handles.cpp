// CreateFileW and the functions that work on an open file handle.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "win32/kernel/devices.h"
#include "win32/kernel/file_object.h"
#include "win32/kernel/host_errors.h"
#include "win32/kernel/path_names.h"
#include "win32/kernel/test_stop.h"

using vnp::FailWith;
using vnp::FailWithErrno;

namespace {

// The last error is set here, so callers only return their own failure value when they get null.
// The shared pointer keeps the file object, and with it the descriptor, alive through the call
// even if another thread closes the handle.
std::shared_ptr<vnp::FileObject> FileOf(HANDLE handle) {
  std::shared_ptr<vnp::FileObject> file = vnp::ReferenceHandleAs<vnp::FileObject>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// The checks ReadFile and WriteFile share: the count out-parameter, the handle, its
// access and the buffer. Null (last error set) when the transfer cannot start.
std::shared_ptr<vnp::FileObject> BeginTransfer(HANDLE file, DWORD neededAccess, const void* buffer, DWORD size,
                                               LPDWORD count, LPOVERLAPPED overlapped) {
  // The caller needs at least one place to receive the byte count: the out-parameter or the
  // OVERLAPPED structure.
  if (count == nullptr && overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Cleared before the handle is looked at, so a transfer refused by a later check reports 0 bytes
  // instead of a stale count.
  if (count != nullptr) *count = 0;
  std::shared_ptr<vnp::FileObject> object = FileOf(file);
  if (!object) return nullptr;
  DWORD error = ERROR_SUCCESS;
  if (object->isDirectory()) {
    error = ERROR_INVALID_FUNCTION;
  } else if (!(object->access() & neededAccess)) {
    // One matching bit is enough. WriteFile passes both write rights, so a handle with only
    // FILE_APPEND_DATA gets through. The check is needed because the descriptor may allow more
    // than the handle was granted.
    error = ERROR_ACCESS_DENIED;
  } else if (buffer == nullptr && size > 0) {
    error = ERROR_INVALID_PARAMETER;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return object;
}

// Joins the two 32-bit halves, shifting as unsigned so that the high half cannot overflow a signed
// value. OffsetHigh 1 and Offset 16 give 4294967312.
LONGLONG OverlappedOffset(const OVERLAPPED* overlapped) {
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(overlapped->u.s.OffsetHigh) << 32) | overlapped->u.s.Offset);
}

// Moves the file pointer; false with the last error set when the result would be negative.
bool MovePointer(int fd, LONGLONG distance, DWORD method, LONGLONG* position) {
  // FILE_BEGIN keeps this base of 0; the other two methods replace it with the current pointer or
  // the file size.
  LONGLONG base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat info;
    base = fstat(fd, &info) == 0 ? info.st_size : -1;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Only a failed lseek or fstat leaves the base negative, so errno still describes the cause
  // here.
  if (base < 0) {
    FailWithErrno();
    return false;
  }
  LONGLONG target;
  // Checked before the pointer moves, so a refused seek leaves it where it was. With FILE_END on a
  // 1000-byte file, a distance of -200 gives 800, while -1001 gives -1 and is refused. A target
  // past the end is accepted.
  if (__builtin_add_overflow(base, distance, &target) || target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  if (lseek(fd, target, SEEK_SET) < 0) {
    FailWithErrno();
    return false;
  }
  *position = target;
  return true;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES /*security*/,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  // Device names are taken out first because they belong to the device table and must not be
  // resolved as host paths. Access, sharing and disposition play no part in opening a device.
  if (vnp::IsDeviceName(fileName)) {
    DWORD error = ERROR_SUCCESS;
    HANDLE device = vnp::OpenDevice(fileName, &error);
    if (device == nullptr) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return device;
  }
  vnp::OpenRequest request;
  request.name = fileName;
  request.access = desiredAccess;
  request.shareMode = shareMode;
  request.disposition = creationDisposition;
  request.flagsAndAttributes = flagsAndAttributes;
  vnp::OpenResult opened = vnp::OpenFile(request);
  if (!opened.file) {
    SetLastError(opened.error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = vnp::InsertHandle(opened.file);
  // Only these two dispositions succeed both with and without an existing file, so the last error
  // tells the caller which happened. The handle is valid in either case.
  bool reportsExisting = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && opened.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  std::shared_ptr<vnp::FileObject> object = BeginTransfer(file, FILE_READ_DATA, buffer, bytesToRead, bytesRead, overlapped);
  if (!object) return FALSE;
  // -1 stands for "no explicit offset" and selects read, which uses and advances the descriptor's
  // own pointer; otherwise pread takes the position from the OVERLAPPED structure.
  LONGLONG offset = overlapped ? OverlappedOffset(overlapped) : -1;
  DWORD total = 0;
  auto* out = static_cast<BYTE*>(buffer);
  // The host may return fewer bytes than asked before the end of the file, so the loop continues
  // from what has arrived. A request for 0 bytes skips it and succeeds.
  while (total < bytesToRead) {
    ssize_t n = offset >= 0 ? pread(object->fd(), out + total, bytesToRead - total, offset + total)
                            : read(object->fd(), out + total, bytesToRead - total);
    if (n < 0) {
      // A signal interrupted the call before any data moved, so the same range is asked for again.
      if (errno == EINTR) continue;
      return FailWithErrno();
    }
    if (n == 0) break;  // end of file: success with fewer bytes
    total += static_cast<DWORD>(n);
  }
  // pread leaves the pointer alone, so it is moved here: 100 bytes read at offset 4096 leave it at
  // 4196.
  if (offset >= 0) lseek(object->fd(), offset + total, SEEK_SET);  // a synchronous handle's pointer follows
  if (bytesRead != nullptr) *bytesRead = total;
  if (overlapped != nullptr) overlapped->InternalHigh = total;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  std::shared_ptr<vnp::FileObject> object =
      BeginTransfer(file, FILE_WRITE_DATA | FILE_APPEND_DATA, buffer, bytesToWrite, bytesWritten, overlapped);
  if (!object) return FALSE;
  vnp::StopIfTestSaysSo();
  DWORD access = object->access();
  LONGLONG offset = overlapped ? OverlappedOffset(overlapped) : -1;
  // Any offset in the OVERLAPPED structure is dropped for such a handle. The value -1 selects
  // write in the loop and also skips the repositioning after it, since write has already advanced
  // the pointer.
  if (!(access & FILE_WRITE_DATA)) {  // append-only handles write at the end
    offset = -1;
    lseek(object->fd(), 0, SEEK_END);
  }
  DWORD total = 0;
  const auto* in = static_cast<const BYTE*>(buffer);
  while (total < bytesToWrite) {
    ssize_t n = offset >= 0 ? pwrite(object->fd(), in + total, bytesToWrite - total, offset + total)
                            : write(object->fd(), in + total, bytesToWrite - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Earlier rounds may have stored data before the error, so the caller is told how much
      // reached the file.
      if (bytesWritten != nullptr) *bytesWritten = total;
      return FailWithErrno();
    }
    total += static_cast<DWORD>(n);
  }
  if (offset >= 0) lseek(object->fd(), offset + total, SEEK_SET);
  if (bytesWritten != nullptr) *bytesWritten = total;
  if (overlapped != nullptr) overlapped->InternalHigh = total;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod) {
  std::shared_ptr<vnp::FileObject> object = FileOf(file);
  if (!object) return INVALID_SET_FILE_POINTER;
  // Without a high part the low part is a signed distance, so -1 moves back one byte. With one,
  // the low part is plain unsigned bits: high 0 and low 0xFFFFFFFF move forward 4294967295 bytes,
  // and only a high part of -1 makes that same low part mean -1.
  LONGLONG distance = distanceToMoveHigh == nullptr
                          ? static_cast<LONGLONG>(distanceToMove)
                          : static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceToMoveHigh)) << 32) |
                                                  static_cast<DWORD>(distanceToMove));
  LONGLONG position = 0;
  if (!MovePointer(object->fd(), distance, moveMethod, &position)) return INVALID_SET_FILE_POINTER;
  if (distanceToMoveHigh == nullptr) {
    // The pointer has already moved by this point; only the report of the new position fails.
    if (position > static_cast<LONGLONG>(UINT32_MAX)) {  // cannot be reported in 32 bits
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
  } else {
    *distanceToMoveHigh = static_cast<LONG>(position >> 32);
  }
  SetLastError(NO_ERROR);  // callers tell a position of 0xFFFFFFFF from failure by this
  return static_cast<DWORD>(position & 0xFFFFFFFF);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod) {
  std::shared_ptr<vnp::FileObject> object = FileOf(file);
  if (!object) return FALSE;
  LONGLONG position = 0;
  // The distance is a single signed 64-bit value, so no halves are joined and no position is too
  // large to report.
  if (!MovePointer(object->fd(), distanceToMove.QuadPart, moveMethod, &position)) return FALSE;
  if (newFilePointer != nullptr) newFilePointer->QuadPart = position;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  std::shared_ptr<vnp::FileObject> object = FileOf(file);
  if (!object) return FALSE;
  if (!(object->access() & FILE_WRITE_DATA)) return FailWith(ERROR_ACCESS_DENIED);
  // Seeking by 0 from the current position reads the pointer without moving it. The file is cut
  // there, or extended with zeros when the pointer lies past the end.
  off_t position = lseek(object->fd(), 0, SEEK_CUR);
  if (position < 0 || ftruncate(object->fd(), position) != 0) return FailWithErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  std::shared_ptr<vnp::FileObject> object = FileOf(file);
  if (!object) return FALSE;
  if (!(object->access() & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return FailWith(ERROR_ACCESS_DENIED);
  if (fsync(object->fd()) != 0) return FailWithErrno();
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  // A 5 GiB file, 0x140000000 bytes, gives a high part of 1 and a low part of 0x40000000. A caller
  // that passes no high pointer receives the low part alone.
  if (fileSizeHigh != nullptr) *fileSizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
  SetLastError(NO_ERROR);  // a low part of 0xFFFFFFFF is told from failure by this
  return static_cast<DWORD>(size.QuadPart & 0xFFFFFFFF);
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathLength, DWORD flags) {
  std::shared_ptr<vnp::FileObject> object = FileOf(file);
  if (!object) return 0;
  // Only the default form of the path is produced; a request for another form is refused rather
  // than answered with the wrong one.
  if (flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return vnp::CopyPathOut(vnp::HostToWindowsPath(object->hostPath()), filePath, filePathLength);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize) {
  if (fileSize == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  std::shared_ptr<vnp::FileObject> object = FileOf(file);
  if (!object) return FALSE;
  struct stat info;
  if (fstat(object->fd(), &info) != 0) return FailWithErrno();
  fileSize->QuadPart = info.st_size;
  return TRUE;
}

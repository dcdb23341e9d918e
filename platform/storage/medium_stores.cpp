/*
 * Moves bytes between the storage engine and two kinds of medium, a Win32 file handle and a
 * caller's ILockBytes. Reads and writes loop over bounded chunks, each with its own absolute
 * offset, so they do not depend on where an earlier call left the file pointer. A read that meets
 * the end of the medium succeeds with a short count in *read, while a write either places every
 * byte or fails. The file store turns Win32 errors into STG_E_ codes; the ILockBytes store passes
 * on the failure codes it gets.
 */
#include "storage/medium_stores.h"

#include <algorithm>
#include <limits>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/handles.h"

namespace vn::storage {

namespace {
// One call moves at most this much; the APIs count in 32 bits.
constexpr size_t kMaxTransfer = 1u << 30;

// Splits a 64-bit position into the two 32-bit halves the API takes: 0x100000200 gives Offset
// 0x200 and OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.u.s.Offset = static_cast<DWORD>(offset);
  overlapped.u.s.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}
}  // namespace

HRESULT StorageErrorFromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return S_OK;
    case ERROR_ALREADY_EXISTS: return STG_E_FILEALREADYEXISTS;
    case ERROR_HANDLE_DISK_FULL: return STG_E_MEDIUMFULL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return STG_E_INSUFFICIENTMEMORY;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return STG_E_INVALIDNAME;
    default:
      // Small codes go into the low word under the 0x8003 prefix, so ERROR_FILE_NOT_FOUND (2)
      // becomes 0x80030002, which is STG_E_FILENOTFOUND.
      return error < 0x100 ? static_cast<HRESULT>(0x80030000u | error) : STG_E_ACCESSDENIED;
  }
}

void FileByteStore::Close() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  // The reset lets Close run again from the destructor after an explicit call without closing the
  // same handle value twice.
  file_ = INVALID_HANDLE_VALUE;
}

HRESULT FileByteStore::ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read) {
  *read = 0;
  if (file_ == INVALID_HANDLE_VALUE) return STG_E_INVALIDHANDLE;
  auto* out = static_cast<uint8_t*>(buffer);
  while (*read < count) {
    DWORD want = static_cast<DWORD>(std::min(count - *read, kMaxTransfer));
    DWORD got = 0;
    OVERLAPPED where = At(offset + *read);
    if (!ReadFile(file_, out + *read, want, &got, &where)) {
      DWORD error = GetLastError();
      // A read positioned at or past the end can fail with this code instead of returning zero
      // bytes; both count as the end, not as a fault.
      if (error == ERROR_HANDLE_EOF) break;
      return STG_E_READFAULT;
    }
    if (got == 0) break;
    *read += got;
  }
  return S_OK;
}

HRESULT FileByteStore::WriteAt(uint64_t offset, const void* data, size_t count) {
  if (file_ == INVALID_HANDLE_VALUE) return STG_E_INVALIDHANDLE;
  auto* in = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < count) {
    DWORD want = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
    DWORD put = 0;
    OVERLAPPED where = At(offset + done);
    if (!WriteFile(file_, in + done, want, &put, &where)) {
      DWORD error = GetLastError();
      return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    }
    // Without progress the loop would repeat the same write forever.
    if (put == 0) return STG_E_WRITEFAULT;
    done += put;
  }
  return S_OK;
}

HRESULT FileByteStore::GetSize(uint64_t* size) {
  if (file_ == INVALID_HANDLE_VALUE) return STG_E_INVALIDHANDLE;
  LARGE_INTEGER value{};
  if (!GetFileSizeEx(file_, &value)) return STG_E_READFAULT;
  *size = static_cast<uint64_t>(value.QuadPart);
  return S_OK;
}

HRESULT FileByteStore::SetSize(uint64_t size) {
  if (file_ == INVALID_HANDLE_VALUE) return STG_E_INVALIDHANDLE;
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends the file at the current pointer, so the pointer has to move
  // first.
  if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN) || !SetEndOfFile(file_)) {
    DWORD error = GetLastError();
    return error == ERROR_DISK_FULL ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
  }
  return S_OK;
}

HRESULT FileByteStore::Flush() {
  if (file_ == INVALID_HANDLE_VALUE) return STG_E_INVALIDHANDLE;
  return FlushFileBuffers(file_) ? S_OK : STG_E_WRITEFAULT;
}

HRESULT LockBytesStore::ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read) {
  *read = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (*read < count) {
    ULONG want = static_cast<ULONG>(std::min(count - *read, kMaxTransfer));
    ULONG got = 0;
    ULARGE_INTEGER where;
    where.QuadPart = offset + *read;
    HRESULT hr = lock_bytes_->ReadAt(where, out + *read, want, &got);
    // Bytes from earlier chunks stay counted in *read when a later chunk fails.
    if (FAILED(hr)) return hr;
    if (got == 0) break;
    *read += got;
  }
  return S_OK;
}

HRESULT LockBytesStore::WriteAt(uint64_t offset, const void* data, size_t count) {
  auto* in = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < count) {
    ULONG want = static_cast<ULONG>(std::min(count - done, kMaxTransfer));
    ULONG put = 0;
    ULARGE_INTEGER where;
    where.QuadPart = offset + done;
    HRESULT hr = lock_bytes_->WriteAt(where, in + done, want, &put);
    if (FAILED(hr)) return hr;
    if (put == 0) return STG_E_WRITEFAULT;
    done += put;
  }
  return S_OK;
}

HRESULT LockBytesStore::GetSize(uint64_t* size) {
  STATSTG stat{};
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
  HRESULT hr = lock_bytes_->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  *size = stat.cbSize.QuadPart;
  return S_OK;
}

HRESULT LockBytesStore::SetSize(uint64_t size) {
  ULARGE_INTEGER to;
  to.QuadPart = size;
  return lock_bytes_->SetSize(to);
}

}  // namespace vn::storage

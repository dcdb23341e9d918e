#include "storekit/cache/file_replacement.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/ole/storage_interfaces.h"
#include "platform/win32/kernel/files.h"

namespace {

// Compared a piece at a time, so a large file costs no block of its size.
constexpr DWORD kCompareChunkBytes = 64 * 1024;

HRESULT LastFileErrorResult() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace

bool FileHoldsContent(const WCHAR* path, const void* bytes, DWORD size) {
  if (!path || !*path || (size && !bytes)) return false;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  const DWORD fileSize = GetFileSize(file, &high);
  bool same = fileSize != INVALID_FILE_SIZE && high == 0 && fileSize == size;
  const std::unique_ptr<BYTE[]> chunk(same && size ? new (std::nothrow) BYTE[kCompareChunkBytes] : nullptr);
  if (same && size && !chunk) same = false;
  const BYTE* wanted = static_cast<const BYTE*>(bytes);
  for (DWORD at = 0; same && at < size;) {
    const DWORD piece = size - at < kCompareChunkBytes ? size - at : kCompareChunkBytes;
    DWORD read = 0;
    same = ReadFile(file, chunk.get(), piece, &read, nullptr) && read == piece &&
           std::memcmp(chunk.get(), wanted + at, piece) == 0;
    at += piece;
  }
  // Nothing may follow: a file that grew while it was read is not the same.
  if (same) {
    BYTE extra = 0;
    DWORD read = 0;
    same = ReadFile(file, &extra, 1, &read, nullptr) && read == 0;
  }
  CloseHandle(file);
  return same;
}

HRESULT ReplaceFileContent(const WCHAR* path, const WCHAR* asideSuffix, const void* bytes, DWORD size) {
  if (!path || !*path || !asideSuffix || !*asideSuffix || (size && !bytes)) return E_INVALIDARG;
  if (FileHoldsContent(path, bytes, size)) return S_OK;
  const std::u16string aside = std::u16string(path) + asideSuffix;
  // Never through a link planted at the aside name: the content goes only where it is moved.
  HANDLE file = CreateFileW(aside.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastFileErrorResult();
  HRESULT result = S_OK;
  DWORD written = 0;
  if (size && !WriteFile(file, bytes, size, &written, nullptr)) {
    result = LastFileErrorResult();
  } else if (written != size) {
    result = STG_E_WRITEFAULT;
  }
  CloseHandle(file);
  // The write-through move syncs the aside file before its name replaces the old one, and
  // then the folder.
  if (SUCCEEDED(result) && !MoveFileExW(aside.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    result = LastFileErrorResult();
  }
  if (FAILED(result)) DeleteFileW(aside.c_str());
  return result;
}

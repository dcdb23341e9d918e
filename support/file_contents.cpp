/*
 * Reads an already open file into a byte string with a single ReadFile and reports failures as
 * HRESULTs, leaving the handle open for the caller.
 */
#include "support/file_contents.h"

#include <new>

#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/handles.h"

namespace vnsup {

HRESULT FromWin32(DWORD error) { return error ? HRESULT_FROM_WIN32(error) : E_FAIL; }

HRESULT ReadOpenFile(HANDLE file, uint64_t maxBytes, std::string* bytes) {
  bytes->clear();
  LARGE_INTEGER size{};
  const LARGE_INTEGER start{};
  // The handle may have been read before, so its position is reset.
  if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
    return FromWin32(GetLastError());
  // One read takes a 32-bit count.
  if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > maxBytes ||
      static_cast<uint64_t>(size.QuadPart) >= 0xFFFFFFFFull)
    return E_OUTOFMEMORY;
  try {
    bytes->resize(static_cast<size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (bytes->empty()) return S_OK;
  DWORD read = 0;
  HRESULT result = S_OK;
  if (!::ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr)) {
    result = FromWin32(GetLastError());
  } else if (read != bytes->size()) {
    // ReadFile can succeed with fewer bytes, for example when the file shrank after it was
    // measured.
    result = E_UNEXPECTED;
  }
  // The swap also releases the buffer, which clear() need not do.
  if (FAILED(result)) std::string().swap(*bytes);
  return result;
}

}  // namespace vnsup

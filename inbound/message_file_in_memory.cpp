#include "inbound/message_file_in_memory.h"

#include <algorithm>

#include "storekit/cache/standalone_messages.h"

namespace {

// Bytes asked of one ReadFile call.
constexpr DWORD kReadPieceBytes = 1u << 20;

// The whole file in a new movable block; null (and the failure) when it cannot be opened, is
// empty or too large, or reads short.
HGLOBAL ReadFileIntoBlock(const WCHAR* path, HRESULT* failure) {
  *failure = STG_E_FILENOTFOUND;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  HGLOBAL block = nullptr;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    CloseHandle(file);
    return nullptr;
  }
  if (static_cast<ULONGLONG>(size.QuadPart) > kLargestMessageFileInMemory) {
    *failure = MAPI_E_TOO_BIG;
    CloseHandle(file);
    return nullptr;
  }
  const size_t total = static_cast<size_t>(size.QuadPart);
  if (total == 0) {
    *failure = STG_E_FILEALREADYEXISTS;  // an empty file is no compound file
    CloseHandle(file);
    return nullptr;
  }
  block = GlobalAlloc(GMEM_MOVEABLE, total);
  BYTE* bytes = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
  bool whole = bytes != nullptr;
  for (size_t done = 0; whole && done < total;) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(kReadPieceBytes, total - done));
    DWORD got = 0;
    whole = ReadFile(file, bytes + done, want, &got, nullptr) && got != 0;
    done += got;
  }
  if (bytes) GlobalUnlock(block);
  CloseHandle(file);
  if (!whole) {
    if (block) GlobalFree(block);
    *failure = block ? STG_E_FILENOTFOUND : E_OUTOFMEMORY;
    return nullptr;
  }
  *failure = S_OK;
  return block;
}

}  // namespace

HRESULT OpenMessageFileInMemory(MAPIMsgSession& session, const WCHAR* path, IMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  if (!path || !*path) return STG_E_FILENOTFOUND;
  HRESULT hr = S_OK;
  HGLOBAL block = ReadFileIntoBlock(path, &hr);
  if (!block) return hr;
  // The session owns the block from here, failing or not.
  hr = session.OpenMessageOnMemory(block, message);
  return hr == MAPI_E_NOT_FOUND ? STG_E_FILEALREADYEXISTS : hr;
}

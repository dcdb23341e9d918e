#include "upload/mail_file.h"

#include <vector>

#include "platform/win32/kernel/files.h"
#include "support/data_folders.h"

namespace {

constexpr const WCHAR* kMailFileStem = u"OrigMail";
constexpr const WCHAR* kMailFileExtension = u".eml";
// How many names are tried before the item folder counts as full of held mail files.
constexpr int kMailFileNames = 64;
constexpr int kNoTickSuffix = 0;
constexpr int kCleanedName = 1;
constexpr ULONG kCopyChunkBytes = 64 * 1024;

// The stream's data written whole into the open file: S_OK, or E_FAIL when it cannot be read
// or written, or holds more than a mail file takes.
HRESULT CopyStreamToFile(IStream* data, HANDLE file) {
  STATSTG stat{};
  if (FAILED(data->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > kMaxMailFileBytes) return E_FAIL;
  std::vector<BYTE> chunk(kCopyChunkBytes);
  ULONGLONG copied = 0;
  for (;;) {
    ULONG got = 0;
    if (FAILED(data->Read(chunk.data(), kCopyChunkBytes, &got))) return E_FAIL;
    if (got == 0) return S_OK;
    // The size a stream tells may be short of what it holds.
    copied += got;
    if (copied > kMaxMailFileBytes) return E_FAIL;
    DWORD written = 0;
    if (!WriteFile(file, chunk.data(), got, &written, nullptr) || written != got) return E_FAIL;
  }
}

}  // namespace

HRESULT WriteMailFile(IStream* data, std::u16string* written) {
  if (!data || !written) return E_INVALIDARG;
  for (int n = 1; n <= kMailFileNames; ++n) {
    std::u16string stem = kMailFileStem;
    if (n > 1) {
      stem += u'_';
      for (char digit : std::to_string(n)) stem += static_cast<char16_t>(digit);
    }
    WCHAR made[kPathChars] = {};
    const HRESULT hr =
        MakeItemFilePath(stem.c_str(), kMailFileExtension, made, kNoTickSuffix, kCleanedName, ITEM_FILE_MODE_LOGGED);
    if (FAILED(hr)) return hr;
    // Created new: a name another conversion holds is neither overwritten nor deleted.
    HANDLE file = CreateFileW(made, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return HRESULT_FROM_WIN32(error);
    }
    const HRESULT copied = CopyStreamToFile(data, file);
    CloseHandle(file);
    if (FAILED(copied)) {
      DeleteFileW(made);
      return copied;
    }
    *written = made;
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}

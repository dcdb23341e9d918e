/*
 * Moves whole byte strings between MAPI attachments, files on disk and memory. The two readers
 * empty the caller's string before anything can fail, so old content never passes for a result.
 * Each function reports failure as an HRESULT, with Win32 errors converted.
 */
#include "host/attachment_files.h"

#include "object_model/host_core.h"
#include "platform/win32.h"

namespace vnoutlook {
namespace {

// A 150,000-byte attachment comes as 65,536, 65,536 and 18,928 bytes when each read fills the
// piece; a read of 0 bytes then ends the loop.
constexpr ULONG kPiece = 64 * 1024;
// Larger files are not taken: an attachment of Outlook's stays far below.
constexpr DWORD kLargestFile = 512u * 1024 * 1024;

}  // namespace

HRESULT ReadAttachmentBytes(IMessage* message, LONG number, std::string* bytes) {
  bytes->clear();
  Held<IAttach> attachment;
  HRESULT hr = message->OpenAttach(static_cast<ULONG>(number), nullptr, 0, attachment.out());
  if (FAILED(hr)) return hr;
  Held<IStream> stream;
  hr = attachment.p->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(stream.out()));
  if (FAILED(hr)) return hr;
  std::string piece(kPiece, '\0');
  ULONG read = 0;
  while (SUCCEEDED(hr = stream.p->Read(piece.data(), kPiece, &read)) && read != 0) bytes->append(piece.data(), read);
  // A success code other than S_OK is flattened to S_OK. After a failed read the string keeps the
  // pieces that came before it.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ReadFileBytes(const std::u16string& path, std::string* bytes) {
  bytes->clear();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  HRESULT hr = S_OK;
  // A nonzero high half means 4 GB or more. GetFileSize reports failure as 0xFFFFFFFF, which is
  // also above the limit, so that ends here too.
  if (high != 0 || size > kLargestFile) {
    hr = E_OUTOFMEMORY;
  } else {
    bytes->resize(size);
    DWORD read = 0;
    if (size != 0 && (!ReadFile(file, bytes->data(), size, &read, nullptr) || read != size))
      hr = HRESULT_FROM_WIN32(GetLastError() != 0 ? GetLastError() : ERROR_READ_FAULT);
  }
  CloseHandle(file);
  return hr;
}

HRESULT WriteFileBytes(const std::u16string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  DWORD written = 0;
  HRESULT hr = S_OK;
  // An empty string skips the write and leaves an empty file, since CREATE_ALWAYS has already cut
  // the old content.
  if (!bytes.empty() && (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
                         written != bytes.size()))
    hr = HRESULT_FROM_WIN32(GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT);
  CloseHandle(file);
  return hr;
}

}  // namespace vnoutlook

#include "com/local_files.h"

#include "platform/win32.h"

namespace vnclient::com {
namespace {

constexpr DWORD kChunk = 1u << 20;
constexpr const WCHAR* kAsidePrefix = u"vnw";  // a file being written, before its rename

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (ok()) CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

bool ReadLocalFile(const std::u16string& path, std::string& bytes, unsigned long long maxSize) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file.ok() || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<unsigned long long>(size.QuadPart) > maxSize)
    return false;
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(kChunk, bytes.size() - done)), got = 0;
    if (!ReadFile(file.get(), bytes.data() + done, want, &got, nullptr)) return false;
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return true;
}

bool WriteLocalFile(const std::u16string& path, const std::string& bytes) {
  // Written aside in the same folder and renamed over the file only when whole and on disk:
  // a full disk or a kill leaves the old file or the new one, never a short one that a
  // reader would take for whole.
  const size_t cut = path.find_last_of(u"\\/");
  const std::u16string folder = cut == std::u16string::npos ? std::u16string(u".") : path.substr(0, cut);
  WCHAR aside[MAX_PATH] = {};
  if (GetTempFileNameW(folder.c_str(), kAsidePrefix, 0, aside) == 0) return false;
  bool written = false;
  {
    FileHandle file(CreateFileW(aside, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    written = file.ok();
    size_t done = 0;
    while (written && done < bytes.size()) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(kChunk, bytes.size() - done)), put = 0;
      written = WriteFile(file.get(), bytes.data() + done, want, &put, nullptr) && put != 0;
      done += put;
    }
    written = written && FlushFileBuffers(file.get());
  }
  if (written && MoveFileExW(aside, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  DeleteFileW(aside);
  return false;
}

}  // namespace vnclient::com

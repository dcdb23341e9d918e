// vnedit: applies one change to a file and exits, as a user's editing session would.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host_configuration.h"
#include "platform/win32.h"
#include "platform/win32/kernel/utf.h"

namespace {

constexpr char kEditedLine[] = "\r\nEdited with vnedit.\r\n";
constexpr int kExitEdited = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Usage() {
  std::fprintf(stderr, "usage: vnedit [--data <data folder>] <file>\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  // The option counts only when a value follows it: with "--data" as the sole argument, it is
  // taken as the file name.
  if (next + 1 < argc && std::strcmp(argv[next], "--data") == 0) {
    if (vnhost::UseDataFolder(argv[next + 1]) != ERROR_SUCCESS) {
      std::fprintf(stderr, "vnedit: the data folder %s cannot be used\n", argv[next + 1]);
      return kExitFailed;
    }
    next += 2;
  }
  if (next + 1 != argc) return Usage();

  const std::u16string path = vnp::Utf8ToUtf16(argv[next]);
  // Share mode 0 asks for the file exclusively, so the open fails while another handle is in use.
  // OPEN_EXISTING keeps a mistyped name from creating a new file.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "vnedit: %s cannot be opened (error %lu)\n", argv[next], static_cast<unsigned long>(GetLastError()));
    return kExitFailed;
  }
  DWORD written = 0;
  // Leaves out the literal's terminating null, which must not end up in the file.
  const DWORD size = sizeof(kEditedLine) - 1;
  // A failed seek skips the write, and a write of fewer bytes than asked counts as a failure too.
  const bool done = SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
                    WriteFile(file, kEditedLine, size, &written, nullptr) && written == size;
  // Taken before CloseHandle, which may replace the thread's last error.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!done) {
    std::fprintf(stderr, "vnedit: %s cannot be written (error %lu)\n", argv[next], static_cast<unsigned long>(error));
    return kExitFailed;
  }
  return kExitEdited;
}

// Creating and opening files by name in folders of growing size, beside the host's own
// open(2) as the reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/win32.h"
#include "win32/kernel/path_names.h"
#include "platform/win32/kernel/utf.h"

namespace {

// A folder holding `entries` files, removed at the end.
class Folder {
 public:
  explicit Folder(int entries) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vnbench-XXXXXX").string();
    host_ = mkdtemp(pattern.data());
    windows_ = vnp::HostToWindowsPath(host_);
    // Filled by the host directly: the layer's own creations are what the benchmarks time.
    for (int i = 0; i < entries; ++i) {
      int fd = open(HostName("Entry" + std::to_string(i) + ".dat").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (fd >= 0) close(fd);
    }
  }
  ~Folder() { std::filesystem::remove_all(host_); }
  std::u16string Name(const std::u16string& leaf) const { return windows_ + u"\\" + leaf; }
  std::string HostName(const std::string& leaf) const { return host_ + "/" + leaf; }

 private:
  std::string host_;
  std::u16string windows_;
};

// One folder per size for the whole run: a benchmark function runs several times while its
// iteration count is found, and filling 100,000 entries each time would dominate the run.
Folder& FolderOf(int entries) {
  static std::map<int, std::unique_ptr<Folder>> folders;
  auto& folder = folders[entries];
  if (!folder) folder = std::make_unique<Folder>(entries);
  return *folder;
}

// A name prefix no earlier run used, for benchmarks that leave what they create behind.
std::string FreshPrefix() {
  static int runs = 0;
  return "New" + std::to_string(++runs) + "-";
}

void CreateAndDeleteNewFile(benchmark::State& state) {
  Folder& folder = FolderOf(static_cast<int>(state.range(0)));
  std::u16string name = folder.Name(u"fresh.tmp");
  for (auto _ : state) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(file);
    DeleteFileW(name.c_str());
  }
}
BENCHMARK(CreateAndDeleteNewFile)->Arg(10)->Arg(1000)->Arg(100000);

// The host's own cost for the same work: open(O_CREAT|O_EXCL), close, unlink.
void CreateAndDeleteNewFileReference(benchmark::State& state) {
  Folder& folder = FolderOf(static_cast<int>(state.range(0)));
  const std::string name = folder.HostName("fresh.tmp");
  for (auto _ : state) {
    int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) state.SkipWithError("open failed");
    close(fd);
    unlink(name.c_str());
  }
}
BENCHMARK(CreateAndDeleteNewFileReference)->Arg(10)->Arg(100000);

// Creating (and closing) a file by a name never used in the folder, which grows by one each
// time; beside open(O_CREAT|O_EXCL) and close, the reference.
void CreateFileByNewName(benchmark::State& state) {
  Folder& folder = FolderOf(static_cast<int>(state.range(0)));
  const std::u16string prefix = folder.Name(vnp::Utf8ToUtf16(FreshPrefix()));
  int next = 0;
  for (auto _ : state) {
    HANDLE file = CreateFileW((prefix + vnp::Utf8ToUtf16(std::to_string(next++))).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) state.SkipWithError("create failed");
    CloseHandle(file);
  }
}
BENCHMARK(CreateFileByNewName)->Arg(10)->Arg(100000);

void CreateFileByNewNameReference(benchmark::State& state) {
  Folder& folder = FolderOf(static_cast<int>(state.range(0)));
  const std::string prefix = folder.HostName(FreshPrefix());
  int next = 0;
  for (auto _ : state) {
    int fd = open((prefix + std::to_string(next++)).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) state.SkipWithError("open failed");
    close(fd);
  }
}
BENCHMARK(CreateFileByNewNameReference)->Arg(10)->Arg(100000);

// Adds a file to the folder behind the layer, as a host program would, untimed; answers
// the number it gave the file.
std::string AddBehindTheLayer(benchmark::State& state, const std::string& outsidePrefix, int* next) {
  state.PauseTiming();
  std::string number = std::to_string((*next)++);
  const int fd = open((outsidePrefix + number).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) state.SkipWithError("open failed");
  close(fd);
  state.ResumeTiming();
  return number;
}

// Creating a file by a new name right after a host program added one to the folder: the
// folder's index follows that change instead of reading the folder again.
void CreateFileAfterOutsideChange(benchmark::State& state) {
  Folder& folder = FolderOf(static_cast<int>(state.range(0)));
  const std::string fresh = FreshPrefix();
  const std::string outside = folder.HostName("Outside" + fresh);
  const std::u16string prefix = folder.Name(vnp::Utf8ToUtf16(fresh));
  int next = 0;
  for (auto _ : state) {
    const std::u16string name = prefix + vnp::Utf8ToUtf16(AddBehindTheLayer(state, outside, &next));
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) state.SkipWithError("create failed");
    CloseHandle(file);
  }
}
BENCHMARK(CreateFileAfterOutsideChange)->Arg(10)->Arg(100000);

void CreateFileAfterOutsideChangeReference(benchmark::State& state) {
  Folder& folder = FolderOf(static_cast<int>(state.range(0)));
  const std::string fresh = FreshPrefix();
  const std::string outside = folder.HostName("Outside" + fresh);
  const std::string prefix = folder.HostName(fresh);
  int next = 0;
  for (auto _ : state) {
    const int fd = open((prefix + AddBehindTheLayer(state, outside, &next)).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                        0666);
    if (fd < 0) state.SkipWithError("open failed");
    close(fd);
  }
}
BENCHMARK(CreateFileAfterOutsideChangeReference)->Arg(10)->Arg(100000);

void OpenExistingFile(benchmark::State& state) {
  Folder& folder = FolderOf(static_cast<int>(state.range(0)));
  std::u16string exact = folder.Name(u"Entry5.dat");
  for (auto _ : state) {
    HANDLE file = CreateFileW(exact.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CloseHandle(file);
  }
}
BENCHMARK(OpenExistingFile)->Arg(10)->Arg(10000);

void OpenExistingFileInAnotherCase(benchmark::State& state) {
  Folder& folder = FolderOf(static_cast<int>(state.range(0)));
  std::u16string other = folder.Name(u"ENTRY5.DAT");
  for (auto _ : state) {
    HANDLE file = CreateFileW(other.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CloseHandle(file);
  }
}
BENCHMARK(OpenExistingFileInAnotherCase)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace



// Log bytes from outside, loaded from a log file as the log's operations load it, through the
// entry walk, field readers, swapped-entry repair and rewrite: every entry lies inside the
// text, fields stay within their limits, a repair keeps the entry's length, and a rewrite
// never grows entries.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_creation_log.h"

namespace {

// A scratch folder of this run holding the one log file every input is written to.
class ScratchLog {
 public:
  ScratchLog() {
    std::string folder = (std::filesystem::temp_directory_path() / "vnfuzz-log-XXXXXX").string();
    if (!mkdtemp(folder.data())) return;
    folder_ = folder;
    host_ = folder + "/VnFileCreation.log";
    for (char c : host_) path_ += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  ~ScratchLog() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  bool Write(const uint8_t* data, size_t size) const {
    std::ofstream out(host_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return !folder_.empty() && out.good();
  }
  uintmax_t Size() const {
    std::error_code ignored;
    return std::filesystem::file_size(host_, ignored);
  }
  const char16_t* Path() const { return path_.c_str(); }

 private:
  std::string folder_;
  std::string host_;
  std::u16string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static const ScratchLog scratch;
  if (!scratch.Write(data, size)) return 0;
  CFileLog log(scratch.Path());
  if (!log.Open(CFileLog::OpenMode::kRead) || log.Load() != size) __builtin_trap();
  size_t cursor = 0;
  CFileInfo entry;
  while (log.NextEntry(&cursor, &entry)) {
    const size_t before = entry.Text().size();
    if (entry.Text().data() < log.Text().data() ||
        entry.Text().data() + before > log.Text().data() + log.Text().size()) {
      __builtin_trap();
    }
    if (entry.Path().size() > 259 || entry.Creator().size() > 79) __builtin_trap();
    entry.RepairSwappedEntry();
    if (entry.Text().size() != before) __builtin_trap();
    entry.IsMarked();
  }
  if (cursor > log.Text().size()) __builtin_trap();
  if (log.Rewrite() != 1 || scratch.Size() > 2 * size + 8) __builtin_trap();
  return 0;
}

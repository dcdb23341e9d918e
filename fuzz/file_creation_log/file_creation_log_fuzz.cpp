// Log text from outside through the entry walk: every entry lies inside the text, fields stay
// within their limits, a repair keeps the entry's length, and a rewrite never grows entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/file_creation_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  CFileLog log(std::string(reinterpret_cast<const char*>(data), size));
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
  const std::string rewritten = log.Rewritten();
  if (rewritten.size() > 2 * log.Text().size() + 8) __builtin_trap();
  return 0;
}

// Writes a sample server folder with generated large folders (see README.md).
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "model/bulk_generator.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vngen <sample folder> <output folder> <count>...\n");
    return 2;
  }
  std::vector<size_t> counts;
  for (int i = 3; i < argc; ++i) {
    size_t count = 0;
    const std::string_view text(argv[i]);
    if (std::from_chars(text.data(), text.data() + text.size(), count).ec != std::errc() || count == 0) {
      std::fprintf(stderr, "vngen: not a count: %s\n", argv[i]);
      return 2;
    }
    counts.push_back(count);
  }
  size_t added = 0;
  std::string error;
  if (!vnclient::model::WriteGeneratedSample(argv[1], argv[2], counts, &added, &error)) {
    std::fprintf(stderr, "vngen: %s\n", error.c_str());
    return 1;
  }
  std::printf("vngen: %zu objects added\n", added);
  return 0;
}

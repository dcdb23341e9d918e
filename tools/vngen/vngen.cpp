// Writes a sample server folder with generated large folders and, on request, one large
// document (see README.md).
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "model/bulk_generator.h"

namespace {

constexpr std::string_view kDocumentOption = "--document-mb=";
constexpr size_t kBytesPerMegabyte = 1024 * 1024;
constexpr size_t kMaxDocumentMegabytes = 1024;

bool ParseCount(std::string_view text, size_t* count) {
  return std::from_chars(text.data(), text.data() + text.size(), *count).ec == std::errc() && *count != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vngen <sample folder> <output folder> [--document-mb=<n>] <count>...\n");
    return 2;
  }
  std::vector<size_t> counts;
  size_t documentBytes = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string_view text(argv[i]);
    size_t count = 0;
    if (text.rfind(kDocumentOption, 0) == 0) {
      if (!ParseCount(text.substr(kDocumentOption.size()), &count) || count > kMaxDocumentMegabytes) {
        std::fprintf(stderr, "vngen: not a document size in MB (1 to %zu): %s\n", kMaxDocumentMegabytes, argv[i]);
        return 2;
      }
      documentBytes = count * kBytesPerMegabyte;
      continue;
    }
    if (!ParseCount(text, &count)) {
      std::fprintf(stderr, "vngen: not a count: %s\n", argv[i]);
      return 2;
    }
    counts.push_back(count);
  }
  size_t added = 0;
  std::string error;
  if (!vnclient::model::WriteGeneratedSample(argv[1], argv[2], counts, &added, &error, documentBytes)) {
    std::fprintf(stderr, "vngen: %s\n", error.c_str());
    return 1;
  }
  std::printf("vngen: %zu objects added\n", added);
  return 0;
}

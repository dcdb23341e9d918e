// Writes a sample server folder with generated large folders, on request one large document
// and generated mail (see README.md).
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "model/bulk_generator.h"
#include "platform/ole.h"
#include "tools/vngen/generated_mail.h"
#include "tools/vngen/generated_msg_file.h"

namespace {

constexpr std::string_view kDocumentOption = "--document-mb=";
constexpr std::string_view kServerMailOption = "--server-mail=";
constexpr std::string_view kStoredMailOption = "--stored-mail=";
constexpr size_t kBytesPerMegabyte = 1024 * 1024;
constexpr size_t kMaxDocumentMegabytes = 1024;

// The view is parsed by its length, so no terminating null is needed. Zero, a minus sign and a
// value too large for size_t all fail, which lets main use a count of 0 to mean that an argument
// has not been read yet.
bool ParseCount(std::string_view text, size_t* count) {
  return std::from_chars(text.data(), text.data() + text.size(), *count).ec == std::errc() && *count != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: vngen <sample folder> <output folder> [--document-mb=<n>] [--server-mail=<n>] "
                 "[--stored-mail=<n>] <count>...\n");
    return 2;
  }
  std::vector<size_t> counts;
  size_t documentBytes = 0;
  vngen::MailCounts mail;
  for (int i = 3; i < argc; ++i) {
    const std::string_view text(argv[i]);
    size_t count = 0;
    if (text.rfind(kDocumentOption, 0) == 0) {
      // The size is bounded before it is multiplied: the largest, 1024 MB, gives 1073741824 bytes,
      // which fits a 32-bit size_t too.
      if (!ParseCount(text.substr(kDocumentOption.size()), &count) || count > kMaxDocumentMegabytes) {
        std::fprintf(stderr, "vngen: not a document size in MB (1 to %zu): %s\n", kMaxDocumentMegabytes, argv[i]);
        return 2;
      }
      documentBytes = count * kBytesPerMegabyte;
      continue;
    }
    // Each mail option writes straight into its field of mail. The copy in count marks the
    // argument as read, since a successful parse is never 0; an argument that matches neither
    // option leaves count at 0 and goes on to be read as a plain count.
    for (auto [option, target] : {std::pair{kServerMailOption, &mail.serverMails}, {kStoredMailOption, &mail.storedMails}}) {
      if (text.rfind(option, 0) != 0) continue;
      if (!ParseCount(text.substr(option.size()), target)) {
        std::fprintf(stderr, "vngen: not a count of mails: %s\n", argv[i]);
        return 2;
      }
      count = *target;
    }
    if (count) continue;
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
  if (mail.serverMails || mail.storedMails) {
    // COM is initialized just for the mail step and ended before the result is looked at, on
    // success and failure alike.
    if (FAILED(CoInitializeEx(nullptr, 0))) return 1;
    vngen::StoredMailMix mix;
    const bool written = vngen::AddGeneratedMail(argv[2], mail, vngen::WriteGeneratedMsgFile, &mix, &error);
    CoUninitialize();
    if (!written) {
      std::fprintf(stderr, "vngen: %s\n", error.c_str());
      return 1;
    }
    // The total takes in one more object for each kind of mail asked for: 5 server mails and 3
    // stored mails add 5 + 3 + 1 + 1 = 10.
    added += mail.serverMails + mail.storedMails + (mail.serverMails ? 1 : 0) + (mail.storedMails ? 1 : 0);
    if (mail.storedMails)
      std::printf("vngen: stored mail: %zu .eml and %zu .msg files, %zu bytes\n", mix.emlFiles, mix.msgFiles, mix.bytes);
  }
  std::printf("vngen: %zu objects added\n", added);
  return 0;
}

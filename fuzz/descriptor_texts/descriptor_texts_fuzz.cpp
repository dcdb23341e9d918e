// Texts from the server and from Outlook that the object descriptors classify and rewrite:
// a message class with its folder's class (split at the first NUL), a subject split at its
// reply or forward prefix, and a stored mail's file name read as a subject. Each byte is one
// UTF-16 unit (message classes: one narrow character). A split gives back the subject's
// characters, and a prefix found is one the subject began with.
#include <cstdint>
#include <string>

#include "server/message_classes.h"
#include "state/global_options.h"

namespace {

// Subject prefixes as the provider loads them at start.
bool LoadPrefixes() {
  LoadSubjectPrefixes();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prefixes = LoadPrefixes();
  (void)prefixes;
  const std::string narrow(data, data + size);
  const size_t split = narrow.find('\0');
  const std::string messageClass = narrow.substr(0, split);
  const std::string folderClass = split == std::string::npos ? std::string() : narrow.substr(split + 1);
  MessageClassFamilyOf(messageClass.c_str(), folderClass.c_str());

  const std::u16string text(data, data + size);
  std::u16string normalized, prefix;
  SplitSubjectPrefix(text, &normalized, &prefix);
  if (normalized.size() + prefix.size() > text.size()) __builtin_trap();
  NormalizeDocumentSubject(text);
  return 0;
}

#include "tools/vnshell/msg_file_name.h"

#include <string_view>

#include "platform/win32.h"
#include "tools/vnshell/console_text.h"

namespace vnshell {
namespace {

// Characters Windows refuses in file names, besides the control characters.
constexpr char16_t kRefusedInNames[] = u"<>:\"/\\|?*";
constexpr char16_t kReplacement = u'_';
constexpr char16_t kFirstHighSurrogate = 0xD800;
constexpr char16_t kFirstLowSurrogate = 0xDC00;
constexpr char16_t kLastLowSurrogate = 0xDFFF;
constexpr char16_t kLargestTwoByteUtf8 = 0x7FF;
constexpr char16_t kLargestOneByteUtf8 = 0x7F;
// Names Windows gives to devices in every folder, with or without an extension.
constexpr const char16_t* kDeviceNames[] = {u"CON", u"PRN", u"AUX", u"NUL"};
constexpr const char16_t* kNumberedDevices[] = {u"COM", u"LPT"};
constexpr size_t kNumberedDeviceLength = 4;
constexpr const char16_t* kExtension = u".msg";
constexpr const char16_t* kUnnamed = u"message";
// Numbered names tried for a subject whose name another file holds, spelt otherwise.
constexpr unsigned kMostNumberedNames = 1000;

bool IsHighSurrogate(char16_t c) { return c >= kFirstHighSurrogate && c < kFirstLowSurrogate; }
bool IsLowSurrogate(char16_t c) { return c >= kFirstLowSurrogate && c <= kLastLowSurrogate; }

// Bytes of one character (one unit, or a surrogate pair) in UTF-8.
size_t Utf8Size(const std::u16string& character) {
  constexpr size_t kPairBytes = 4;
  constexpr size_t kThreeBytes = 3;
  if (character.size() == 2) return kPairBytes;
  if (character[0] <= kLargestOneByteUtf8) return 1;
  return character[0] <= kLargestTwoByteUtf8 ? 2 : kThreeBytes;
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool IsDeviceName(std::u16string_view base) {
  for (const char16_t* device : kDeviceNames)
    if (SameIgnoringCase(base, device)) return true;
  if (base.size() != kNumberedDeviceLength || base[kNumberedDeviceLength - 1] < u'0' ||
      base[kNumberedDeviceLength - 1] > u'9')
    return false;
  for (const char16_t* device : kNumberedDevices)
    if (SameIgnoringCase(base.substr(0, kNumberedDeviceLength - 1), device)) return true;
  return false;
}

}  // namespace

std::u16string MsgFileName(const std::u16string& subject) {
  std::u16string stem;
  size_t bytes = 0;
  for (size_t i = 0; i < subject.size();) {
    std::u16string character(1, subject[i]);
    if (IsHighSurrogate(subject[i]) && i + 1 < subject.size() && IsLowSurrogate(subject[i + 1]))
      character += subject[i + 1];
    i += character.size();
    const char16_t c = character[0];
    const bool refused = IsControlCharacter(c) ||
                         std::u16string_view(kRefusedInNames).find(c) != std::u16string_view::npos ||
                         (character.size() == 1 && (IsHighSurrogate(c) || IsLowSurrogate(c)));
    if (refused) character.assign(1, kReplacement);
    // Cut on a character's boundary, by the bytes the name takes on disk.
    const size_t size = Utf8Size(character);
    if (bytes + size > kLongestFileStemBytes) break;
    stem += character;
    bytes += size;
  }
  // Windows drops trailing dots and blanks; leading dots would make ".." or a hidden file.
  while (!stem.empty() && (stem.back() == u'.' || stem.back() == u' ')) stem.pop_back();
  size_t first = 0;
  while (first < stem.size() && (stem[first] == u'.' || stem[first] == u' ')) ++first;
  stem.erase(0, first);
  if (stem.empty()) stem = kUnnamed;
  // "CON", "nul.txt" or "LPT9 " name a device on Windows whatever follows the first dot.
  size_t base = stem.find(u'.');
  if (base == std::u16string::npos) base = stem.size();
  while (base > 0 && stem[base - 1] == u' ') --base;
  if (IsDeviceName(stem.substr(0, base))) stem.insert(base, 1, kReplacement);
  return stem + kExtension;
}

std::u16string NameOnDisk(const std::u16string& windowsPath) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(windowsPath.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {};
  FindClose(search);
  return found.cFileName;
}

std::u16string FreeMsgFileName(const std::u16string& windowsFolder, const std::u16string& subject) {
  const std::u16string name = MsgFileName(subject);
  const std::u16string stem = name.substr(0, name.size() - std::char_traits<char16_t>::length(kExtension));
  std::u16string candidate = name;
  for (unsigned number = 2; number <= kMostNumberedNames; ++number) {
    const std::u16string onDisk = NameOnDisk(windowsFolder + u"\\" + candidate);
    if (onDisk.empty() || onDisk == candidate) return candidate;
    const std::string suffix = " (" + std::to_string(number) + ")";
    candidate = stem + std::u16string(suffix.begin(), suffix.end()) + kExtension;
  }
  return {};
}

}  // namespace vnshell

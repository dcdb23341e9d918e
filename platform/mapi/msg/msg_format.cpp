// Element names and the name hash of the .msg layout.
#include "mapi/msg/msg_format.h"

#include <cstdio>

#include "mapi/rtf/rtf_codec.h"

namespace vn::msg {

// Builds and recognises the element names of a .msg storage. The builders print a tag, index or
// number as upper-case hex through one formatter, which widens the text to UTF-16. The parsers go
// the other way: they match a fixed prefix and then read eight hex digits. Both directions must
// agree on prefix and width, or a storage written under a name would not be recognised on loading.
const char16_t kPropertiesStreamName[] = u"__properties_version1.0";
const char16_t kNameIdStorageName[] = u"__nameid_version1.0";
const char16_t kGuidStreamName[] = u"__substg1.0_00020102";
const char16_t kEntryStreamName[] = u"__substg1.0_00030102";
const char16_t kStringStreamName[] = u"__substg1.0_00040102";
const char16_t kEmbeddedObjectName[] = u"__substg1.0_3701000D";

namespace {

constexpr char kValueStreamPrefix[] = "__substg1.0_";
constexpr char kRecipientPrefix[] = "__recip_version1.0_#";
constexpr char kAttachmentPrefix[] = "__attach_version1.0_#";
constexpr size_t kNumberDigits = 8;

std::u16string Widen(const char* text) {
  std::u16string wide;
  // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a different
  // character.
  for (; *text != '\0'; ++text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return wide;
}

std::u16string Formatted(const char* format, ULONG a, ULONG b = 0) {
  // The longest name made here has 29 characters, so 64 bytes are enough; a format with one number
  // ignores b.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(a), static_cast<unsigned>(b));
  return Widen(buffer);
}

bool HasPrefix(const char16_t* name, const char* prefix, const char16_t** rest) {
  for (; *prefix != '\0'; ++prefix, ++name) {
    // A name shorter than the prefix fails here at its terminator, so nothing past its end is
    // read.
    if (*name != static_cast<char16_t>(*prefix)) return false;
  }
  *rest = name;
  return true;
}

// Exactly eight hex digits (either case) and the end of the name.
bool ParseNumber(const char16_t* digits, ULONG* number) {
  ULONG value = 0;
  for (size_t i = 0; i < kNumberDigits; ++i) {
    // Too few digits end the loop at the terminator, which is no hex digit.
    const char16_t c = digits[i];
    ULONG digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else {
      return false;
    }
    // Eight digits of four bits fill 32 bits exactly, without overflow: "0000001F" gives 31.
    value = value << 4 | digit;
  }
  if (digits[kNumberDigits] != u'\0') return false;
  *number = value;
  return true;
}

bool ParseNumbered(const char16_t* name, const char* prefix, ULONG* number) {
  const char16_t* rest = nullptr;
  return name != nullptr && HasPrefix(name, prefix, &rest) && ParseNumber(rest, number);
}

}  // namespace

std::u16string ValueStreamName(ULONG tag) { return Formatted("__substg1.0_%08X", tag); }
std::u16string ValueElementStreamName(ULONG tag, ULONG index) {
  return Formatted("__substg1.0_%08X-%08X", tag, index);
}
// Stream id 0x1000 gives "__substg1.0_10000102".
std::u16string NameBucketStreamName(ULONG streamId) { return Formatted("__substg1.0_%04X0102", streamId); }
std::u16string RecipientStorageName(ULONG number) { return Formatted("__recip_version1.0_#%08X", number); }
std::u16string AttachmentStorageName(ULONG number) { return Formatted("__attach_version1.0_#%08X", number); }

bool ParseRecipientStorageName(const char16_t* name, ULONG* number) {
  return ParseNumbered(name, kRecipientPrefix, number);
}
bool ParseAttachmentStorageName(const char16_t* name, ULONG* number) {
  return ParseNumbered(name, kAttachmentPrefix, number);
}
bool IsValueStreamName(const char16_t* name) {
  const char16_t* rest = nullptr;
  return name != nullptr && HasPrefix(name, kValueStreamPrefix, &rest);
}

ULONG NameCrc(const BYTE* data, size_t size) { return vnp::mapi::RtfCrc(data, size); }

}  // namespace vn::msg

/*
 * Converts between 32-bit property tags and their textual names, and reads lists of tags. Writing
 * and reading a name share one prefix constant, so the two directions stay inverse. Zero doubles
 * as the answer for no tag, which is why the list reader drops it.
 */
#include "server/server_prop_names.h"

namespace {

constexpr std::u16string_view kTagNamePrefix = u"zpv_0x";
constexpr size_t kTagHexDigits = 8;
constexpr ULONG kHexRadix = 16;

int HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

WCHAR LowerAsciiChar(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

bool IsSeparator(WCHAR c) { return c == u',' || c == u';' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The hexadecimal number of the whole text; false for an empty, malformed or too long text.
bool ParseHex(std::u16string_view text, ULONG* value) {
  // A bare "0x" is not longer than two characters, so it keeps its prefix and fails at the "x".
  if (text.size() > 2 && text[0] == u'0' && LowerAsciiChar(text[1]) == u'x') text.remove_prefix(2);
  // Eight digits are 32 bits, so the sum below cannot overflow.
  if (text.empty() || text.size() > kTagHexDigits) return false;
  ULONG number = 0;
  for (WCHAR c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    number = number * kHexRadix + static_cast<ULONG>(digit);
  }
  *value = number;
  return true;
}

}  // namespace

std::u16string ServerPropNameOfTag(ULONG tag) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string name(kTagNamePrefix);
  // Takes the highest four bits first: for 0x0037001F, shift 28 gives "0" and shift 16 gives "7".
  for (int shift = 28; shift >= 0; shift -= 4) name += kDigits[(tag >> shift) & 0xF];
  return name;
}

ULONG TagFromServerPropName(std::u16string_view name) {
  if (name.size() != kTagNamePrefix.size() + kTagHexDigits) return 0;
  // The prefix exactly as the writer spells it: "ZPV_0x" or "zpv_0X" name no tag.
  if (name.substr(0, kTagNamePrefix.size()) != kTagNamePrefix) return 0;
  ULONG tag = 0;
  return ParseHex(name.substr(kTagNamePrefix.size()), &tag) ? tag : 0;
}

std::vector<ULONG> ParseServerTagList(std::u16string_view text) {
  std::vector<ULONG> tags;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsSeparator(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    ULONG tag = 0;
    // With "0x10, zz;0" only 0x10 is kept; a bad entry does not end the list.
    if (end > at && ParseHex(text.substr(at, end - at), &tag) && tag != 0) tags.push_back(tag);
    at = end;
  }
  return tags;
}

/*
 * Parses the text forms of binary values, times and escaped strings into native values, with the
 * outcome in the return value. ParseServerBinary validates the whole text before it decodes, so
 * text that is not binary leaves the caller's bytes alone. ParseIsoTime and DecodeEscapedText
 * likewise write their output only on success.
 */
#include "mapi/server_text.h"

#include "inbound/time_values.h"
#include "support/text_encodings.h"

#include <cstring>

namespace {

constexpr char16_t kBinaryPrefix[] = u"|*|";
constexpr size_t kPrefixLength = 3;
constexpr ULONG kMaxDecimal = 0x7FFFFFFF;

int HexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

template <typename Char>
bool DecodeHex(const Char* hex, size_t length, std::vector<BYTE>& bytes) {
  // Two digits make one byte, so "3F" becomes 3 << 4 | 15 = 63. On a bad digit the vector has
  // already been resized and may be partly filled.
  if (length == 0 || length % 2) return false;
  bytes.resize(length / 2);
  for (size_t i = 0; i < length; i += 2) {
    int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i / 2] = static_cast<BYTE>(high << 4 | low);
  }
  return true;
}

size_t Length(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Reads a decimal number at `p` (at least one digit, bounded); advances `p` past it.
bool ReadDecimal(const WCHAR*& p, ULONG& value) {
  if (*p < '0' || *p > '9') return false;
  ULONGLONG v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    // Testing after each digit keeps the 64-bit value from overflowing however long the run of
    // digits is.
    if (v > kMaxDecimal) return false;
  }
  value = static_cast<ULONG>(v);
  return true;
}

}  // namespace

bool DecodeHexText(const char* hex, size_t length, std::vector<BYTE>& bytes) {
  return hex && DecodeHex(hex, length, bytes);
}

// Accepts bare hex or a counted form: "|*|2|0AFF" states 2 bytes, and its 4 digits match 2 * 2,
// giving 0A FF. Bare text of even length made only of hex digits, such as "face", counts as binary
// too.
ServerBinaryText ParseServerBinary(const WCHAR* text, std::vector<BYTE>& bytes) {
  if (!text) return ServerBinaryText::NotBinaryText;
  const WCHAR* digits = text;
  bool counted = false;
  ULONG count = 0;
  // The length test keeps the comparison from running past the end of a short text.
  if (Length(text) >= kPrefixLength && std::char_traits<char16_t>::compare(text, kBinaryPrefix, kPrefixLength) == 0) {
    const WCHAR* p = text + kPrefixLength;
    if (!ReadDecimal(p, count) || *p != '|') return ServerBinaryText::NotBinaryText;
    digits = p + 1;
    counted = true;
  }
  const size_t length = Length(digits);
  if (length == 0 || length % 2) return ServerBinaryText::NotBinaryText;
  for (size_t i = 0; i < length; ++i)
    if (HexDigit(digits[i]) < 0) return ServerBinaryText::NotBinaryText;
  if (counted && length != size_t(count) * 2) return ServerBinaryText::NotBinaryText;
  return DecodeHex(digits, length, bytes) ? ServerBinaryText::Bytes : ServerBinaryText::DecodeFailed;
}

// FILETIME begins in 1601, so "1500-01-01T00:00:00" passes ParseISO but is refused here.
bool ParseIsoTime(const WCHAR* text, SYSTEMTIME& time) {
  VnsupGMT3 parsed;
  if (!parsed.ParseISO(text)) return false;
  FILETIME ft;
  SYSTEMTIME st = parsed.gmt;
  // The day of the week follows from the date; a date the calendar does not hold fails.
  if (!SystemTimeToFileTime(&st, &ft) || !FileTimeToSystemTime(&ft, &st)) return false;
  time = st;
  return true;
}

bool DecodeEscapedText(const WCHAR* text, std::u16string& decoded) {
  if (!text) return false;
  ControlCharDecoder decoder(text);
  if (decoder.Unescape() == 0) return false;
  const WCHAR* result = decoder.Result().GetText();
  // A null result stands for empty text, and a string cannot be assigned from null.
  decoded = result ? result : u"";
  return true;
}

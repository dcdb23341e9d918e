#include "mapi/server_text.h"

#include <cstring>

namespace {

constexpr char16_t kBinaryPrefix[] = u"|*|";
constexpr char16_t kEscapePrefix[] = u"|$|";
constexpr size_t kPrefixLength = 3;
constexpr size_t kMinIsoLength = 18;
constexpr size_t kIsoMonthAt = 5, kIsoDayAt = 8, kIsoHourAt = 11, kIsoMinuteAt = 14, kIsoSecondAt = 17;
constexpr ULONG kMaxDecimal = 0x7FFFFFFF;

int HexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

template <typename Char>
bool DecodeHex(const Char* hex, size_t length, std::vector<BYTE>& bytes) {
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
    if (v > kMaxDecimal) return false;
  }
  value = static_cast<ULONG>(v);
  return true;
}

// The leading integer of a fixed ISO field, as the C library reads it.
WORD IsoField(const WCHAR* text, size_t at) {
  ULONG v = 0;
  const WCHAR* p = text + at;
  ULONG n = 0;
  while (*p >= '0' && *p <= '9' && n < 5) {
    v = v * 10 + (*p++ - '0');
    ++n;
  }
  return static_cast<WORD>(v);
}

}  // namespace

bool DecodeHexText(const char* hex, size_t length, std::vector<BYTE>& bytes) {
  return hex && DecodeHex(hex, length, bytes);
}

ServerBinaryText ParseServerBinary(const WCHAR* text, std::vector<BYTE>& bytes) {
  if (!text) return ServerBinaryText::NotBinaryText;
  const WCHAR* digits = text;
  bool counted = false;
  ULONG count = 0;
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

bool ParseIsoTime(const WCHAR* text, SYSTEMTIME& time) {
  if (!text || Length(text) < kMinIsoLength) return false;
  SYSTEMTIME st = {};
  st.wYear = IsoField(text, 0);
  st.wMonth = IsoField(text, kIsoMonthAt);
  st.wDay = IsoField(text, kIsoDayAt);
  st.wHour = IsoField(text, kIsoHourAt);
  st.wMinute = IsoField(text, kIsoMinuteAt);
  st.wSecond = IsoField(text, kIsoSecondAt);
  FILETIME ft;
  // The day of the week follows from the date; a date the calendar does not hold fails.
  if (!SystemTimeToFileTime(&st, &ft) || !FileTimeToSystemTime(&ft, &st)) return false;
  time = st;
  return true;
}

bool DecodeEscapedText(const WCHAR* text, std::u16string& decoded) {
  if (!text || Length(text) < kPrefixLength ||
      std::char_traits<char16_t>::compare(text, kEscapePrefix, kPrefixLength) != 0)
    return false;
  const WCHAR* p = text + kPrefixLength;
  ULONG length = 0, count = 0;
  if (!ReadDecimal(p, length) || *p++ != '|' || !ReadDecimal(p, count) || count == 0 || *p++ != '|') return false;
  const WCHAR* items = p;
  // The text begins after the count-th '|' from the items.
  for (ULONG seen = 0; seen < count; ++p) {
    if (!*p) return false;
    if (*p == '|') ++seen;
  }
  std::u16string result(p);
  if (result.size() != length) return false;
  p = items;
  for (ULONG i = 0; i < count; ++i) {
    ULONG code = 0;
    int digits = 0;
    for (int d; (d = HexDigit(*p)) >= 0 && digits < 8; ++p, ++digits) code = code << 4 | d;
    ULONG index = 0;
    if (!digits || *p++ != '@' || !ReadDecimal(p, index) || *p++ != '|') return false;
    if (index >= length || result[index] != u'.') return false;
    result[index] = static_cast<char16_t>(code & 0xFF);
  }
  decoded = std::move(result);
  return true;
}

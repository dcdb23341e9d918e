// Text to numbers and back, with the C runtime's rules and Windows' 32-bit LONG and ULONG.
#include <cerrno>
#include <climits>

#include "platform/win32/kernel/text.h"

namespace {

constexpr int kMinRadix = 2;
constexpr int kMaxRadix = 36;
constexpr ULONGLONG kLongMaxMagnitude = 0x7FFFFFFFULL;
// The negative limit is one larger than the positive one, so ToSigned takes the two separately.
constexpr ULONGLONG kLongMinMagnitude = 0x80000000ULL;
constexpr ULONGLONG kULongMax = 0xFFFFFFFFULL;
constexpr ULONGLONG kInt64MaxMagnitude = 0x7FFFFFFFFFFFFFFFULL;
constexpr ULONGLONG kInt64MinMagnitude = 0x8000000000000000ULL;

// The range from tab to carriage return is 0x09 to 0x0D.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsSpace(WCHAR c) { return iswspace(c) != 0; }

// Gives a value for any letter, 'f' 15 and 'z' 35; the caller compares it with the base to decide
// whether it is a digit there.
int DigitValue(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 10);
  return kMaxRadix;  // never a digit
}

// The result before any limit is applied: sign and magnitude are kept apart so that the signed and
// unsigned conversions can each clamp in their own way.
template <class Char>
struct ParsedInteger {
  ULONGLONG magnitude = 0;
  bool negative = false;
  bool overflow = false;  // the magnitude does not fit in 64 bits
  bool valid = false;     // a digit was read
  const Char* end = nullptr;
};

// Skips spaces, takes a sign, settles the base, then gathers digits up to the first character that
// is none. errno is set on errors but never cleared, so a caller that tests it must zero it
// beforehand.
template <class Char>
ParsedInteger<Char> ParseInteger(const Char* text, int base) {
  ParsedInteger<Char> result;
  result.end = text;
  if (text == nullptr || base < 0 || base == 1 || base > kMaxRadix) {
    errno = EINVAL;
    return result;
  }
  const Char* p = text;
  while (IsSpace(*p)) ++p;
  // If no digit follows, the sign is not consumed: end still points at the start of the text.
  if (*p == '-' || *p == '+') result.negative = (*p++ == '-');
  // The prefix counts only with a hex digit after it: "0xg" reads as 0 and ends at the 'x'. The
  // tests stop at the first mismatch, so nothing beyond the terminator is read.
  bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16;
  // With base 0, "0x1F" is read in base 16, "017" in base 8 as 15, and "17" in base 10.
  if (base == 0) base = hexPrefix ? 16 : (p[0] == '0' ? 8 : 10);
  if (base == 16 && hexPrefix) p += 2;
  const ULONGLONG radix = static_cast<ULONGLONG>(base);
  // A negative char becomes a very large unsigned value here, which DigitValue treats as no digit.
  for (int digit; (digit = DigitValue(static_cast<unsigned>(*p))) < base; ++p) {
    result.valid = true;
    // Tested by division before multiplying, since the product itself could wrap. After an
    // overflow the loop goes on, so that end still lands behind the last digit.
    if (result.magnitude > (ULLONG_MAX - static_cast<ULONGLONG>(digit)) / radix) {
      result.overflow = true;
    } else {
      result.magnitude = result.magnitude * radix + static_cast<ULONGLONG>(digit);
    }
  }
  if (result.valid) result.end = p;
  return result;
}

template <class Char>
void StoreEnd(const ParsedInteger<Char>& parsed, Char** end) {
  if (end != nullptr) *end = const_cast<Char*>(parsed.end);
}

// A signed result of the given limits, clamped with ERANGE.
template <class Char>
LONGLONG ToSigned(const ParsedInteger<Char>& parsed, ULONGLONG maxMagnitude, ULONGLONG minMagnitude) {
  if (parsed.negative) {
    if (parsed.overflow || parsed.magnitude > minMagnitude) {
      errno = ERANGE;
      // Negating 2^63 directly would not fit a LONGLONG. For LONG this gives -0x7FFFFFFF - 1 =
      // -2147483648.
      return -static_cast<LONGLONG>(minMagnitude - 1) - 1;
    }
    // The lowest 64-bit value is chosen by name for the same reason.
    return parsed.magnitude == kInt64MinMagnitude ? LLONG_MIN : -static_cast<LONGLONG>(parsed.magnitude);
  }
  if (parsed.overflow || parsed.magnitude > maxMagnitude) {
    errno = ERANGE;
    return static_cast<LONGLONG>(maxMagnitude);
  }
  return static_cast<LONGLONG>(parsed.magnitude);
}

// An unsigned result of the given maximum; a '-' negates modulo the width, as in C.
template <class Char>
ULONGLONG ToUnsigned(const ParsedInteger<Char>& parsed, ULONGLONG maximum) {
  if (parsed.overflow || parsed.magnitude > maximum) {
    errno = ERANGE;
    return maximum;
  }
  // For a 32-bit result "-1" becomes (0 - 1) & 0xFFFFFFFF = 4294967295, without ERANGE.
  return parsed.negative ? (0 - parsed.magnitude) & maximum : parsed.magnitude;
}

// Takes no buffer size: the caller provides room for the digits, a sign and the terminator, up to
// 65 units for a 64-bit value in radix 2. A radix outside 2 to 36 gives an empty string.
template <class Char>
Char* FormatUnsigned(ULONGLONG magnitude, bool negative, Char* buffer, int radix) {
  if (buffer == nullptr) return buffer;
  if (radix < kMinRadix || radix > kMaxRadix) {
    buffer[0] = 0;
    return buffer;
  }
  // Radix 2 needs the most digits, 64.
  Char digits[72];
  size_t count = 0;
  // Runs at least once, so zero is written as "0". Digits come out lowest first and are reversed
  // on the way to the buffer.
  do {
    unsigned digit = static_cast<unsigned>(magnitude % static_cast<ULONGLONG>(radix));
    digits[count++] = static_cast<Char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    magnitude /= static_cast<ULONGLONG>(radix);
  } while (magnitude != 0);
  size_t out = 0;
  if (negative) buffer[out++] = '-';
  while (count > 0) buffer[out++] = digits[--count];
  buffer[out] = 0;
  return buffer;
}

// The C runtime writes negative values with a sign only in radix 10; other radixes show
// the two's complement of the value's own width.
template <class Char>
Char* FormatSigned(LONGLONG value, ULONGLONG widthMask, Char* buffer, int radix) {
  // Subtracting from zero in unsigned arithmetic gives the right magnitude even for the lowest
  // value, where a signed negation would overflow.
  if (radix == 10 && value < 0) return FormatUnsigned(0 - static_cast<ULONGLONG>(value), true, buffer, radix);
  // A negative int was sign-extended to 64 bits; the mask cuts it back to its width, so -1 from
  // _itow in radix 16 is "ffffffff" and not sixteen digits.
  return FormatUnsigned(static_cast<ULONGLONG>(value) & widthMask, false, buffer, radix);
}

}  // namespace

LONG wcstol(const WCHAR* text, WCHAR** end, int base) {
  auto parsed = ParseInteger(text, base);
  StoreEnd(parsed, end);
  // ToSigned has already clamped to the 32-bit limits, so the cast loses nothing.
  return static_cast<LONG>(ToSigned(parsed, kLongMaxMagnitude, kLongMinMagnitude));
}

ULONG wcstoul(const WCHAR* text, WCHAR** end, int base) {
  auto parsed = ParseInteger(text, base);
  StoreEnd(parsed, end);
  return static_cast<ULONG>(ToUnsigned(parsed, kULongMax));
}

LONGLONG _wcstoi64(const WCHAR* text, WCHAR** end, int base) {
  auto parsed = ParseInteger(text, base);
  StoreEnd(parsed, end);
  return ToSigned(parsed, kInt64MaxMagnitude, kInt64MinMagnitude);
}

ULONGLONG _wcstoui64(const WCHAR* text, WCHAR** end, int base) {
  auto parsed = ParseInteger(text, base);
  StoreEnd(parsed, end);
  return ToUnsigned(parsed, ULLONG_MAX);
}

// Without an end pointer, text that holds no number gives 0 just as "0" does; null gives 0 with
// errno set to EINVAL.
LONG _wtol(const WCHAR* text) { return wcstol(text, nullptr, 10); }
int _wtoi(const WCHAR* text) { return wcstol(text, nullptr, 10); }
LONGLONG _wtoi64(const WCHAR* text) { return _wcstoi64(text, nullptr, 10); }

LONGLONG _strtoi64(const char* text, char** end, int base) {
  auto parsed = ParseInteger(text, base);
  StoreEnd(parsed, end);
  return ToSigned(parsed, kInt64MaxMagnitude, kInt64MinMagnitude);
}

ULONGLONG _strtoui64(const char* text, char** end, int base) {
  auto parsed = ParseInteger(text, base);
  StoreEnd(parsed, end);
  return ToUnsigned(parsed, ULLONG_MAX);
}

LONGLONG _atoi64(const char* text) { return _strtoi64(text, nullptr, 10); }

WCHAR* _itow(int value, WCHAR* buffer, int radix) { return FormatSigned(value, kULongMax, buffer, radix); }
WCHAR* _ltow(LONG value, WCHAR* buffer, int radix) { return FormatSigned(value, kULongMax, buffer, radix); }
// The unsigned versions never write a sign and need no mask, because widening an unsigned value
// adds only zeros.
WCHAR* _ultow(ULONG value, WCHAR* buffer, int radix) { return FormatUnsigned(value, false, buffer, radix); }
WCHAR* _i64tow(LONGLONG value, WCHAR* buffer, int radix) { return FormatSigned(value, ULLONG_MAX, buffer, radix); }
WCHAR* _ui64tow(ULONGLONG value, WCHAR* buffer, int radix) { return FormatUnsigned(value, false, buffer, radix); }
char* _itoa(int value, char* buffer, int radix) { return FormatSigned(value, kULongMax, buffer, radix); }
char* _ltoa(LONG value, char* buffer, int radix) { return FormatSigned(value, kULongMax, buffer, radix); }
char* _ultoa(ULONG value, char* buffer, int radix) { return FormatUnsigned(value, false, buffer, radix); }
char* _i64toa(LONGLONG value, char* buffer, int radix) { return FormatSigned(value, ULLONG_MAX, buffer, radix); }
char* _ui64toa(ULONGLONG value, char* buffer, int radix) { return FormatUnsigned(value, false, buffer, radix); }

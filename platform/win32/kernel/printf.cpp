// The Microsoft printf dialect: one engine over narrow and wide output that formats into a
// growing string; the bounded functions then copy what fits.
#include "platform/win32/kernel/printf.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/win32/kernel/codepages.h"

namespace {

// The digit count is a minimum, so a null pointer prints as sixteen zeros.
constexpr int kPointerDigits = 16;  // %p: 64-bit pointers as 16 upper-case hex digits
// Stands in for a null %s or %S argument. It is kept narrow and widened when the argument was to
// be wide text.
const char kNullText[] = "(null)";

// What the size prefix said about the argument. FormatOne uses it to pick the type read from the
// argument list, and TakesNarrow to pick the kind of text.
enum class Size { kDefault, kChar, kShort, k32, k64, kPointer, kLongDouble, kNarrow, kWide };

// One conversion between its '%' and its letter, filled by ParseSpec and then only read. The
// precision needs a value for "none" because "%d" and "%.0d" print zero differently.
struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  Size size = Size::kDefault;
  char conversion = 0;
};

// Converts through the ANSI code page in two calls: the first, without a buffer, gives the size
// and the second fills it. MultiByteToWideChar treats a length of 0 as an error, so empty text
// returns early. With an explicit length no terminator is added to the result.
std::u16string Widen(const char* text, size_t length) {
  std::u16string out;
  if (length == 0) return out;
  int needed = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
  out.resize(static_cast<size_t>(needed));
  MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), out.data(), needed);
  return out;
}

// The reverse of Widen, with the same measure-then-fill calls. One wide character may need several
// bytes, so the length of the input cannot serve as the size.
std::string Narrow(const WCHAR* text, size_t length) {
  std::string out;
  if (length == 0) return out;
  int needed = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<size_t>(needed));
  WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), out.data(), needed, nullptr, nullptr);
  return out;
}

// The step through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
// 0x00E9, not 0xFFE9.
template <class Char>
void AppendAscii(std::basic_string<Char>& out, const std::string& text) {
  for (char c : text) out.push_back(static_cast<Char>(static_cast<unsigned char>(c)));
}

// Narrow text into an output of either kind.
void AppendNarrowText(std::string& out, const char* text, size_t length) { out.append(text, length); }
// The overload follows the type of the output, so templates can append either kind of text without
// knowing their own. Only text that changes kind passes through the code page.
void AppendNarrowText(std::u16string& out, const char* text, size_t length) { out += Widen(text, length); }
void AppendWideText(std::string& out, const WCHAR* text, size_t length) { out += Narrow(text, length); }
void AppendWideText(std::u16string& out, const WCHAR* text, size_t length) { out.append(text, length); }

// A count of zero or less adds nothing, so callers may pass width minus length unchecked.
template <class Char>
void Pad(std::basic_string<Char>& out, int count, char c) {
  if (count > 0) out.append(static_cast<size_t>(count), static_cast<Char>(c));
}

// Places an already formatted piece in its field.
template <class Char>
void AppendField(std::basic_string<Char>& out, const std::basic_string<Char>& piece, const Spec& spec) {
  // The piece is measured after conversion, in characters of the output: "ab" in a field of 5 gets
  // 3 spaces. A piece wider than its field is never cut, as the padding is then negative.
  int padding = spec.width - static_cast<int>(piece.size());
  if (!spec.left) Pad(out, padding, ' ');
  out += piece;
  if (spec.left) Pad(out, padding, ' ');
}

// Takes sign and magnitude apart, so that one digit loop serves signed and unsigned values over
// the full 64-bit range. The digits, prefix and zeros are built as ASCII and converted to the
// output's kind at the end.
template <class Char>
void FormatInteger(std::basic_string<Char>& out, const Spec& spec, ULONGLONG magnitude, bool negative) {
  const bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
  unsigned base = 10;
  const char* digitsOf = "0123456789abcdef";
  if (spec.conversion == 'o') base = 8;
  if (spec.conversion == 'x' || spec.conversion == 'X' || spec.conversion == 'p') base = 16;
  if (spec.conversion == 'X' || spec.conversion == 'p') digitsOf = "0123456789ABCDEF";
  std::string digits;
  // Zero yields no digits here. The minimum of 1 below turns that into "0", while an explicit
  // precision of 0 leaves it empty, so "%.0d" of 0 prints nothing.
  for (ULONGLONG v = magnitude; v != 0; v /= base) digits.insert(digits.begin(), digitsOf[v % base]);
  int minimumDigits = spec.conversion == 'p' ? kPointerDigits : (spec.precision >= 0 ? spec.precision : 1);
  if (static_cast<int>(digits.size()) < minimumDigits) {
    digits.insert(0, static_cast<size_t>(minimumDigits) - digits.size(), '0');
  }
  // Runs after the precision zeros, so an octal number that already starts with '0' gets no second
  // one. For an empty string digits[0] is the terminator, so "%#.0o" of 0 still prints "0".
  if (spec.alternate && spec.conversion == 'o' && digits[0] != '0') digits.insert(digits.begin(), '0');
  std::string prefix;
  // Only %d and %i carry a sign, and '+' wins over the space flag when both are given.
  if (isSigned) {
    if (negative) {
      prefix = "-";
    } else if (spec.plus) {
      prefix = "+";
    } else if (spec.space) {
      prefix = " ";
    }
  }
  // Zero gets no "0x", and %p gets none even with '#', since only the letters x and X are tested.
  if (spec.alternate && magnitude != 0 && spec.conversion == 'x') prefix += "0x";
  if (spec.alternate && magnitude != 0 && spec.conversion == 'X') prefix += "0X";
  int length = static_cast<int>(prefix.size() + digits.size());
  // The zeros go between the prefix and the digits: "%06d" of -42 has length 3, gets 3 zeros and
  // prints "-00042". The '-' flag or an explicit precision turns this off, and AppendField then
  // pads with spaces.
  if (spec.zero && !spec.left && spec.precision < 0 && length < spec.width) {
    digits.insert(0, static_cast<size_t>(spec.width - length), '0');
  }
  std::basic_string<Char> piece;
  AppendAscii(piece, prefix + digits);
  AppendField(out, piece, spec);
}

// Floating conversions go through the host's printf, which agrees with the modern
// Microsoft runtime on digits, exponents ("e+05") and "inf"/"nan".
template <class Char>
void FormatFloating(std::basic_string<Char>& out, const Spec& spec, long double value) {
  // Rebuilds the conversion for the host. Width and precision travel as arguments through "*.*",
  // and one 'L' format serves both argument types because the value has been widened to long
  // double.
  std::string format = "%";
  if (spec.left) format += '-';
  if (spec.plus) format += '+';
  if (spec.space) format += ' ';
  if (spec.alternate) format += '#';
  if (spec.zero) format += '0';
  format += "*.*L";
  format += spec.conversion;
  // The host takes a negative '*' precision as not given. That is passed on for %a, whose default
  // is not a fixed digit count; the others get the C default of 6.
  int precision = spec.precision >= 0 ? spec.precision : (spec.conversion == 'a' || spec.conversion == 'A' ? -1 : 6);
  // The first call only measures. The second needs one character more for the terminator, which
  // the resize then drops.
  int needed = std::snprintf(nullptr, 0, format.c_str(), spec.width, precision, value);
  if (needed < 0) return;
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(text.data(), text.size(), format.c_str(), spec.width, precision, value);
  text.resize(static_cast<size_t>(needed));
  // The host has already applied the width, so the text does not go through AppendField.
  AppendAscii(out, text);
}

// Whether a size prefix makes text or a character narrow, given the output kind and the
// conversion letter (lower case: the output's own kind; upper case: the other).
template <class Char>
bool TakesNarrow(const Spec& spec) {
  // An explicit prefix decides before the letter does: %hs is narrow and %ls or %ws wide in either
  // kind of output.
  if (spec.size == Size::kNarrow || spec.size == Size::kShort) return true;
  if (spec.size == Size::k32 || spec.size == Size::kWide) return false;
  // In wide output %s gives own = true against a false size test, so the text is wide; %S gives
  // false against false, so it is narrow. Narrow output reverses both.
  bool own = spec.conversion == 's' || spec.conversion == 'c';
  return own == (sizeof(Char) == 1);
}

// Expects p just after the '%' and leaves it just after the conversion letter. The order is flags,
// width, precision, size, letter. Returns false when the format ends before a letter, as in "%5".
template <class Char>
bool ParseSpec(const Char*& p, Spec& spec, va_list args) {
  // Flags may repeat and come in any order. A leading '0' is consumed here, so "%05d" is the zero
  // flag and width 5.
  for (;; ++p) {
    if (*p == '-') spec.left = true;
    else if (*p == '+') spec.plus = true;
    else if (*p == ' ') spec.space = true;
    else if (*p == '#') spec.alternate = true;
    else if (*p == '0') spec.zero = true;
    else break;
  }
  if (*p == '*') {
    spec.width = va_arg(args, int);
    // A negative '*' width means left alignment in a field of its absolute value: -8 acts like
    // "%-8d".
    if (spec.width < 0) {
      spec.left = true;
      spec.width = -spec.width;
    }
    ++p;
  } else {
    for (; *p >= '0' && *p <= '9'; ++p) spec.width = spec.width * 10 + (*p - '0');
  }
  if (*p == '.') {
    ++p;
    // A '.' without digits is precision 0, not "none", so "%.s" prints no text.
    spec.precision = 0;
    if (*p == '*') {
      spec.precision = va_arg(args, int);
      if (spec.precision < 0) spec.precision = -1;  // a negative precision is taken as none
      ++p;
    } else {
      for (; *p >= '0' && *p <= '9'; ++p) spec.precision = spec.precision * 10 + (*p - '0');
    }
  }
  switch (*p) {
    case 'h':
      ++p;
      spec.size = Size::kShort;
      if (*p == 'h') {
        ++p;
        spec.size = Size::kChar;
      }
      break;
    case 'l':
      ++p;
      spec.size = Size::k32;  // 'l' is 32 bits on Windows
      if (*p == 'l') {
        ++p;
        spec.size = Size::k64;
      }
      break;
    case 'w':
      ++p;
      spec.size = Size::kWide;
      break;
    case 'L':
      ++p;
      spec.size = Size::kLongDouble;
      break;
    // Read as 64-bit values by FormatOne, the size of size_t, intmax_t and ptrdiff_t on 64-bit
    // Windows.
    case 'z': case 'j': case 't':
      ++p;
      spec.size = Size::kPointer;
      break;
    case 'I':
      ++p;
      // p[1] is read only when p[0] matched, so a format that ends after 'I' is not read past its
      // terminator. A bare 'I' means pointer size.
      if (p[0] == '6' && p[1] == '4') {
        p += 2;
        spec.size = Size::k64;
      } else if (p[0] == '3' && p[1] == '2') {
        p += 2;
        // Int is already 32 bits, so I32 needs no size of its own.
        spec.size = Size::kDefault;
      } else {
        spec.size = Size::kPointer;
      }
      break;
    default:
      break;
  }
  if (*p == 0) return false;
  // A wide character above 0x7F must not be cut down to a valid letter: U+0173 would become 's'
  // (0x73). The '?' in its place is a conversion FormatOne refuses.
  spec.conversion = static_cast<char>(*p < 0x80 ? *p : '?');
  ++p;
  return true;
}

// Reads the argument in the type the size prefix names and appends the finished field. A false
// result makes Format give up on the whole string, since the type of the unknown argument, and so
// the place of the next, is not known.
template <class Char>
bool FormatOne(std::basic_string<Char>& out, const Spec& spec, va_list args) {
  switch (spec.conversion) {
    case 'd': case 'i': {
      LONGLONG value;
      switch (spec.size) {
        case Size::k64: case Size::kPointer: case Size::kLongDouble: value = va_arg(args, LONGLONG); break;
        // Short and char arguments arrive promoted to int and are cut back here, so "%hd" of 65535
        // prints -1.
        case Size::kShort: value = static_cast<short>(va_arg(args, int)); break;
        case Size::kChar: value = static_cast<signed char>(va_arg(args, int)); break;
        // Covers %ld too: a Windows long is 32 bits, so it is read as an int and not as the host's
        // long.
        default: value = va_arg(args, int); break;
      }
      // Negates in unsigned arithmetic, because the lowest LONGLONG has no positive counterpart: 0
      // - 0x8000000000000000 wraps to that same value, which is its magnitude.
      ULONGLONG magnitude = value < 0 ? 0 - static_cast<ULONGLONG>(value) : static_cast<ULONGLONG>(value);
      FormatInteger(out, spec, magnitude, value < 0);
      return true;
    }
    case 'u': case 'o': case 'x': case 'X': {
      ULONGLONG value;
      switch (spec.size) {
        case Size::k64: case Size::kPointer: case Size::kLongDouble: value = va_arg(args, ULONGLONG); break;
        case Size::kShort: value = static_cast<unsigned short>(va_arg(args, unsigned)); break;
        // Drops the sign extension of a promoted char, so "%hhx" of -1 prints "ff" and not
        // "ffffffff".
        case Size::kChar: value = static_cast<unsigned char>(va_arg(args, unsigned)); break;
        default: value = va_arg(args, unsigned); break;
      }
      FormatInteger(out, spec, value, false);
      return true;
    }
    case 'p':
      FormatInteger(out, spec, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false);
      return true;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
      // A float is promoted to double when passed, so only 'L' reads another type. Reading the
      // wrong one would misplace the arguments after it.
      long double value = spec.size == Size::kLongDouble ? va_arg(args, long double) : va_arg(args, double);
      FormatFloating(out, spec, value);
      return true;
    }
    case 'c': case 'C': {
      int value = va_arg(args, int);
      std::basic_string<Char> piece;
      if (TakesNarrow<Char>(spec)) {
        char c = static_cast<char>(value);
        // The length of 1 is explicit, so a zero character is written like any other and does not
        // end the text.
        AppendNarrowText(piece, &c, 1);
      } else {
        WCHAR c = static_cast<WCHAR>(value);
        AppendWideText(piece, &c, 1);
      }
      AppendField(out, piece, spec);
      return true;
    }
    case 's': case 'S': {
      std::basic_string<Char> piece;
      // Precision counts characters of the argument before conversion. The loops below test it
      // before they read, so text given with a precision needs no terminator within that length.
      const size_t limit = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
      if (TakesNarrow<Char>(spec)) {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = kNullText;
        size_t length = 0;
        while (length < limit && text[length] != 0) ++length;
        AppendNarrowText(piece, text, length);
      } else {
        const WCHAR* text = va_arg(args, const WCHAR*);
        // Declared outside the null test because text points into it until the piece has been
        // appended.
        std::u16string null;
        if (text == nullptr) {
          null = Widen(kNullText, sizeof(kNullText) - 1);
          text = null.c_str();
        }
        size_t length = 0;
        while (length < limit && text[length] != 0) ++length;
        AppendWideText(piece, text, length);
      }
      AppendField(out, piece, spec);
      return true;
    }
    default:
      return false;  // %n and unknown conversions are refused
  }
}

// Literal characters are copied and each '%' hands over to ParseSpec and FormatOne. On failure out
// keeps what came before the bad conversion, so callers must look at the result before using it.
template <class Char>
bool Format(std::basic_string<Char>& out, const Char* format, va_list args) {
  if (format == nullptr) return false;
  for (const Char* p = format; *p != 0;) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    // Only "%%" itself is a percent sign. "%5%" goes to ParseSpec and is refused.
    if (*p == '%') {
      out.push_back(*p++);
      continue;
    }
    Spec spec;
    if (!ParseSpec(p, spec, args) || !FormatOne(out, spec, args)) return false;
  }
  return true;
}

// count characters of room: the result and its terminator when they fit, else what fits
// and a terminator; -1 when it did not fit or the format was bad.
template <class Char>
int CopyBounded(const std::basic_string<Char>& result, bool ok, Char* buffer, size_t count) {
  // Without room even a terminator cannot be written. An empty result for a real buffer still
  // counts as a success of length 0.
  if (count == 0 || buffer == nullptr) return ok && result.empty() && buffer != nullptr ? 0 : -1;
  if (!ok) {
    buffer[0] = 0;
    return -1;
  }
  // One character is kept for the terminator: "hello" with count 4 stores "hel" and returns -1,
  // with count 6 it stores everything and returns 5.
  size_t fits = std::min(result.size(), count - 1);
  result.copy(buffer, fits);
  buffer[fits] = 0;
  return fits == result.size() ? static_cast<int>(fits) : -1;
}

// The secure forms: a result that does not fit empties the buffer (ERANGE).
template <class Char>
int CopySecure(const std::basic_string<Char>& result, bool ok, Char* buffer, size_t size) {
  // A refused format is reported like a bad argument, with EINVAL, and empties the buffer when
  // there is one.
  if (buffer == nullptr || size == 0 || !ok) {
    if (buffer != nullptr && size != 0) buffer[0] = 0;
    errno = EINVAL;
    return -1;
  }
  // Equality fails as well, since the terminator needs a place: "abc" needs a size of 4.
  if (result.size() >= size) {
    buffer[0] = 0;
    errno = ERANGE;
    return -1;
  }
  result.copy(buffer, result.size());
  buffer[result.size()] = 0;
  return static_cast<int>(result.size());
}

// The caller passes no size, so the buffer must hold WSPRINTF_BUFFER_CHARS characters. Longer text
// is cut without an error and the count written is returned; a refused format gives an empty
// string and 0.
template <class Char>
int CopyUser32(const std::basic_string<Char>& result, bool ok, Char* buffer) {
  if (buffer == nullptr) return 0;
  size_t fits = ok ? std::min(result.size(), static_cast<size_t>(WSPRINTF_BUFFER_CHARS - 1)) : 0;
  result.copy(buffer, fits);
  buffer[fits] = 0;
  return static_cast<int>(fits);
}

// Formats in full and keeps only the length. The terminator is not counted, so a buffer needs one
// character more.
template <class Char>
int Measure(const Char* format, va_list args) {
  std::basic_string<Char> result;
  return Format(result, format, args) ? static_cast<int>(result.size()) : -1;
}

}  // namespace

// Forms the whole body of a variadic function: it declares args and result and returns. The last
// named parameter must be called format, and the call must use args.
#define VN_FORWARD_VARIADIC(call) \
  va_list args;                   \
  va_start(args, format);         \
  int result = call;              \
  va_end(args);                   \
  return result

int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  std::u16string result;
  bool ok = Format(result, format, args);
  return CopyBounded(result, ok, buffer, count);
}
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  VN_FORWARD_VARIADIC(_vsnwprintf(buffer, count, format, args));
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  std::string result;
  bool ok = Format(result, format, args);
  return CopyBounded(result, ok, buffer, count);
}
int _snprintf(char* buffer, size_t count, const char* format, ...) {
  VN_FORWARD_VARIADIC(_vsnprintf(buffer, count, format, args));
}

// Same result as _vsnwprintf: text that does not fit is cut and terminated, and -1 is returned.
int vswprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  return _vsnwprintf(buffer, count, format, args);
}
int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  VN_FORWARD_VARIADIC(_vsnwprintf(buffer, count, format, args));
}

int vswprintf_s(WCHAR* buffer, size_t sizeInWords, const WCHAR* format, va_list args) {
  std::u16string result;
  bool ok = Format(result, format, args);
  return CopySecure(result, ok, buffer, sizeInWords);
}
int swprintf_s(WCHAR* buffer, size_t sizeInWords, const WCHAR* format, ...) {
  VN_FORWARD_VARIADIC(vswprintf_s(buffer, sizeInWords, format, args));
}

// Two limits apply, the buffer and count. Passing the buffer is an error that empties it, while
// passing count alone cuts the text.
int _vsnwprintf_s(WCHAR* buffer, size_t sizeInWords, size_t count, const WCHAR* format, va_list args) {
  std::u16string result;
  bool ok = Format(result, format, args);
  // _TRUNCATE asks for as much as fits, so an overlong result keeps its beginning and does not set
  // ERANGE.
  if (count == _TRUNCATE) return CopyBounded(result, ok, buffer, sizeInWords);
  // Since count is below the buffer size, the cut text and its terminator fit: "hello" with size
  // 10 and count 3 stores "hel" and returns -1.
  if (ok && count < sizeInWords && result.size() > count) {
    result.resize(count);  // cut at count characters, as asked
    CopySecure(result, true, buffer, sizeInWords);
    return -1;
  }
  return CopySecure(result, ok, buffer, sizeInWords);
}
int _snwprintf_s(WCHAR* buffer, size_t sizeInWords, size_t count, const WCHAR* format, ...) {
  VN_FORWARD_VARIADIC(_vsnwprintf_s(buffer, sizeInWords, count, format, args));
}

int vsprintf_s(char* buffer, size_t size, const char* format, va_list args) {
  std::string result;
  bool ok = Format(result, format, args);
  return CopySecure(result, ok, buffer, size);
}
int sprintf_s(char* buffer, size_t size, const char* format, ...) {
  VN_FORWARD_VARIADIC(vsprintf_s(buffer, size, format, args));
}

int _vscwprintf(const WCHAR* format, va_list args) { return Measure(format, args); }
int _scwprintf(const WCHAR* format, ...) { VN_FORWARD_VARIADIC(_vscwprintf(format, args)); }
int _vscprintf(const char* format, va_list args) { return Measure(format, args); }
int _scprintf(const char* format, ...) { VN_FORWARD_VARIADIC(_vscprintf(format, args)); }

int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
  std::u16string result;
  bool ok = Format(result, format, args);
  return CopyUser32(result, ok, buffer);
}
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) { VN_FORWARD_VARIADIC(wvsprintfW(buffer, format, args)); }
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
  std::string result;
  bool ok = Format(result, format, args);
  return CopyUser32(result, ok, buffer);
}
int wsprintfA(LPSTR buffer, LPCSTR format, ...) { VN_FORWARD_VARIADIC(wvsprintfA(buffer, format, args)); }

namespace vnp {

// Formats into a string of its own first, so a refused format leaves out unchanged and an argument
// may point into out itself.
bool AppendFormatV(std::u16string& out, const WCHAR* format, va_list args) {
  std::u16string result;
  if (!Format(result, format, args)) return false;
  out += result;
  return true;
}

bool AppendFormatV(std::string& out, const char* format, va_list args) {
  std::string result;
  if (!Format(result, format, args)) return false;
  out += result;
  return true;
}

bool AppendFormat(std::u16string& out, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  bool result = AppendFormatV(out, format, args);
  va_end(args);
  return result;
}

bool AppendFormat(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool result = AppendFormatV(out, format, args);
  va_end(args);
  return result;
}

}  // namespace vnp

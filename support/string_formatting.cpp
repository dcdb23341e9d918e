/*
 * Formats printf-style text for the string classes and for fixed buffers. The string paths meet in
 * FormatInto, which walks the format over one copy of the arguments to refuse null strings, then
 * formats another copy into a fresh string and swaps that into the result. The FormatV methods
 * hand the finished text to Assign, and the variadic Format methods only wrap them. FormatToBuffer
 * stands apart: it goes straight to _vsnwprintf without the argument check.
 */
#include "support/string_formatting.h"

#include <new>

#include "platform/ole/bstr.h"
#include "platform/win32/kernel/printf.h"
#include "support/narrow_strings.h"
#include "support/system_strings.h"
#include "support/wide_strings.h"

namespace vnsup {
namespace {

template <typename Char>
bool IsDigit(Char c) {
  return c >= '0' && c <= '9';
}

template <typename Char>
bool IsIntegerConversion(Char c) {
  return c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'X';
}

template <typename Char>
bool IsFloatingConversion(Char c) {
  return c == 'e' || c == 'E' || c == 'f' || c == 'F' || c == 'g' || c == 'G' || c == 'a' ||
         c == 'A';
}

// Zero counts as a flag, so in "%08d" the 0 is skipped here and the 8 as the width.
template <typename Char>
bool IsFlag(Char c) {
  return c == '-' || c == '+' || c == ' ' || c == '0' || c == '#';
}

// Walks the conversions of `format` with their arguments, each read with its own type so that
// the walk stays in step with the caller's arguments. Answers false for an argument the rules
// refuse; a conversion it does not know ends the walk (the formatter then judges the format).
template <typename Char>
bool ArgumentsAcceptable(const Char* format, FormatRules rules, va_list args) {
  for (const Char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == 0) return true;
    if (*p == '%') continue;
    // Looks only at the character right after the percent sign, before flags and width are
    // skipped. "%ld" passes; "%lld" is refused because its second l is no integer conversion,
    // while "%I64d" gets a 64-bit value past this test.
    if (rules == FormatRules::StringsAndLongIntegers && *p == 'l' && !IsIntegerConversion(p[1]))
      return false;
    while (IsFlag(*p)) ++p;
    // A star takes the width from an int argument; it has to be consumed, or the following va_arg
    // calls would read the wrong arguments.
    if (*p == '*') {
      (void)va_arg(args, int);
      ++p;
    } else {
      while (IsDigit(*p)) ++p;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        (void)va_arg(args, int);
        ++p;
      } else {
        while (IsDigit(*p)) ++p;
      }
    }
    bool sixtyFourBits = false;
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      sixtyFourBits = true;
      p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      p += 3;
    } else if (p[0] == 'l' && p[1] == 'l') {
      sixtyFourBits = true;
      p += 2;
    } else if (p[0] == 'h' && p[1] == 'h') {
      p += 2;
    } else if (*p == 'I' || *p == 'z' || *p == 'j' || *p == 't') {
      sixtyFourBits = true;
      ++p;
    } else if (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'w') {
      // A single l stays 32 bits wide, as long is on Windows.
      ++p;
    }
    const Char conversion = *p;
    if (IsIntegerConversion(conversion)) {
      if (sixtyFourBits) {
        (void)va_arg(args, long long);
      } else {
        (void)va_arg(args, int);
      }
    } else if (conversion == 'c' || conversion == 'C') {
      (void)va_arg(args, int);
    } else if (IsFloatingConversion(conversion)) {
      (void)va_arg(args, double);
    } else if (conversion == 's' || conversion == 'S' || conversion == 'Z') {
      // A string conversion reads through its pointer, so null is refused here; "%p" prints only
      // the value and accepts null.
      if (!va_arg(args, const void*)) return false;
    } else if (conversion == 'p') {
      (void)va_arg(args, const void*);
    } else {
      // Also reached when the format ends inside a conversion, as in "%5": returning here keeps
      // the loop from stepping past the terminator.
      return true;
    }
  }
  return true;
}

template <typename Char>
bool FormatInto(std::basic_string<Char>* out, FormatRules rules, const Char* format,
                va_list args) {
  if (!out || !format) return false;
  // Reading a va_list uses it up, so the check and the formatting each work on their own copy.
  va_list walk;
  va_copy(walk, args);
  const bool acceptable = ArgumentsAcceptable(format, rules, walk);
  va_end(walk);
  if (!acceptable) return false;
  try {
    // Built apart from out, so an argument may point into the old text of out.
    std::basic_string<Char> result;
    va_list formatting;
    va_copy(formatting, args);
    const bool formatted = vnp::AppendFormatV(result, format, formatting);
    va_end(formatting);
    if (!formatted) return false;
    out->swap(result);
    return true;
  } catch (...) {
    // Out of memory while the result grows: the caller's text stays as it was.
    return false;
  }
}

}  // namespace

bool FormatToString(std::u16string* out, FormatRules rules, const WCHAR* format, va_list args) {
  return FormatInto(out, rules, format, args);
}

bool FormatToString(std::string* out, FormatRules rules, const char* format, va_list args) {
  return FormatInto(out, rules, format, args);
}

}  // namespace vnsup

using vnsup::FormatRules;

int FormatToBuffer(WCHAR* buffer, size_t capacity, const WCHAR* format, ...) {
  if (!buffer || capacity == 0 || !format) return -1;
  va_list args;
  va_start(args, format);
  const int written = _vsnwprintf(buffer, capacity, format, args);
  va_end(args);
  // _vsnwprintf writes no terminator when the text fills the buffer or is cut, so the last
  // character is set to zero here: with a capacity of 4, "abcdef" leaves "abc".
  buffer[capacity - 1] = 0;
  return written;
}

// ---- WString -------------------------------------------------------------------------------

int WString::FormatV(const WCHAR* format, va_list args) {
  std::u16string result;
  if (!vnsup::FormatToString(&result, FormatRules::StringsAndLongIntegers, format, args)) return 0;
  return Assign(result.c_str());
}

int WString::Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FormatV(format, args);
  va_end(args);
  return result;
}


// ---- AString -------------------------------------------------------------------------------

int AString::FormatV(const char* format, va_list args) {
  std::string result;
  if (!vnsup::FormatToString(&result, FormatRules::StringsAndLongIntegers, format, args)) return 0;
  return Assign(result.c_str());
}

int AString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FormatV(format, args);
  va_end(args);
  return result;
}




// ---- BString -------------------------------------------------------------------------------

int BString::FormatV(const WCHAR* format, va_list args) {
  std::u16string result;
  if (!vnsup::FormatToString(&result, FormatRules::Strings, format, args)) return 0;
  return Assign(result.c_str());
}

int BString::Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FormatV(format, args);
  va_end(args);
  return result;
}


// The Microsoft dialect of printf for narrow and wide output, always bounded.
//
// Conversions: %d %i %u %o %x %X %c %C %s %S %p %e %E %f %F %g %G %a %A %%, with flags
// "-+ 0#", width and precision (numbers or '*'), and the size prefixes h, hh, l, ll, L,
// w, I, I32, I64, z, j, t. As on Windows, 'l' is 32 bits (%ld reads a LONG), %I64d reads
// 64 bits, and %p prints 16 upper-case hexadecimal digits. In the wide functions %s and
// %c take wide text and %S and %C narrow text; in the narrow functions the other way
// round; %hs/%hc are always narrow and %ls/%lc/%ws/%wc always wide. Narrow text meets wide
// through the ANSI code page (1252). %n is refused. A bad format makes the call fail (-1).
//
// No function here writes past its buffer. Where the documented function would leave a
// truncated result unterminated, these terminate it within the buffer and still report
// the truncation (-1).
#pragma once

#include <cstdarg>
#include <string>

#include "platform/win32/kernel/text.h"
#include "platform/win32/kernel/types.h"

// count characters of room: the result and its terminator when it fits (returns the
// length); otherwise count - 1 characters and a terminator (returns -1).
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int _snprintf(char* buffer, size_t count, const char* format, ...);
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);

// The ISO forms: as above; -1 when the result and its terminator do not fit.
int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int vswprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);

// The secure forms: a result that does not fit leaves an empty string and returns -1
// (errno ERANGE). _snwprintf_s with count _TRUNCATE keeps what fits and returns -1.
int swprintf_s(WCHAR* buffer, size_t sizeInWords, const WCHAR* format, ...);
int vswprintf_s(WCHAR* buffer, size_t sizeInWords, const WCHAR* format, va_list args);
int _snwprintf_s(WCHAR* buffer, size_t sizeInWords, size_t count, const WCHAR* format, ...);
int _vsnwprintf_s(WCHAR* buffer, size_t sizeInWords, size_t count, const WCHAR* format, va_list args);
int sprintf_s(char* buffer, size_t size, const char* format, ...);
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args);
template <size_t N>
int swprintf_s(WCHAR (&buffer)[N], const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vswprintf_s(buffer, N, format, args);
  va_end(args);
  return result;
}
template <size_t N>
int sprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vsprintf_s(buffer, N, format, args);
  va_end(args);
  return result;
}

// The length the result would have, without terminator; -1 for a bad format.
int _scwprintf(const WCHAR* format, ...);
int _vscwprintf(const WCHAR* format, va_list args);
int _scprintf(const char* format, ...);
int _vscprintf(const char* format, va_list args);

// User32's formatter: the buffer is taken to hold 1024 characters (the documented limit);
// the result is cut there and terminated. Returns the characters written.
constexpr int WSPRINTF_BUFFER_CHARS = 1024;
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);

namespace vnp {

// Appends the formatted text to a growing string; false, with the string unchanged, for
// a bad format. The string formatters of the support library build on these.
bool AppendFormatV(std::u16string& out, const WCHAR* format, va_list args);
bool AppendFormatV(std::string& out, const char* format, va_list args);
bool AppendFormat(std::u16string& out, const WCHAR* format, ...);
bool AppendFormat(std::string& out, const char* format, ...);

}  // namespace vnp

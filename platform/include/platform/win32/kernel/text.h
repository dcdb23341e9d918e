// Wide and narrow string functions of the C runtime and Win32 on WCHAR (char16_t): length,
// copy, compare, case mapping, search, numbers.
//
// The wide functions are C++ overloads of the C runtime's names for char16_t; the host's
// wchar_t versions stay untouched (the system never uses wchar_t). Case-insensitive
// comparison upper-cases both sides character by character with Windows' simple mapping
// (one UTF-16 unit to one unit), the way _wcsicmp, lstrcmpiW and CharUpperW behave.
// Numbers follow the Windows sizes: LONG and ULONG are 32 bits, results clamp on overflow.
#pragma once

// The host's declarations come first, so that the standard library's using-declarations
// of these names see only its own overloads.
#include <cwchar>
#include <cwctype>
#include <cstdlib>
#include <cstring>

#include "platform/win32/kernel/types.h"

// --- C runtime, wide -------------------------------------------------------------------

size_t wcslen(const WCHAR* text);
size_t wcsnlen(const WCHAR* text, size_t maxCount);
WCHAR* wcscpy(WCHAR* destination, const WCHAR* source);
WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, size_t count);  // pads with zeros
WCHAR* wcscat(WCHAR* destination, const WCHAR* source);
WCHAR* wcsncat(WCHAR* destination, const WCHAR* source, size_t count);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);
const WCHAR* wcschr(const WCHAR* text, WCHAR c);
WCHAR* wcschr(WCHAR* text, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* text, WCHAR c);
WCHAR* wcsrchr(WCHAR* text, WCHAR c);
const WCHAR* wcsstr(const WCHAR* text, const WCHAR* pattern);
WCHAR* wcsstr(WCHAR* text, const WCHAR* pattern);
const WCHAR* wcspbrk(const WCHAR* text, const WCHAR* set);
WCHAR* wcspbrk(WCHAR* text, const WCHAR* set);
size_t wcsspn(const WCHAR* text, const WCHAR* set);
size_t wcscspn(const WCHAR* text, const WCHAR* set);
// A malloc'ed copy (free with free); null for null or when memory runs out.
WCHAR* _wcsdup(const WCHAR* text);
// In place; return their argument.
WCHAR* _wcsupr(WCHAR* text);
WCHAR* _wcslwr(WCHAR* text);

// The secure forms: 0 on success, else EINVAL (null arguments, size 0) or ERANGE (does
// not fit; the destination becomes an empty string). _TRUNCATE as count truncates instead
// and returns STRUNCATE.
typedef int errno_t;
constexpr size_t _TRUNCATE = static_cast<size_t>(-1);
constexpr errno_t STRUNCATE = 80;
errno_t wcscpy_s(WCHAR* destination, size_t sizeInWords, const WCHAR* source);
errno_t wcscat_s(WCHAR* destination, size_t sizeInWords, const WCHAR* source);
errno_t wcsncpy_s(WCHAR* destination, size_t sizeInWords, const WCHAR* source, size_t count);
errno_t strcpy_s(char* destination, size_t size, const char* source);
errno_t strcat_s(char* destination, size_t size, const char* source);
errno_t strncpy_s(char* destination, size_t size, const char* source, size_t count);
template <size_t N>
errno_t wcscpy_s(WCHAR (&destination)[N], const WCHAR* source) {
  return wcscpy_s(destination, N, source);
}
template <size_t N>
errno_t wcscat_s(WCHAR (&destination)[N], const WCHAR* source) {
  return wcscat_s(destination, N, source);
}
template <size_t N>
errno_t strcpy_s(char (&destination)[N], const char* source) {
  return strcpy_s(destination, N, source);
}
#define _countof(array) (sizeof(array) / sizeof((array)[0]))

// Characters. towupper/towlower use the simple mapping described above.
WCHAR towupper(WCHAR c);
WCHAR towlower(WCHAR c);
int iswspace(WCHAR c);   // 0x09-0x0D, 0x20, 0x85, 0xA0 and the Unicode spaces
int iswdigit(WCHAR c);   // '0'-'9' only, as the C runtime's
int iswxdigit(WCHAR c);  // ASCII hex digits
int iswalpha(WCHAR c);   // a letter: a character with a case mapping, or ASCII/Latin-1 letters
int iswalnum(WCHAR c);
int iswupper(WCHAR c);
int iswlower(WCHAR c);

// Numbers. Leading white space, an optional sign, then digits of the base (0: decimal,
// "0x" hexadecimal, "0" octal). Overflow clamps (errno ERANGE); end receives the first
// unread character (the start when nothing was read).
LONG wcstol(const WCHAR* text, WCHAR** end, int base);
ULONG wcstoul(const WCHAR* text, WCHAR** end, int base);  // a '-' negates, as in C
LONGLONG _wcstoi64(const WCHAR* text, WCHAR** end, int base);
ULONGLONG _wcstoui64(const WCHAR* text, WCHAR** end, int base);
LONG _wtol(const WCHAR* text);
int _wtoi(const WCHAR* text);
LONGLONG _wtoi64(const WCHAR* text);
// Digits of a value in radix 2-36 (lower-case letters); negative only for radix 10.
WCHAR* _itow(int value, WCHAR* buffer, int radix);
WCHAR* _ltow(LONG value, WCHAR* buffer, int radix);
WCHAR* _ultow(ULONG value, WCHAR* buffer, int radix);
WCHAR* _i64tow(LONGLONG value, WCHAR* buffer, int radix);
WCHAR* _ui64tow(ULONGLONG value, WCHAR* buffer, int radix);

// --- C runtime, narrow ------------------------------------------------------------------
// ASCII case folding only, as the C runtime's "C" locale.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);
char* _strupr(char* text);
char* _strlwr(char* text);
char* _strdup(const char* text);
LONGLONG _strtoi64(const char* text, char** end, int base);
ULONGLONG _strtoui64(const char* text, char** end, int base);
LONGLONG _atoi64(const char* text);
char* _itoa(int value, char* buffer, int radix);
char* _ltoa(LONG value, char* buffer, int radix);
char* _ultoa(ULONG value, char* buffer, int radix);
char* _i64toa(LONGLONG value, char* buffer, int radix);
char* _ui64toa(ULONGLONG value, char* buffer, int radix);

// --- Win32 ------------------------------------------------------------------------------
// Null-tolerant: a null text has length 0 and compares below any other text.
int lstrlenW(LPCWSTR text);
int lstrlenA(LPCSTR text);
LPWSTR lstrcpyW(LPWSTR destination, LPCWSTR source);  // null when either is null
// Copies at most maxLength - 1 characters and always terminates (maxLength > 0).
LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int maxLength);
LPWSTR lstrcatW(LPWSTR destination, LPCWSTR source);
// Ordinal comparisons (lstrcmpiW with the simple upper-casing); results -1, 0 or 1.
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
// A pointer whose high bits are zero is a single character in its low word, converted and
// returned the same way; otherwise the text is converted in place and returned.
LPWSTR CharUpperW(LPWSTR textOrChar);
LPWSTR CharLowerW(LPWSTR textOrChar);
DWORD CharUpperBuffW(LPWSTR text, DWORD length);
DWORD CharLowerBuffW(LPWSTR text, DWORD length);
LPWSTR CharNextW(LPCWSTR text);
LPWSTR CharPrevW(LPCWSTR start, LPCWSTR current);
BOOL IsCharAlphaW(WCHAR c);
BOOL IsCharAlphaNumericW(WCHAR c);
BOOL IsCharUpperW(WCHAR c);
BOOL IsCharLowerW(WCHAR c);

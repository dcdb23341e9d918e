// The Win32 string functions: lstr* and Char*.
#include "platform/win32/kernel/text.h"

namespace {

// Pointers below this are single characters in CharUpperW/CharLowerW, as on Windows.
constexpr uintptr_t kCharacterArgumentLimit = 0x10000;

// Folds any difference to -1, 0 or 1, so the comparison results do not depend on the size of the
// number a C library function happens to return.
int Sign(int value) { return (value > 0) - (value < 0); }

// Null sorts before every text, two nulls are equal.
template <class Char, class Compare>
int CompareNullable(const Char* a, const Char* b, Compare compare) {
  // A null against a text gives 0 - 1 = -1, and two nulls give 0 - 0 = 0. The compare function
  // therefore never receives a null.
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  return Sign(compare(a, b));
}

LPWSTR MapCharOrText(LPWSTR textOrChar, WCHAR (*map)(WCHAR)) {
  auto value = reinterpret_cast<uintptr_t>(textOrChar);
  // The pointer value itself may be the character: 0x61 ('a') comes back from Upper as 0x41, and
  // no memory is read. Null lands here too, so it is never dereferenced.
  if (value < kCharacterArgumentLimit) {
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(map(static_cast<WCHAR>(value))));
  }
  // Text is changed in place, so it must be writable and end in a zero.
  for (WCHAR* p = textOrChar; *p != 0; ++p) *p = map(*p);
  return textOrChar;
}

DWORD MapBuffer(LPWSTR text, DWORD length, WCHAR (*map)(WCHAR)) {
  if (text == nullptr) return 0;
  // The count alone ends the loop: zeros inside the buffer do not stop it, so all `length` units
  // must belong to the caller.
  for (DWORD i = 0; i < length; ++i) text[i] = map(text[i]);
  return length;
}

WCHAR Upper(WCHAR c) { return towupper(c); }
WCHAR Lower(WCHAR c) { return towlower(c); }

}  // namespace

int lstrlenW(LPCWSTR text) { return text == nullptr ? 0 : static_cast<int>(wcslen(text)); }

int lstrlenA(LPCSTR text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }

LPWSTR lstrcpyW(LPWSTR destination, LPCWSTR source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  // No size is passed, so the destination must have room for the source and its terminator.
  return wcscpy(destination, source);
}

LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int maxLength) {
  if (destination == nullptr || source == nullptr || maxLength <= 0) return nullptr;
  // maxLength includes the terminator: with 4, "abcdef" becomes "abc" plus the zero, and with 1
  // only the zero is written.
  int i = 0;
  for (; i < maxLength - 1 && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

LPWSTR lstrcatW(LPWSTR destination, LPCWSTR source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  // The destination must already be terminated, with room left for the source after its text.
  return wcscat(destination, source);
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  return CompareNullable(a, b, [](LPCWSTR x, LPCWSTR y) { return wcscmp(x, y); });
}

// Upper-cases both sides, so '_' sorts after the letters (unlike _wcsicmp).
int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  return CompareNullable(a, b, [](LPCWSTR x, LPCWSTR y) {
    for (;; ++x, ++y) {
      int ux = towupper(*x);
      int uy = towupper(*y);
      // Testing for a difference first also settles unequal lengths: "ab" against "ABC" ends at 0
      // - 'C', which Sign turns into -1. Past this line both units match, so checking x for the
      // end is enough.
      if (ux != uy) return ux - uy;
      if (*x == 0) return 0;
    }
  });
}

int lstrcmpA(LPCSTR a, LPCSTR b) {
  return CompareNullable(a, b, [](LPCSTR x, LPCSTR y) { return std::strcmp(x, y); });
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  return CompareNullable(a, b, [](LPCSTR x, LPCSTR y) { return _stricmp(x, y); });
}

LPWSTR CharUpperW(LPWSTR textOrChar) { return MapCharOrText(textOrChar, Upper); }
LPWSTR CharLowerW(LPWSTR textOrChar) { return MapCharOrText(textOrChar, Lower); }
DWORD CharUpperBuffW(LPWSTR text, DWORD length) { return MapBuffer(text, length, Upper); }
DWORD CharLowerBuffW(LPWSTR text, DWORD length) { return MapBuffer(text, length, Lower); }

LPWSTR CharNextW(LPCWSTR text) {
  if (text == nullptr) return nullptr;
  // Stays on the terminator, so repeated calls cannot run past the end. It steps one unit, so a
  // surrogate pair takes two calls.
  return const_cast<LPWSTR>(*text != 0 ? text + 1 : text);
}

LPWSTR CharPrevW(LPCWSTR start, LPCWSTR current) {
  if (start == nullptr || current == nullptr) return nullptr;
  // Stops at the start of the text, also when current lies before it.
  return const_cast<LPWSTR>(current > start ? current - 1 : start);
}

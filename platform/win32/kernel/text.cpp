// The C runtime's string functions on WCHAR, and the narrow Microsoft extensions.
#include "platform/win32/kernel/text.h"

#include <cerrno>
#include <cstdlib>

namespace {

// ASCII letters only, whatever the locale: bytes from 0x80 up pass unchanged, so multi-byte UTF-8
// characters stay whole.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The C runtime orders case-insensitively by lower-case letters ('_' sorts before 'a');
// the letters are matched by the simple upper-casing, then ASCII letters take their lower
// case for the order.
int CaseFoldKey(WCHAR c) {
  WCHAR upper = towupper(c);
  // '_' is 0x5F and 'A' becomes 0x61, so "_" sorts before "A"; with the upper-case value 0x41 it
  // would sort after.
  return (upper >= u'A' && upper <= u'Z') ? upper - u'A' + u'a' : upper;
}

// Ends at the first difference, at the common terminator or after count units; a count of 0
// compares equal. The result is a difference of keys, so only its sign has meaning.
int CompareIgnoringCase(const WCHAR* a, const WCHAR* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int ua = CaseFoldKey(a[i]);
    int ub = CaseFoldKey(b[i]);
    if (ua != ub) return ua - ub;
    if (a[i] == 0) return 0;
  }
  return 0;
}

// The C runtime's narrow case-insensitive order compares lower-cased bytes.
int CompareIgnoringAsciiCase(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Through unsigned char, bytes from 0x80 up sort after ASCII even where char is signed.
    int la = static_cast<unsigned char>(AsciiLower(a[i]));
    int lb = static_cast<unsigned char>(AsciiLower(b[i]));
    if (la != lb) return la - lb;
    // The lowered bytes are equal here and only 0 lowers to 0, so b ends at this place too.
    if (a[i] == 0) return 0;
  }
  return 0;
}

// The count of the non-truncating copies: the whole source, unlike _TRUNCATE.
constexpr size_t kWholeSource = static_cast<size_t>(-2);

template <class Char>
size_t Length(const Char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The secure copy: EINVAL for null arguments or no room, ERANGE (destination emptied)
// when the source does not fit, STRUNCATE when asked to truncate and it did.
template <class Char>
errno_t SecureCopy(Char* destination, size_t size, size_t offset, const Char* source, size_t count) {
  // Nothing can be written in this case; the later failures leave the destination as an empty
  // string.
  if (destination == nullptr || size == 0) return EINVAL;
  if (source == nullptr) {
    destination[0] = 0;
    return EINVAL;
  }
  if (offset >= size) {  // the destination was not terminated within its size
    destination[0] = 0;
    return EINVAL;
  }
  // The count is tested before the unit is read, so a source without a terminator is not read past
  // count units.
  size_t length = 0;
  while (length < count && source[length] != 0) ++length;
  // One unit is kept for the terminator. The test above ensures offset < size, so this cannot
  // wrap.
  size_t room = size - offset - 1;
  errno_t result = 0;
  // For "hello" into 4 units the room is 3: _TRUNCATE stores "hel" and returns STRUNCATE, while
  // any other count that reaches past the room empties the destination and returns ERANGE.
  if (length > room) {
    if (count != _TRUNCATE) {
      destination[0] = 0;
      return ERANGE;
    }
    length = room;
    result = STRUNCATE;
  }
  for (size_t i = 0; i < length; ++i) destination[offset + i] = source[i];
  destination[offset + length] = 0;
  return result;
}

// Returns size itself when no terminator is found; SecureCopy takes that as an offset with no room
// and answers EINVAL.
template <class Char>
size_t TerminatedLength(const Char* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n] != 0) ++n;
  return n;
}

}  // namespace

size_t wcslen(const WCHAR* text) { return Length(text); }

size_t wcsnlen(const WCHAR* text, size_t maxCount) { return TerminatedLength(text, maxCount); }

WCHAR* wcscpy(WCHAR* destination, const WCHAR* source) {
  size_t i = 0;
  // The unit is copied before it is tested, so the terminator is copied too.
  do {
    destination[i] = source[i];
  } while (source[i++] != 0);
  return destination;
}

// Fills exactly count units, padding a short source with zeros. A source of count units or more
// leaves no terminator: "abcd" with count 3 stores just a, b, c.
WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, size_t count) {
  size_t i = 0;
  for (; i < count && source[i] != 0; ++i) destination[i] = source[i];
  for (; i < count; ++i) destination[i] = 0;
  return destination;
}

WCHAR* wcscat(WCHAR* destination, const WCHAR* source) {
  wcscpy(destination + Length(destination), source);
  return destination;
}

// Unlike wcsncpy this does terminate, so it may write count + 1 units after the existing text.
WCHAR* wcsncat(WCHAR* destination, const WCHAR* source, size_t count) {
  WCHAR* out = destination + Length(destination);
  size_t i = 0;
  for (; i < count && source[i] != 0; ++i) out[i] = source[i];
  out[i] = 0;
  return destination;
}

// The largest size_t serves as no limit; the terminator ends the comparison.
int wcscmp(const WCHAR* a, const WCHAR* b) { return wcsncmp(a, b, static_cast<size_t>(-1)); }

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Compares UTF-16 units, not code points: a surrogate pair starting with 0xD83D sorts before
    // U+FF21.
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) { return CompareIgnoringCase(a, b, static_cast<size_t>(-1)); }

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) { return CompareIgnoringCase(a, b, count); }

const WCHAR* wcschr(const WCHAR* text, WCHAR c) {
  for (;; ++text) {
    // Tested before the end of the text, so searching for 0 finds the terminator.
    if (*text == c) return text;
    if (*text == 0) return nullptr;
  }
}
WCHAR* wcschr(WCHAR* text, WCHAR c) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(text), c)); }

const WCHAR* wcsrchr(const WCHAR* text, WCHAR c) {
  const WCHAR* found = nullptr;
  for (;; ++text) {
    // The same order as in wcschr: a search for 0 returns the terminator, not null.
    if (*text == c) found = text;
    if (*text == 0) return found;
  }
}
WCHAR* wcsrchr(WCHAR* text, WCHAR c) { return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(text), c)); }

const WCHAR* wcsstr(const WCHAR* text, const WCHAR* pattern) {
  if (*pattern == 0) return text;
  // The inner loop cannot pass the end of the text, whose terminator differs from every pattern
  // unit it is compared with. An empty text never matches a non-empty pattern.
  for (; *text != 0; ++text) {
    size_t i = 0;
    while (pattern[i] != 0 && text[i] == pattern[i]) ++i;
    if (pattern[i] == 0) return text;
  }
  return nullptr;
}
WCHAR* wcsstr(WCHAR* text, const WCHAR* pattern) {
  return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(text), pattern));
}

const WCHAR* wcspbrk(const WCHAR* text, const WCHAR* set) {
  // The loop must stop at the terminator itself: wcschr would find a 0 in every set and report a
  // match.
  for (; *text != 0; ++text) {
    if (wcschr(set, *text) != nullptr) return text;
  }
  return nullptr;
}
WCHAR* wcspbrk(WCHAR* text, const WCHAR* set) {
  return const_cast<WCHAR*>(wcspbrk(static_cast<const WCHAR*>(text), set));
}

// The test for 0 comes first because wcschr finds the terminator in any set; without it the count
// would run on past the text.
size_t wcsspn(const WCHAR* text, const WCHAR* set) {
  size_t n = 0;
  while (text[n] != 0 && wcschr(set, text[n]) != nullptr) ++n;
  return n;
}

size_t wcscspn(const WCHAR* text, const WCHAR* set) {
  size_t n = 0;
  while (text[n] != 0 && wcschr(set, text[n]) == nullptr) ++n;
  return n;
}

// The copy comes from malloc and the caller releases it with free. Null input and a failed
// allocation both return null.
WCHAR* _wcsdup(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  size_t bytes = (Length(text) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<WCHAR*>(std::malloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

// Changes the text in place, one unit for one, so its length stays the same.
WCHAR* _wcsupr(WCHAR* text) {
  for (WCHAR* p = text; *p != 0; ++p) *p = towupper(*p);
  return text;
}

WCHAR* _wcslwr(WCHAR* text) {
  for (WCHAR* p = text; *p != 0; ++p) *p = towlower(*p);
  return text;
}

errno_t wcscpy_s(WCHAR* destination, size_t sizeInWords, const WCHAR* source) {
  return SecureCopy(destination, sizeInWords, 0, source, kWholeSource);
}

errno_t wcscat_s(WCHAR* destination, size_t sizeInWords, const WCHAR* source) {
  // Checked before SecureCopy does so, because TerminatedLength already reads the destination.
  if (destination == nullptr || sizeInWords == 0) return EINVAL;
  return SecureCopy(destination, sizeInWords, TerminatedLength(destination, sizeInWords), source,
                    kWholeSource);
}

// The count limits what is read, not what fits: "hello" with count 2 needs 3 units, and a size of
// 2 gives ERANGE. _TRUNCATE as the count cuts to fit instead.
errno_t wcsncpy_s(WCHAR* destination, size_t sizeInWords, const WCHAR* source, size_t count) {
  return SecureCopy(destination, sizeInWords, 0, source, count);
}

errno_t strcpy_s(char* destination, size_t size, const char* source) {
  return SecureCopy(destination, size, 0, source, kWholeSource);
}

errno_t strcat_s(char* destination, size_t size, const char* source) {
  // As in wcscat_s, the arguments are tested before the destination is measured.
  if (destination == nullptr || size == 0) return EINVAL;
  return SecureCopy(destination, size, TerminatedLength(destination, size), source, kWholeSource);
}

errno_t strncpy_s(char* destination, size_t size, const char* source, size_t count) {
  return SecureCopy(destination, size, 0, source, count);
}

int _stricmp(const char* a, const char* b) { return CompareIgnoringAsciiCase(a, b, static_cast<size_t>(-1)); }

int _strnicmp(const char* a, const char* b, size_t count) { return CompareIgnoringAsciiCase(a, b, count); }

char* _strupr(char* text) {
  for (char* p = text; *p != 0; ++p) *p = AsciiUpper(*p);
  return text;
}

char* _strlwr(char* text) {
  for (char* p = text; *p != 0; ++p) *p = AsciiLower(*p);
  return text;
}

char* _strdup(const char* text) { return text == nullptr ? nullptr : strdup(text); }

#include "server/propfind_dates.h"

#include <array>
#include <cstring>
#include <string>

#include "platform/win32.h"
#include "support/dates.h"

namespace {

constexpr int32_t kIsoMinChars = 18;
constexpr int32_t kIsoYearAt = 0, kIsoMonthAt = 5, kIsoDayAt = 8, kIsoHourAt = 11, kIsoMinuteAt = 14,
                  kIsoSecondAt = 17;
constexpr int32_t kRfc1123MinChars = 25;
constexpr size_t kZoneDigits = 4;          // hhmm
constexpr int kZoneMinutesPerHourDigits = 100;
constexpr int kMaxZoneMinutes = 59;
constexpr size_t kWideStackChars = 128;    // dates are short; longer texts go to the heap
constexpr ULONGLONG kTicksPerMinute = 60ULL * 10000000ULL;

constexpr const WCHAR* kDayNames[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
constexpr const WCHAR* kMonthNames[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                        u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr const WCHAR* kGmt = u"GMT";
constexpr size_t kGmtChars = 3;

template <class Char>
bool IsDigit(Char c) {
  return c >= '0' && c <= '9';
}

// The decimal number at `at` (its leading digits, none past `end`) as a field value: 0 when
// there is no digit or the number does not fit 16 bits. Answers the digits read.
template <class Char>
size_t ReadField(const Char* at, const Char* end, WORD* value) {
  uint32_t number = 0;
  size_t digits = 0;
  bool fits = true;
  for (; at + digits < end && IsDigit(at[digits]); ++digits) {
    number = number * 10 + static_cast<uint32_t>(at[digits] - '0');
    if (number > 0xFFFF) {
      fits = false;
      number = 0xFFFF;  // keeps reading the digits without overflowing
    }
  }
  *value = fits ? static_cast<WORD>(number) : 0;
  return digits;
}

WORD ReadTokenField(const WCHAR* token) {
  WORD value = 0;
  ReadField(token, token + wcslen(token), &value);
  return value;
}

// Equal but for the case of ASCII letters. The token's units are the text's bytes, none
// above 0xFF, and no such unit folds to an ASCII letter: this is the case-insensitive
// comparison without a table lookup per unit (it ran for every date of a large reply).
bool SameNameIgnoringAsciiCase(const WCHAR* name, const WCHAR* token) {
  constexpr WCHAR kCaseBit = 0x20;
  for (;; ++name, ++token) {
    const WCHAR a = *name, b = *token;
    if (a != b) {
      const WCHAR folded = static_cast<WCHAR>(a | kCaseBit);
      if (folded < u'a' || folded > u'z' || folded != (b | kCaseBit)) return false;
    }
    if (a == 0) return true;
  }
}

// The index of a name in the table (case-insensitive), or -1.
template <size_t N>
int IndexOfName(const WCHAR* const (&names)[N], const WCHAR* token) {
  for (size_t i = 0; i < N; ++i) {
    if (SameNameIgnoringAsciiCase(names[i], token)) return static_cast<int>(i);
  }
  return -1;
}

// A zone "+hhmm", "-hh:mm" (with `allowColon`) at `at`: true with its parts, or false
// when the text there is not one.
template <class Char>
bool ReadNumericZone(const Char* at, const Char* end, bool allowColon, int* sign, int* hours, int* minutes) {
  if (at >= end || (*at != '+' && *at != '-')) return false;
  *sign = *at == '-' ? -1 : 1;
  ++at;
  char digits[kZoneDigits];
  size_t count = 0;
  while (at < end && count < kZoneDigits) {
    if (allowColon && count == 2 && *at == ':') {
      ++at;
      continue;
    }
    if (!IsDigit(*at)) return false;
    digits[count++] = static_cast<char>(*at++);
  }
  if (count != kZoneDigits || (at < end && IsDigit(*at))) return false;
  *hours = (digits[0] - '0') * 10 + (digits[1] - '0');
  *minutes = (digits[2] - '0') * 10 + (digits[3] - '0');
  return *minutes <= kMaxZoneMinutes;
}

// The form servers write, "Sun, 06 Nov 1994 08:49:37 GMT": its places, read without the
// tokens. Text of any other shape goes through the tokens, which read this one alike.
constexpr int32_t kFixedRfc1123Chars = 29;
constexpr int32_t kFixedDayNameAt = 0, kFixedDayAt = 5, kFixedMonthAt = 8, kFixedYearAt = 12, kFixedHourAt = 17,
                  kFixedMinuteAt = 20, kFixedSecondAt = 23;
constexpr int32_t kFixedNameChars = 3;
// Each place of the form: a letter, a digit or that very character.
constexpr char kFixedRfc1123Shape[] = "aaa, 99 aaa 9999 99:99:99 aaa";
static_assert(sizeof kFixedRfc1123Shape - 1 == kFixedRfc1123Chars);

// The places of the shape by kind, so that the check runs without a branch on the kind of
// every place (it runs for every date of a large reply).
struct FixedShapePlaces {
  int32_t letters[kFixedRfc1123Chars] = {};
  int32_t letterCount = 0;
  int32_t digits[kFixedRfc1123Chars] = {};
  int32_t digitCount = 0;
  int32_t others[kFixedRfc1123Chars] = {};
  int32_t otherCount = 0;
};
constexpr FixedShapePlaces kFixedPlaces = [] {
  FixedShapePlaces places;
  for (int32_t i = 0; i < kFixedRfc1123Chars; ++i) {
    const char place = kFixedRfc1123Shape[i];
    if (place == 'a') places.letters[places.letterCount++] = i;
    else if (place == '9') places.digits[places.digitCount++] = i;
    else places.others[places.otherCount++] = i;
  }
  return places;
}();

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool HasFixedRfc1123Shape(const char* text, int32_t length) {
  if (length != kFixedRfc1123Chars) return false;
  for (int32_t i = 0; i < kFixedPlaces.otherCount; ++i) {
    const int32_t at = kFixedPlaces.others[i];
    if (text[at] != kFixedRfc1123Shape[at]) return false;
  }
  for (int32_t i = 0; i < kFixedPlaces.digitCount; ++i) {
    if (!IsDigit(text[kFixedPlaces.digits[i]])) return false;
  }
  for (int32_t i = 0; i < kFixedPlaces.letterCount; ++i) {
    if (!IsAsciiLetter(text[kFixedPlaces.letters[i]])) return false;
  }
  return true;
}

WORD TwoDigits(const char* at) { return static_cast<WORD>((at[0] - '0') * 10 + (at[1] - '0')); }

// Three ASCII letters in lower case as one number: letters equal but for case are equal then,
// as IndexOfName compares them.
constexpr uint32_t kLowerCaseBit = 0x20;
constexpr uint32_t FoldedName(const char* at) {
  return ((static_cast<uint32_t>(static_cast<unsigned char>(at[0])) | kLowerCaseBit) << 16) |
         ((static_cast<uint32_t>(static_cast<unsigned char>(at[1])) | kLowerCaseBit) << 8) |
         (static_cast<uint32_t>(static_cast<unsigned char>(at[2])) | kLowerCaseBit);
}
template <size_t N>
constexpr std::array<uint32_t, N> FoldedNames(const WCHAR* const (&names)[N]) {
  std::array<uint32_t, N> folded{};
  for (size_t i = 0; i < N; ++i) {
    const char name[kFixedNameChars] = {static_cast<char>(names[i][0]), static_cast<char>(names[i][1]),
                                        static_cast<char>(names[i][2])};
    folded[i] = FoldedName(name);
  }
  return folded;
}
constexpr auto kFoldedDayNames = FoldedNames(kDayNames);
constexpr auto kFoldedMonthNames = FoldedNames(kMonthNames);

// The index of the form's three letters among the names (case-insensitive), or -1.
template <size_t N>
int IndexOfFixedName(const std::array<uint32_t, N>& names, const char* at) {
  const uint32_t folded = FoldedName(at);
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == folded) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

void PropfindDateParser::ApplyZone(int sign, int hours, int minutes) {
  zoneOffset_ = sign * (hours * kZoneMinutesPerHourDigits + minutes);
  const ULONGLONG shift = static_cast<ULONGLONG>(hours * 60 + minutes) * kTicksPerMinute;
  FILETIME fileTime{};
  if (shift == 0 || !SystemTimeToFileTime(&time_, &fileTime)) return;
  ULONGLONG ticks = (static_cast<ULONGLONG>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
  // Local time = GMT + zone, so GMT = local time - zone.
  if (sign > 0) {
    if (ticks < shift) return;
    ticks -= shift;
  } else {
    ticks += shift;
  }
  fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  fileTime.dwLowDateTime = static_cast<DWORD>(ticks);
  SYSTEMTIME shifted{};
  if (!FileTimeToSystemTime(&fileTime, &shifted)) return;
  shifted.wDayOfWeek = 0;
  shifted.wMilliseconds = 0;
  time_ = shifted;
}

int PropfindDateParser::ParseIso8601() {
  if (length_ < kIsoMinChars) return 0;
  const char* end = text_ + length_;
  time_ = {};
  zoneOffset_ = 0;
  ReadField(text_ + kIsoYearAt, end, &time_.wYear);
  ReadField(text_ + kIsoMonthAt, end, &time_.wMonth);
  ReadField(text_ + kIsoDayAt, end, &time_.wDay);
  ReadField(text_ + kIsoHourAt, end, &time_.wHour);
  ReadField(text_ + kIsoMinuteAt, end, &time_.wMinute);
  const char* rest = text_ + kIsoSecondAt + ReadField(text_ + kIsoSecondAt, end, &time_.wSecond);
  if (rest < end && *rest == '.') {
    ++rest;
    while (rest < end && IsDigit(*rest)) ++rest;
  }
  if (rest < end && (*rest == '+' || *rest == '-')) {
    int sign = 1, hours = 0, minutes = 0;
    if (!ReadNumericZone(rest, end, true, &sign, &hours, &minutes)) return 0;
    ApplyZone(sign, hours, minutes);
  }
  return 1;
}

HRESULT PropfindDateParser::ParseRfc1123() {
  if (length_ < kRfc1123MinChars) return 0;
  if (HasFixedRfc1123Shape(text_, length_)) {
    if (IndexOfFixedName(kFoldedDayNames, text_ + kFixedDayNameAt) < 0) return E_UNEXPECTED;
    const int monthIndex = IndexOfFixedName(kFoldedMonthNames, text_ + kFixedMonthAt);
    if (monthIndex < 0) return E_UNEXPECTED;
    time_ = {};
    zoneOffset_ = 0;
    time_.wDay = TwoDigits(text_ + kFixedDayAt);
    time_.wMonth = static_cast<WORD>(monthIndex + 1);
    time_.wYear = static_cast<WORD>(TwoDigits(text_ + kFixedYearAt) * 100 + TwoDigits(text_ + kFixedYearAt + 2));
    time_.wHour = TwoDigits(text_ + kFixedHourAt);
    time_.wMinute = TwoDigits(text_ + kFixedMinuteAt);
    time_.wSecond = TwoDigits(text_ + kFixedSecondAt);
    // Three letters in the zone's place: "GMT", or a zone the tokens ignore as well.
    return 1;
  }
  // The date tokenizer reads wide, terminated text: the bytes widened one to one (a date
  // is ASCII; anything else never matches a digit or a name).
  WCHAR stackText[kWideStackChars];
  std::u16string heapText;
  WCHAR* wide = stackText;
  const size_t length = static_cast<size_t>(length_);
  if (length + 1 > kWideStackChars) {
    heapText.resize(length + 1);
    wide = heapText.data();
  }
  for (size_t i = 0; i < length; ++i) wide[i] = static_cast<unsigned char>(text_[i]);
  wide[length] = 0;

  WCHAR dayName[kDateTokenChars + 1], day[kDateTokenChars + 1], month[kDateTokenChars + 1],
      year[kDateTokenChars + 1], hour[kDateTokenChars + 1], minute[kDateTokenChars + 1],
      second[kDateTokenChars + 1];
  const WCHAR* cursor = wide;
  if (!NextDateToken(&cursor, u',', dayName) || !NextDateToken(&cursor, u' ', day) ||
      !NextDateToken(&cursor, u' ', month) || !NextDateToken(&cursor, u' ', year) ||
      !NextDateToken(&cursor, u':', hour) || !NextDateToken(&cursor, u':', minute) ||
      !NextDateToken(&cursor, u' ', second))
    return 0;
  if (IndexOfName(kDayNames, dayName) < 0) return E_UNEXPECTED;
  const int monthIndex = IndexOfName(kMonthNames, month);
  if (monthIndex < 0) return E_UNEXPECTED;
  time_ = {};
  zoneOffset_ = 0;
  time_.wDay = ReadTokenField(day);
  time_.wMonth = static_cast<WORD>(monthIndex + 1);
  time_.wYear = ReadTokenField(year);
  time_.wHour = ReadTokenField(hour);
  time_.wMinute = ReadTokenField(minute);
  time_.wSecond = ReadTokenField(second);

  // Only the first characters of the zone count.
  while (*cursor == u' ') ++cursor;
  const WCHAR* zoneEnd = cursor + wcsnlen(cursor, kDateTokenChars);
  if (static_cast<size_t>(zoneEnd - cursor) >= kGmtChars && _wcsnicmp(cursor, kGmt, kGmtChars) == 0) return 1;
  if (*cursor != u'+' && *cursor != u'-') return 1;
  int sign = 1, hours = 0, minutes = 0;
  if (!ReadNumericZone(cursor, zoneEnd, false, &sign, &hours, &minutes)) return 0;
  ApplyZone(sign, hours, minutes);
  return kDateHasNumericZone;
}

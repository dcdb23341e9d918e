// GetDateFormatW and GetTimeFormatW for English (United States), the machine's locale,
// with Windows' picture syntax.
#include <string>

#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/errors.h"
#include "win32/kernel/datetime_internal.h"

namespace {

// Turns a SYSTEMTIME into date or time text by following a picture string, either the caller's or
// one of the defaults below. Both entry points take the same path: CheckCommon tests the buffer
// arguments and fills in the local time when none is given, the fields and flags are checked,
// WalkPicture splits the picture and hands runs of a letter to a callback, and Deliver copies the
// result or reports the size needed. The text is built in a string first, so a failed call leaves
// the caller's buffer alone.
const char16_t* const kDayNames[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday",
                                     u"Saturday"};
const char16_t* const kDayAbbreviations[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const char16_t* const kMonthNames[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                       u"July",    u"August",   u"September", u"October", u"November", u"December"};
const char16_t* const kMonthAbbreviations[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                               u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t kEra[] = u"A.D.";
const char16_t kAm[] = u"AM";
const char16_t kPm[] = u"PM";

// The pictures of a locale that apply when the caller passes no format.
struct LocalePictures {
  const char16_t* shortDate;
  const char16_t* longDate;
  const char16_t* yearMonth;
  const char16_t* time;
};
constexpr LocalePictures kEnglishUnitedStates = {u"M/d/yyyy", u"dddd, MMMM d, yyyy", u"MMMM yyyy", u"h:mm:ss tt"};
constexpr LocalePictures kInvariant = {u"MM/dd/yyyy", u"dddd, dd MMMM yyyy", u"yyyy MMMM", u"HH:mm:ss"};

// No locale is refused: whatever is not LOCALE_INVARIANT gets the English pictures.
const LocalePictures& PicturesFor(LCID locale) { return locale == LOCALE_INVARIANT ? kInvariant : kEnglishUnitedStates; }

// Digits are found lowest first, so each goes in at the front; the do-while makes 0 yield one
// digit instead of none. minimumDigits only pads: 7 with 2 gives 07, and 2024 with 1 stays 2024.
void AppendNumber(std::u16string& out, unsigned value, unsigned minimumDigits) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  if (digits.size() < minimumDigits) digits.insert(0, minimumDigits - digits.size(), u'0');
  out += digits;
}

// Walks a picture: quoted text ('' is a quote), runs of one picture letter, and the other
// characters as literals. The callback formats a run and answers false for a letter that
// is not part of the picture kind (it is then copied as a literal).
template <class RunFormatter>
void WalkPicture(const WCHAR* picture, std::u16string& out, RunFormatter formatRun) {
  for (const WCHAR* p = picture; *p != 0;) {
    // Letters inside quotes are copied, not formatted: 'o''clock' gives o'clock. A pair of quotes
    // standing alone opens and closes at once and adds nothing. A quote left open runs to the end
    // of the picture.
    if (*p == u'\'') {
      ++p;
      while (*p != 0) {
        if (*p == u'\'' && p[1] == u'\'') {
          out.push_back(u'\'');
          p += 2;
        } else if (*p == u'\'') {
          ++p;
          break;
        } else {
          out.push_back(*p++);
        }
      }
      continue;
    }
    WCHAR letter = *p;
    // letter is not 0 here, so the count stops at the terminator at the latest.
    unsigned run = 0;
    while (p[run] == letter) ++run;
    if (!formatRun(letter, run, out)) out.append(p, run);
    p += run;
  }
}

std::u16string FormatDate(const SYSTEMTIME& date, const WCHAR* picture) {
  std::u16string out;
  // Worked out from the date itself, so the caller's wDayOfWeek has no effect on the text.
  unsigned dayOfWeek = vnp::DayOfWeek(date.wYear, date.wMonth, date.wDay);
  WalkPicture(picture, out, [&](WCHAR letter, unsigned run, std::u16string& text) {
    switch (letter) {
      case u'd':
        if (run <= 2) AppendNumber(text, date.wDay, run);
        else text += run == 3 ? kDayAbbreviations[dayOfWeek] : kDayNames[dayOfWeek];
        return true;
      case u'M':
        // The names are indexed by wMonth - 1, which relies on GetDateFormatW having validated the
        // date.
        if (run <= 2) AppendNumber(text, date.wMonth, run);
        else text += run == 3 ? kMonthAbbreviations[date.wMonth - 1] : kMonthNames[date.wMonth - 1];
        return true;
      case u'y':
        // One or two letters give the year within its century: 2005 becomes 5 for y and 05 for yy.
        // Longer runs give the full year.
        if (run <= 2) AppendNumber(text, date.wYear % 100, run);
        else AppendNumber(text, date.wYear, 1);
        return true;
      case u'g':
        text += kEra;
        return true;
      default:
        return false;
    }
  });
  return out;
}

// TIME_NOSECONDS and TIME_NOMINUTESORSECONDS drop those fields together with the literal
// text that leads up to them.
std::u16string FormatTime(const SYSTEMTIME& time, const WCHAR* picture, DWORD flags) {
  std::u16string out;
  const bool noMinutes = (flags & TIME_NOMINUTESORSECONDS) != 0;
  const bool noSeconds = noMinutes || (flags & TIME_NOSECONDS) != 0;
  const bool noMarker = (flags & TIME_NOTIMEMARKER) != 0;
  const bool force24 = (flags & TIME_FORCE24HOURFORMAT) != 0;
  // Length of the text up to the end of the last field kept. A dropped field cuts back to it: with
  // h:mm:ss tt and TIME_NOSECONDS, "3:07:" shrinks to "3:07", and the marker then follows with its
  // own space.
  size_t afterLastField = 0;
  WalkPicture(picture, out, [&](WCHAR letter, unsigned run, std::u16string& text) {
    auto dropped = [&] {
      text.resize(afterLastField);
      return true;
    };
    switch (letter) {
      case u'h':
      case u'H': {
        unsigned hour = time.wHour;
        // On the 12-hour clock 0 and 12 both show as 12, and 15 shows as 3.
        if (letter == u'h' && !force24) hour = hour % 12 == 0 ? 12 : hour % 12;
        AppendNumber(text, hour, run >= 2 ? 2 : 1);
        break;
      }
      case u'm':
        if (noMinutes) return dropped();
        AppendNumber(text, time.wMinute, run >= 2 ? 2 : 1);
        break;
      case u's':
        if (noSeconds) return dropped();
        AppendNumber(text, time.wSecond, run >= 2 ? 2 : 1);
        break;
      case u't':
        // Forcing the 24-hour clock drops the marker as well, with the space before it: h:mm:ss tt
        // gives 15:07:09.
        if (noMarker || force24) return dropped();
      {
        const char16_t* marker = time.wHour < 12 ? kAm : kPm;
        if (run == 1) {
          text.push_back(marker[0]);
        } else {
          text += marker;
        }
        break;
      }
      default:
        return false;
    }
    // Literals return before this point, so they stay removable until a later field is kept.
    afterLastField = text.size();
    return true;
  });
  return out;
}

int Deliver(const std::u16string& text, LPWSTR out, int outCount) {
  // The terminator counts in both outCount and the result: a text of 8 characters needs 9.
  const int needed = static_cast<int>(text.size()) + 1;
  if (outCount == 0) return needed;
  if (outCount < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(out, text.size());
  out[text.size()] = 0;
  return needed;
}

// A null buffer is accepted only with a count of 0, which is how a caller asks for the size.
bool CheckCommon(const SYSTEMTIME* given, SYSTEMTIME& time, LPWSTR out, int outCount) {
  if (outCount < 0 || (out == nullptr && outCount != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (given == nullptr) {
    GetLocalTime(&time);
  } else {
    time = *given;
  }
  return true;
}

}  // namespace

LCID GetUserDefaultLCID() { return LOCALE_EN_US; }
LCID GetSystemDefaultLCID() { return LOCALE_EN_US; }
LANGID GetUserDefaultLangID() { return static_cast<LANGID>(LOCALE_EN_US); }

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateText,
                   int dateTextCount) {
  SYSTEMTIME time;
  if (!CheckCommon(date, time, dateText, dateTextCount)) return 0;
  // The time fields do not matter to a date.
  SYSTEMTIME day{time.wYear, time.wMonth, 0, time.wDay, 0, 0, 0, 0};
  if (!vnp::IsValidSystemTime(day)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD kinds = flags & (DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH);
  const DWORD known = DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH | DATE_USE_ALT_CALENDAR | LOCALE_NOUSEROVERRIDE |
                      LOCALE_USE_CP_ACP;
  // kinds & (kinds - 1) is nonzero when more than one bit is set. So one date kind at most may be
  // chosen, and none beside a caller's picture, which already settles the format.
  if ((flags & ~known) || (kinds & (kinds - 1)) || (format != nullptr && kinds != 0)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const LocalePictures& pictures = PicturesFor(locale);
  const WCHAR* picture = format;
  if (picture == nullptr) {
    picture = kinds == DATE_LONGDATE ? pictures.longDate : kinds == DATE_YEARMONTH ? pictures.yearMonth : pictures.shortDate;
  }
  return Deliver(FormatDate(day, picture), dateText, dateTextCount);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR timeText,
                   int timeTextCount) {
  SYSTEMTIME now;
  if (!CheckCommon(time, now, timeText, timeTextCount)) return 0;
  // Only the time fields are checked, since the date fields play no part in the text.
  if (now.wHour > 23 || now.wMinute > 59 || now.wSecond > 59 || now.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD known = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT |
                      LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
  if (flags & ~known) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const WCHAR* picture = format != nullptr ? format : PicturesFor(locale).time;
  return Deliver(FormatTime(now, picture, flags), timeText, timeTextCount);
}

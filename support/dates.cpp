// Date tokens, the text of a held date and time, and the automation-date range test.
#include "support/dates.h"

#include <cstring>

#include "platform/ole/dates.h"
#include "platform/win32/kernel/datetime.h"
#include "support/datetime_string.h"

namespace {

constexpr WORD kFirstValidYear = 1970;
constexpr WORD kLastValidYear = 2036;
constexpr WCHAR kUnknownDate[] = u"(Unknown)";

}  // namespace

int NextDateToken(const WCHAR** cursor, WCHAR separator, WCHAR* token) {
  if (token) token[0] = 0;
  if (!cursor || !*cursor || !token) return 0;
  const WCHAR* rest = *cursor;
  while (*rest == u' ') ++rest;
  *cursor = rest;
  // Look no further than the token can hold plus the separator, and never past the end.
  int length = 0;
  while (length <= kDateTokenChars && rest[length] != 0) {
    if (rest[length] == separator) {
      std::memcpy(token, rest, static_cast<size_t>(length) * sizeof(WCHAR));
      token[length] = 0;
      *cursor = rest + length + 1;
      return 1;
    }
    ++length;
  }
  if (length == 0 || length > kDateTokenChars) return 0;
  std::memcpy(token, rest, static_cast<size_t>(length) * sizeof(WCHAR));
  token[length] = 0;
  *cursor = rest + length;
  return 1;
}

int IsValidVariantDate(double date) {
  SYSTEMTIME time{};
  if (!VariantTimeToSystemTime(date, &time)) return 0;
  return time.wYear >= kFirstValidYear && time.wYear <= kLastValidYear ? 1 : 0;
}

const WCHAR* TDateTimeString::GetText() {
  Free();
  WCHAR* buffer = Allocate(kTextChars);
  if (!buffer) return u"";
  std::memset(buffer, 0, kTextChars * sizeof(WCHAR));
  if (time_.wYear == 0) return kUnknownDate;
  const int dateChars =
      GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time_, nullptr, buffer, static_cast<int>(kTextChars));
  // The count includes the terminator, which becomes the blank before the time.
  size_t used = 0;
  if (dateChars > 0 && static_cast<size_t>(dateChars) < kTextChars) {
    used = static_cast<size_t>(dateChars);
    buffer[used - 1] = u' ';
  } else {
    buffer[0] = 0;
  }
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time_, nullptr, buffer + used,
                     static_cast<int>(kTextChars - used)) <= 0) {
    buffer[used] = 0;
  }
  return buffer;
}

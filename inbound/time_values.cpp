#include "inbound/time_values.h"

#include "platform/ole/dates.h"
#include "platform/win32/kernel/text.h"

namespace {

constexpr size_t kIsoMinChars = 18;
constexpr size_t kYearAt = 0, kMonthAt = 5, kDayAt = 8, kHourAt = 11, kMinuteAt = 14, kSecondAt = 17;
constexpr WORD kLastWeekday = 6;

}  // namespace

int VnsupGMTBase::FixDayOfWeek() {
  double date = 0;
  if (!SystemTimeToVariantTime(&gmt, &date)) return 0;
  SYSTEMTIME round{};
  if (!VariantTimeToSystemTime(date, &round)) return 0;
  gmt.wDayOfWeek = round.wDayOfWeek > kLastWeekday ? 0 : round.wDayOfWeek;
  return 1;
}

int VnsupGMT3::ParseISO(const WCHAR* iso) {
  if (!iso || wcsnlen(iso, kIsoMinChars) < kIsoMinChars) return 0;
  gmt.wYear = static_cast<WORD>(_wtoi(iso + kYearAt));
  gmt.wMonth = static_cast<WORD>(_wtoi(iso + kMonthAt));
  gmt.wDay = static_cast<WORD>(_wtoi(iso + kDayAt));
  gmt.wHour = static_cast<WORD>(_wtoi(iso + kHourAt));
  gmt.wMinute = static_cast<WORD>(_wtoi(iso + kMinuteAt));
  gmt.wSecond = static_cast<WORD>(_wtoi(iso + kSecondAt));
  gmt.wMilliseconds = 0;
  FixDayOfWeek();
  if (output) *output = gmt;
  return 1;
}

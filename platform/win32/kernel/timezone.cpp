// Time zones: the host's zone as a TIME_ZONE_INFORMATION, and Windows' rule semantics for
// converting between UTC and a zone's local time.
#include <algorithm>
#include <ctime>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/testing/clock.h"
#include "platform/win32/kernel/errors.h"
#include "win32/kernel/datetime_internal.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

constexpr LONGLONG kZoneTicksPerMinute = 60 * static_cast<LONGLONG>(FILETIME_TICKS_PER_SECOND);
constexpr unsigned kLastWeekOfMonth = 5;
constexpr int kZoneSecondsPerDay = 86400;
constexpr int kSecondsPerMinute = 60;

struct ZoneState {
  std::mutex mutex;
  std::optional<TIME_ZONE_INFORMATION> testZone;
  std::optional<TIME_ZONE_INFORMATION> hostZone;
};

ZoneState& Zones() {
  static ZoneState* state = new ZoneState;
  return *state;
}

void CopyName(WCHAR (&target)[32], const char* name) {
  std::u16string wide = Utf8ToUtf16(name != nullptr ? name : "");
  size_t length = std::min(wide.size(), std::size(target) - 1);
  std::copy_n(wide.begin(), length, target);
  target[length] = 0;
}

// The rule form of a transition at a local time: the n-th (5 = last) weekday of the month.
SYSTEMTIME RuleFor(const std::tm& local) {
  SYSTEMTIME rule{};
  rule.wMonth = static_cast<WORD>(local.tm_mon + 1);
  rule.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  unsigned year = static_cast<unsigned>(local.tm_year + 1900);
  unsigned day = static_cast<unsigned>(local.tm_mday);
  rule.wDay = static_cast<WORD>(day + 7 > DaysInMonth(year, rule.wMonth) ? kLastWeekOfMonth : (day - 1) / 7 + 1);
  rule.wHour = static_cast<WORD>(local.tm_hour);
  rule.wMinute = static_cast<WORD>(local.tm_min);
  rule.wSecond = static_cast<WORD>(local.tm_sec);
  return rule;
}

// The first second at or after 'from' (before 'to') whose daylight flag differs from
// 'from's, found by halving.
time_t FindTransition(time_t from, time_t to) {
  std::tm probe{};
  localtime_r(&from, &probe);
  int startFlag = probe.tm_isdst > 0;
  while (to - from > 1) {
    time_t middle = from + (to - from) / 2;
    localtime_r(&middle, &probe);
    ((probe.tm_isdst > 0) == startFlag ? from : to) = middle;
  }
  return to;
}

}  // namespace

TIME_ZONE_INFORMATION ReadHostZone() {
  tzset();
  TIME_ZONE_INFORMATION zone{};
  time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::tm januaryFirst{};
  januaryFirst.tm_year = local.tm_year;
  januaryFirst.tm_mday = 1;
  januaryFirst.tm_isdst = -1;
  time_t yearStart = mktime(&januaryFirst);
  std::optional<time_t> toDaylight;
  std::optional<time_t> toStandard;
  std::tm previous{};
  localtime_r(&yearStart, &previous);
  std::tm standard = previous;
  std::tm daylight{};
  bool haveDaylight = false;
  for (int day = 1; day <= 366; ++day) {
    time_t at = yearStart + static_cast<time_t>(day) * kZoneSecondsPerDay;
    std::tm current{};
    localtime_r(&at, &current);
    if ((current.tm_isdst > 0) != (previous.tm_isdst > 0)) {
      time_t transition = FindTransition(at - kZoneSecondsPerDay, at);
      (current.tm_isdst > 0 ? toDaylight : toStandard) = transition;
    }
    if (current.tm_isdst > 0) {
      daylight = current;
      haveDaylight = true;
    } else {
      standard = current;
    }
    previous = current;
  }
  zone.Bias = static_cast<LONG>(-standard.tm_gmtoff / kSecondsPerMinute);
  CopyName(zone.StandardName, standard.tm_zone);
  if (haveDaylight && toDaylight && toStandard) {
    CopyName(zone.DaylightName, daylight.tm_zone);
    zone.DaylightBias = static_cast<LONG>(-(daylight.tm_gmtoff - standard.tm_gmtoff) / kSecondsPerMinute);
    // DaylightDate in standard time, StandardDate in daylight time: the clocks just before.
    time_t beforeDaylight = *toDaylight + standard.tm_gmtoff;
    time_t beforeStandard = *toStandard + daylight.tm_gmtoff;
    std::tm fields{};
    gmtime_r(&beforeDaylight, &fields);
    zone.DaylightDate = RuleFor(fields);
    gmtime_r(&beforeStandard, &fields);
    zone.StandardDate = RuleFor(fields);
  } else {
    CopyName(zone.DaylightName, standard.tm_zone);
  }
  return zone;
}

namespace {

bool HasDaylightTime(const TIME_ZONE_INFORMATION& zone) {
  return zone.StandardDate.wMonth != 0 && zone.DaylightDate.wMonth != 0;
}

// A transition of the given year in local ticks (of the clock the rule is written in);
// nothing when an absolute date is for another year or the rule is malformed.
std::optional<LONGLONG> TransitionTicks(const SYSTEMTIME& rule, unsigned year) {
  if (rule.wMonth < 1 || rule.wMonth > 12 || rule.wHour > 23 || rule.wMinute > 59 || rule.wSecond > 59 ||
      rule.wMilliseconds > 999) {
    return std::nullopt;
  }
  SYSTEMTIME at = rule;
  at.wYear = static_cast<WORD>(year);
  if (rule.wYear != 0) {
    if (rule.wYear != year || rule.wDay < 1 || rule.wDay > DaysInMonth(year, rule.wMonth)) return std::nullopt;
  } else {
    if (rule.wDay < 1 || rule.wDay > kLastWeekOfMonth || rule.wDayOfWeek > 6) return std::nullopt;
    unsigned first = DayOfWeek(year, rule.wMonth, 1);
    unsigned day = 1 + (rule.wDayOfWeek + 7 - first) % 7 + (rule.wDay - 1u) * 7;
    while (day > DaysInMonth(year, rule.wMonth)) day -= 7;  // week 5: the last one
    at.wDay = static_cast<WORD>(day);
  }
  return static_cast<LONGLONG>(SystemTimeToTicks(at));
}

LONGLONG Minutes(LONG minutes) { return static_cast<LONGLONG>(minutes) * kZoneTicksPerMinute; }

// Whether daylight time is in effect. 'ticks' is UTC when 'fromUniversal', else local
// time; the transitions are moved onto the same clock. When daylight time starts after it
// ends in the year, the zone is in the southern hemisphere and daylight time spans the
// new year.
bool IsDaylightTime(const TIME_ZONE_INFORMATION& zone, LONGLONG ticks, unsigned year, bool fromUniversal) {
  if (!HasDaylightTime(zone)) return false;
  auto start = TransitionTicks(zone.DaylightDate, year);  // written in standard time
  auto end = TransitionTicks(zone.StandardDate, year);    // written in daylight time
  if (!start || !end) return false;
  if (fromUniversal) {
    *start += Minutes(zone.Bias + zone.StandardBias);
    *end += Minutes(zone.Bias + zone.DaylightBias);
  }
  return *start < *end ? (ticks >= *start && ticks < *end) : !(ticks >= *end && ticks < *start);
}

bool ValidTicks(LONGLONG ticks) { return ticks >= 0 && ticks < static_cast<LONGLONG>(SystemTimeToTicks({kLastYear, 12, 0, 31, 23, 59, 59, 999})); }

}  // namespace

TIME_ZONE_INFORMATION CurrentTimeZone() {
  ZoneState& zones = Zones();
  std::lock_guard<std::mutex> lock(zones.mutex);
  if (zones.testZone) return *zones.testZone;
  if (!zones.hostZone) zones.hostZone = ReadHostZone();
  return *zones.hostZone;
}

namespace testing {

void SetTimeZone(const TIME_ZONE_INFORMATION& zone) {
  ZoneState& zones = Zones();
  std::lock_guard<std::mutex> lock(zones.mutex);
  zones.testZone = zone;
}

void UseHostTimeZone() {
  ZoneState& zones = Zones();
  std::lock_guard<std::mutex> lock(zones.mutex);
  zones.testZone.reset();
}

}  // namespace testing
}  // namespace vnp

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION timeZone) {
  if (timeZone == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  *timeZone = vnp::CurrentTimeZone();
  if (!vnp::HasDaylightTime(*timeZone)) return TIME_ZONE_ID_UNKNOWN;
  LONGLONG now = static_cast<LONGLONG>(vnp::CurrentUniversalTicks());
  unsigned year = vnp::TicksToSystemTime(static_cast<ULONGLONG>(now - vnp::Minutes(timeZone->Bias))).wYear;
  return vnp::IsDaylightTime(*timeZone, now, year, true) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

namespace {

// Converts between UTC and the zone's local time; the year of the rules is the local
// standard-time year.
BOOL ConvertZoneTime(const TIME_ZONE_INFORMATION* timeZone, const SYSTEMTIME* in, LPSYSTEMTIME out,
                     bool fromUniversal) {
  if (in == nullptr || out == nullptr || !vnp::IsValidSystemTime(*in)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TIME_ZONE_INFORMATION zone = timeZone != nullptr ? *timeZone : vnp::CurrentTimeZone();
  LONGLONG ticks = static_cast<LONGLONG>(vnp::SystemTimeToTicks(*in));
  LONGLONG standardBias = vnp::Minutes(zone.Bias + zone.StandardBias);
  LONGLONG standardLocal = fromUniversal ? ticks - standardBias : ticks;
  if (!vnp::ValidTicks(standardLocal)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned year = vnp::TicksToSystemTime(static_cast<ULONGLONG>(standardLocal)).wYear;
  bool daylight = vnp::IsDaylightTime(zone, ticks, year, fromUniversal);
  LONGLONG bias = vnp::Minutes(zone.Bias + (daylight ? zone.DaylightBias : zone.StandardBias));
  LONGLONG result = fromUniversal ? ticks - bias : ticks + bias;
  if (!vnp::ValidTicks(result)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = vnp::TicksToSystemTime(static_cast<ULONGLONG>(result));
  return TRUE;
}

}  // namespace

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* timeZone, const SYSTEMTIME* universalTime,
                                     LPSYSTEMTIME localTime) {
  return ConvertZoneTime(timeZone, universalTime, localTime, true);
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* timeZone, const SYSTEMTIME* localTime,
                                     LPSYSTEMTIME universalTime) {
  return ConvertZoneTime(timeZone, localTime, universalTime, false);
}

// FILETIME and SYSTEMTIME, the clock and MS-DOS dates (tick counts: tick_clock.cpp).
#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/testing/clock.h"
#include "platform/win32/kernel/dos_date_fields.h"
#include "platform/win32/kernel/errors.h"
#include "win32/kernel/datetime_internal.h"

namespace vnp {
namespace {

// Converts between FILETIME ticks (100 ns steps from 1601-01-01), SYSTEMTIME fields and packed
// MS-DOS dates, and supplies the current time. The conversions meet in a plain 64-bit tick count:
// exported functions check their arguments and set the last error, then call the unchecked
// arithmetic in vnp. The current time comes from CurrentUniversalTicks, which reads the host clock
// or a value frozen by the testing functions, shared state kept behind one mutex. Direct callers
// of the arithmetic must pass valid fields, because months index tables.
constexpr ULONGLONG kTicksPerMinute = 60 * FILETIME_TICKS_PER_SECOND;
constexpr ULONGLONG kTicksPerHour = 60 * kTicksPerMinute;
constexpr ULONGLONG kTicksPerDay = 24 * kTicksPerHour;
// Values above this have the top bit set, and FileTimeToSystemTime refuses them.
constexpr ULONGLONG kLargestFileTime = 0x7FFFFFFFFFFFFFFFULL;
constexpr unsigned kDaysPer400Years = 146097;
constexpr unsigned kDaysPerCentury = 36524;  // one without its hundredth year's leap day
constexpr unsigned kDaysPer4Years = 1461;
constexpr unsigned kDaysPerYear = 365;
constexpr unsigned kCenturiesPer400Years = 4;
constexpr unsigned kYearsPer4Years = 4;
constexpr unsigned kJanuary1601DayOfWeek = 1;  // a Monday
constexpr unsigned kLongestMonthDays = 31;
// Days of the year before each month and after the last, in a common year and a leap year.
constexpr unsigned kDaysBeforeMonthOfYear[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// MS-DOS date and time fields.
constexpr unsigned kDosFirstYear = 1980;
constexpr unsigned kDosLastYear = 2107;
constexpr unsigned kDosYearShift = 9;
constexpr unsigned kDosMonthShift = 5;
constexpr unsigned kDosMonthMask = 0x0F;
constexpr unsigned kDosDayMask = 0x1F;
constexpr unsigned kDosHourShift = 11;
constexpr unsigned kDosMinuteShift = 5;
constexpr unsigned kDosMinuteMask = 0x3F;
constexpr unsigned kDosSecondsMask = 0x1F;

// frozenTicks matters only while frozen is true; both are read and written under the mutex.
struct ClockState {
  std::mutex mutex;
  bool frozen = false;
  ULONGLONG frozenTicks = 0;
};

// Allocated on first use and never destroyed, so code that runs during program exit can still ask
// for the time.
ClockState& Clock() {
  static ClockState* state = new ClockState;
  return *state;
}

// Days from 1601-01-01 to the first of the month.
ULONGLONG DaysBefore(unsigned year, unsigned month) {
  // Because 1601 follows a multiple of 400, plain divisions count the leap days of the complete
  // years: for 2000, y is 399 and 99 - 3 + 0 gives 96.
  ULONGLONG y = year - kFirstYear;
  ULONGLONG days = y * 365 + y / 4 - y / 100 + y / 400 + kDaysBeforeMonthOfYear[0][month - 1];
  // The table row is for a common year, so the year's own leap day is added from March on.
  if (month > 2 && IsLeapYear(year)) ++days;
  return days;
}

}  // namespace

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked.
unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Day 0 was a Monday, so the days since then plus 1, modulo 7, give the weekday. For 2000-01-01
// that is 145731 + 1, which leaves 6, a Saturday.
unsigned DayOfWeek(unsigned year, unsigned month, unsigned day) {
  return static_cast<unsigned>((DaysBefore(year, month) + day - 1 + kJanuary1601DayOfWeek) % 7);
}

bool IsValidSystemTime(const SYSTEMTIME& t) {
  // The order matters: the month has to pass before DaysInMonth uses it as an index.
  return t.wYear >= kFirstYear && t.wYear <= kLastYear && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
         t.wMilliseconds < 1000;
}

ULONGLONG SystemTimeToTicks(const SYSTEMTIME& t) {
  // Days of the month start at 1 while the day count starts at 0, hence the - 1.
  ULONGLONG days = DaysBefore(t.wYear, t.wMonth) + t.wDay - 1;
  return days * kTicksPerDay + t.wHour * kTicksPerHour + t.wMinute * kTicksPerMinute +
         t.wSecond * FILETIME_TICKS_PER_SECOND + t.wMilliseconds * FILETIME_TICKS_PER_MILLISECOND;
}

SYSTEMTIME TicksToSystemTime(ULONGLONG ticks) {
  SYSTEMTIME t{};
  ULONGLONG days = ticks / kTicksPerDay;
  ULONGLONG rest = ticks % kTicksPerDay;
  t.wDayOfWeek = static_cast<WORD>((days + kJanuary1601DayOfWeek) % 7);
  // Whole 400-year cycles, then centuries, four-year runs and years by division: a cycle
  // from 1601 ends with its one long century (2000 is a leap year), a century with its one
  // short run (1700 is not) and a run with its leap year, so each count is capped where the
  // longer last piece would otherwise be taken for one more.
  unsigned year = kFirstYear + static_cast<unsigned>(days / kDaysPer400Years) * 400;
  days %= kDaysPer400Years;
  // For 2000-12-31, day 146096 of the cycle, the division gives 4 centuries, capped to 3, which
  // leaves 36524 days. 24 runs leave 1460, and 4 years capped to 3 leave 365, the last day of a
  // leap year. The year is 1601 + 300 + 96 + 3 = 2000.
  const ULONGLONG centuries = std::min<ULONGLONG>(days / kDaysPerCentury, kCenturiesPer400Years - 1);
  days -= centuries * kDaysPerCentury;
  // This count needs no cap: at most 36524 days remain, one short of 25 runs.
  const ULONGLONG runs = days / kDaysPer4Years;
  days -= runs * kDaysPer4Years;
  const ULONGLONG years = std::min<ULONGLONG>(days / kDaysPerYear, kYearsPer4Years - 1);
  days -= years * kDaysPerYear;
  year += static_cast<unsigned>(centuries * 100 + runs * 4 + years);
  // The month from the day of the year: no month is longer than 31 days, so days / 31 is
  // the month or the one before (every FILETIME turned into a date passes here).
  const unsigned* before = kDaysBeforeMonthOfYear[IsLeapYear(year) ? 1 : 0];
  // Counted from 0. For 1 March of a common year days is 59 and 59 / 31 gives 1, February; the
  // loop then steps to 2 because 59 reaches before[2].
  unsigned month = static_cast<unsigned>(days / kLongestMonthDays);
  while (days >= before[month + 1]) ++month;
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month + 1);
  t.wDay = static_cast<WORD>(days - before[month] + 1);
  t.wHour = static_cast<WORD>(rest / kTicksPerHour);
  t.wMinute = static_cast<WORD>(rest % kTicksPerHour / kTicksPerMinute);
  t.wSecond = static_cast<WORD>(rest % kTicksPerMinute / FILETIME_TICKS_PER_SECOND);
  t.wMilliseconds = static_cast<WORD>(rest % FILETIME_TICKS_PER_SECOND / FILETIME_TICKS_PER_MILLISECOND);
  return t;
}

ULONGLONG FileTimeToTicks(const FILETIME& time) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME TicksToFileTime(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

ULONGLONG CurrentUniversalTicks() {
  ClockState& clock = Clock();
  {
    std::lock_guard<std::mutex> lock(clock.mutex);
    if (clock.frozen) return clock.frozenTicks;
  }
  auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  // The host clock counts from 1970 in a unit of its own, so the value is cut to 100 ns steps and
  // then moved to the 1601 origin.
  auto hundredNs = std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>>(sinceEpoch);
  return FILETIME_UNIX_EPOCH + static_cast<ULONGLONG>(hundredNs.count());
}

namespace testing {

// The clock stands still at this time until AdvanceSystemClock or another call changes it.
void SetSystemClock(const FILETIME& universalNow) {
  ClockState& clock = Clock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  clock.frozen = true;
  clock.frozenTicks = FileTimeToTicks(universalNow);
}

// The fields are not checked here and must already be valid.
void SetSystemClock(const SYSTEMTIME& universalNow) { SetSystemClock(TicksToFileTime(SystemTimeToTicks(universalNow))); }

// Moves only the frozen value. While the host clock is in use nothing changes for readers, and the
// next SetSystemClock replaces the sum.
void AdvanceSystemClock(ULONGLONG hundredNanoseconds) {
  ClockState& clock = Clock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  clock.frozenTicks += hundredNanoseconds;
}

void UseHostClock() {
  ClockState& clock = Clock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  clock.frozen = false;
}

}  // namespace testing
}  // namespace vnp

void GetSystemTimeAsFileTime(LPFILETIME fileTime) {
  if (fileTime != nullptr) *fileTime = vnp::TicksToFileTime(vnp::CurrentUniversalTicks());
}

void GetSystemTime(LPSYSTEMTIME systemTime) {
  if (systemTime != nullptr) *systemTime = vnp::TicksToSystemTime(vnp::CurrentUniversalTicks());
}

void GetLocalTime(LPSYSTEMTIME localTime) {
  if (localTime == nullptr) return;
  SYSTEMTIME universal = vnp::TicksToSystemTime(vnp::CurrentUniversalTicks());
  TIME_ZONE_INFORMATION zone = vnp::CurrentTimeZone();
  // If the zone conversion fails, the caller gets universal time rather than an unset structure.
  if (!SystemTimeToTzSpecificLocalTime(&zone, &universal, localTime)) *localTime = universal;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  // The null tests come first because FileTimeToTicks reads through its argument.
  if (fileTime == nullptr || systemTime == nullptr || vnp::FileTimeToTicks(*fileTime) > vnp::kLargestFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *systemTime = vnp::TicksToSystemTime(vnp::FileTimeToTicks(*fileTime));
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  if (systemTime == nullptr || fileTime == nullptr || !vnp::IsValidSystemTime(*systemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fileTime = vnp::TicksToFileTime(vnp::SystemTimeToTicks(*systemTime));
  return TRUE;
}

namespace {

// The zone's bias now (minutes, UTC = local + bias), as FileTimeToLocalFileTime uses it.
LONGLONG CurrentBiasTicks() {
  TIME_ZONE_INFORMATION zone = vnp::CurrentTimeZone();
  DWORD id = GetTimeZoneInformation(&zone);
  // The seasonal part is added to the base: a Bias of 300 with a DaylightBias of -60 gives 240
  // minutes during daylight time.
  LONG bias = zone.Bias + (id == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
  // Widened before multiplying: 240 minutes are 144,000,000,000 ticks, too many for 32 bits.
  return static_cast<LONGLONG>(bias) * 60 * static_cast<LONGLONG>(FILETIME_TICKS_PER_SECOND);
}

BOOL ShiftFileTime(const FILETIME* in, LPFILETIME out, LONGLONG delta) {
  if (in == nullptr || out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG ticks = vnp::FileTimeToTicks(*in);
  // Refuses a result below 0 or past 64 bits; the latter shows as a sum smaller than ticks. Once
  // these are ruled out, adding a negative delta cast to unsigned wraps around to the right
  // difference.
  if ((delta < 0 && ticks < static_cast<ULONGLONG>(-delta)) ||
      (delta > 0 && ticks + static_cast<ULONGLONG>(delta) < ticks)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = vnp::TicksToFileTime(ticks + static_cast<ULONGLONG>(delta));
  return TRUE;
}

}  // namespace

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  // Local time is UTC minus the bias, so the shift is negated here and added on the way back.
  return ShiftFileTime(fileTime, localFileTime, -CurrentBiasTicks());
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
  return ShiftFileTime(localFileTime, fileTime, CurrentBiasTicks());
}

// Compares the joined 64-bit values as unsigned numbers. Both pointers are read without a test and
// must not be null.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  ULONGLONG x = vnp::FileTimeToTicks(*a);
  ULONGLONG y = vnp::FileTimeToTicks(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

BOOL FileTimeToDosDateTime(const FILETIME* fileTime, LPWORD dosDate, LPWORD dosTime) {
  SYSTEMTIME t;
  // A null or too large fileTime is caught by FileTimeToSystemTime, so only the outputs need a
  // test here.
  if (dosDate == nullptr || dosTime == nullptr || !FileTimeToSystemTime(fileTime, &t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return vnp::SystemTimeToDosDateTime(&t, dosDate, dosTime);
}

namespace {

// Packs valid fields whose year lies in the DOS years; false, the outputs alone, for another year.
bool PackDosDateTime(const SYSTEMTIME& t, LPWORD dosDate, LPWORD dosTime) {
  // The year is stored as an offset in seven bits, and 2107 gives 127, the largest that fits.
  // 2024-03-15 13:45:30 packs to the date 0x586F (44, 3, 15) and the time 0x6DAF (13, 45, 15).
  // Seconds are halved, so an odd one loses its last second.
  if (t.wYear < vnp::kDosFirstYear || t.wYear > vnp::kDosLastYear) return false;
  *dosDate = static_cast<WORD>(((t.wYear - vnp::kDosFirstYear) << vnp::kDosYearShift) |
                               (t.wMonth << vnp::kDosMonthShift) | t.wDay);
  *dosTime = static_cast<WORD>((t.wHour << vnp::kDosHourShift) | (t.wMinute << vnp::kDosMinuteShift) |
                               (t.wSecond / 2));
  return true;
}

}  // namespace

BOOL vnp::SystemTimeToDosDateTime(const SYSTEMTIME* systemTime, LPWORD dosDate, LPWORD dosTime) {
  // Packing comes last, after the fields are known to be valid, and the outputs are written only
  // on success.
  if (systemTime == nullptr || dosDate == nullptr || dosTime == nullptr || !vnp::IsValidSystemTime(*systemTime) ||
      !PackDosDateTime(*systemTime, dosDate, dosTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// A year outside the DOS range is no failure here: the FILETIME is still written, dosWritten
// becomes FALSE and the two DOS outputs keep their values.
BOOL vnp::SystemTimeToFileAndDosTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime, LPWORD dosDate,
                                     LPWORD dosTime, BOOL* dosWritten) {
  if (dosDate == nullptr || dosTime == nullptr || dosWritten == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Checks the fields (and refuses them, the FILETIME alone) as for the FILETIME alone.
  if (!SystemTimeToFileTime(systemTime, fileTime)) return FALSE;
  *dosWritten = PackDosDateTime(*systemTime, dosDate, dosTime) ? TRUE : FALSE;
  return TRUE;
}

BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME fileTime) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(vnp::kDosFirstYear + (dosDate >> vnp::kDosYearShift));
  t.wMonth = static_cast<WORD>((dosDate >> vnp::kDosMonthShift) & vnp::kDosMonthMask);
  t.wDay = static_cast<WORD>(dosDate & vnp::kDosDayMask);
  t.wHour = static_cast<WORD>(dosTime >> vnp::kDosHourShift);
  t.wMinute = static_cast<WORD>((dosTime >> vnp::kDosMinuteShift) & vnp::kDosMinuteMask);
  t.wSecond = static_cast<WORD>((dosTime & vnp::kDosSecondsMask) * 2);
  // The packed bits can hold what no date has, such as month 0, day 0 or 30 two-second units,
  // which make second 60. This call refuses them.
  return SystemTimeToFileTime(&t, fileTime);
}

__time64_t _time64(__time64_t* result) {
  LONGLONG sinceEpoch = static_cast<LONGLONG>(vnp::CurrentUniversalTicks()) - static_cast<LONGLONG>(FILETIME_UNIX_EPOCH);
  LONGLONG perSecond = static_cast<LONGLONG>(FILETIME_TICKS_PER_SECOND);
  // Division truncates toward zero, so a negative remainder takes one more off to round down: half
  // a second before 1970 gives 0 - 1 = -1.
  __time64_t seconds = sinceEpoch / perSecond - (sinceEpoch % perSecond < 0 ? 1 : 0);
  if (result != nullptr) *result = seconds;
  return seconds;
}

/*
 * Converts between OLE date doubles and calendar fields. Both directions pass through a whole
 * number of days since 1970-01-01, which the two civil helpers turn into and out of year, month
 * and day, while the time of day is carried separately as whole seconds. Because the fraction
 * counts forward even on negative days, whole part and fraction are always split before any
 * arithmetic. The public conversions write their output only on success.
 */
#include "ole/date_math.h"

#include <cmath>
#include <cstdint>

namespace vnp {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 (the civil algorithms' epoch) to 1899-12-30 (the OLE epoch).
constexpr int64_t kOleEpochFromUnixDays = -25569;
// 1899-12-30 was a Saturday.
constexpr int kOleEpochDayOfWeek = 6;
constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months run from March as 0, so 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  // Division truncates toward zero, so negative day counts are shifted first to get the floor.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (m <= 2));
  *month = m;
  *day = d;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool IsValidCivilDate(int year, int month, int day) {
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return false;
  const int days = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= days;
}

bool OleDateToCivil(double date, CivilTime* civil) {
  // Written as a negated range test so that NaN fails it too.
  if (!(date >= kMinOleDate && date < kMaxOleDate + 1.0 / kSecondsPerDay)) return false;
  int64_t day = static_cast<int64_t>(std::trunc(date));
  // -1.25 splits into day -1 and 0.25 * 86400 = 21600 seconds, which is 06:00 on 1899-12-29.
  int64_t seconds = std::llround(std::fabs(date - static_cast<double>(day)) * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {  // rounded up to the next midnight
    seconds -= kSecondsPerDay;
    ++day;
  }
  CivilTime result{};
  CivilFromDays(day + kOleEpochFromUnixDays, &result.year, &result.month, &result.day);
  // A value in the last half second of 9999-12-31 passes the first test but rounds into year
  // 10000.
  if (result.year < kMinYear || result.year > kMaxYear) return false;
  result.hour = static_cast<int>(seconds / 3600);
  result.minute = static_cast<int>(seconds / 60 % 60);
  result.second = static_cast<int>(seconds % 60);
  // The remainder of a negative day can be negative: day -7 gives -1, which the second step turns
  // into 6, Saturday.
  result.dayOfWeek = static_cast<int>(((day + kOleEpochDayOfWeek) % 7 + 7) % 7);
  *civil = result;
  return true;
}

bool CivilToOleDate(const CivilTime& civil, double* date) {
  if (!IsValidCivilDate(civil.year, civil.month, civil.day)) return false;
  if (civil.hour < 0 || civil.hour > 23 || civil.minute < 0 || civil.minute > 59 || civil.second < 0 ||
      civil.second > 59) {
    return false;
  }
  const int64_t day = DaysFromCivil(civil.year, civil.month, civil.day) - kOleEpochFromUnixDays;
  const double time = static_cast<double>(civil.hour * 3600 + civil.minute * 60 + civil.second) / kSecondsPerDay;
  *date = day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
  return true;
}

}  // namespace vnp

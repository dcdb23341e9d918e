// OLE automation dates (days since 1899-12-30; before that day the fraction still counts
// forward from midnight) and calendar fields, in the documented range 100-01-01 to
// 9999-12-31.
#pragma once

namespace vnp {

struct CivilTime {
  int year;
  int month;      // 1-12
  int day;        // 1-31
  int hour;       // 0-23
  int minute;     // 0-59
  int second;     // 0-59
  int dayOfWeek;  // 0 = Sunday
};

constexpr double kMinOleDate = -657434.0;  // 0100-01-01 00:00:00
constexpr double kMaxOleDate = 2958465.0 + 86399.0 / 86400.0;  // 9999-12-31 23:59:59

// Rounds to the nearest second; false outside the range (or for NaN).
bool OleDateToCivil(double date, CivilTime* civil);
// Ignores dayOfWeek; false for fields out of range or a year outside 100-9999.
bool CivilToOleDate(const CivilTime& civil, double* date);
bool IsValidCivilDate(int year, int month, int day);

}  // namespace vnp

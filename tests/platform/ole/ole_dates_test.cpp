/*
 * Checks the conversions between automation dates, doubles counting days from 1899-12-30, and
 * SYSTEMTIME. The first two tests each walk a table, one per direction, whose rows say whether the
 * call must succeed and what it must yield. The third chains the two functions, feeding the date
 * from one into the other, and the last passes null pointers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ole.h"

namespace {

// The calendar fields matter only when valid is true; refused rows fill them with zeros. dayOfWeek
// counts from Sunday as 0, so the epoch, a Saturday, has 6.
struct DateCase {
  double date;
  bool valid;
  WORD year, month, day, hour, minute, second, dayOfWeek;
};

// Edges of the documented range, the 1899-12-30 epoch, dates before it (whose fraction
// still counts forward), and rounding to the nearest second, including into the next day.
const DateCase kToSystemTime[] = {
    {0.0, true, 1899, 12, 30, 0, 0, 0, 6},
    {1.0, true, 1899, 12, 31, 0, 0, 0, 0},
    {2.5, true, 1900, 1, 1, 12, 0, 0, 1},
    {-1.25, true, 1899, 12, 29, 6, 0, 0, 5},
    {-0.5, true, 1899, 12, 30, 12, 0, 0, 6},
    {36526.0, true, 2000, 1, 1, 0, 0, 0, 6},
    {45000.0, true, 2023, 3, 15, 0, 0, 0, 3},
    {-657434.0, true, 100, 1, 1, 0, 0, 0, 5},
    {2958465.0, true, 9999, 12, 31, 0, 0, 0, 5},
    {2958465.99999, true, 9999, 12, 31, 23, 59, 59, 5},
    {0.5 + 0.4 / 86400, true, 1899, 12, 30, 12, 0, 0, 6},
    {0.5 + 0.6 / 86400, true, 1899, 12, 30, 12, 0, 1, 6},
    {1.0 - 0.1 / 86400, true, 1899, 12, 31, 0, 0, 0, 0},
    {-1.0 - (1.0 - 0.1 / 86400), true, 1899, 12, 30, 0, 0, 0, 6},
    {2958466.0, false, 0, 0, 0, 0, 0, 0, 0},
    {2958465.9999999, false, 0, 0, 0, 0, 0, 0, 0},  // rounds past 9999-12-31
    {-657435.0, false, 0, 0, 0, 0, 0, 0, 0},
    {std::numeric_limits<double>::quiet_NaN(), false, 0, 0, 0, 0, 0, 0, 0},
    {std::numeric_limits<double>::infinity(), false, 0, 0, 0, 0, 0, 0, 0},
};

// The whole part picks the day and the size of the fraction picks the time: -1.25 is day -1,
// 1899-12-29, plus a quarter day, so 06:00. That is why -0.5 and 0.5 both mean noon on 1899-12-30.
TEST(OleDates, VariantTimeToSystemTimeTable) {
  for (const DateCase& c : kToSystemTime) {
    SYSTEMTIME st{};
    ASSERT_EQ(VariantTimeToSystemTime(c.date, &st), c.valid ? TRUE : FALSE) << c.date;
    if (!c.valid) continue;
    EXPECT_EQ(st.wYear, c.year) << c.date;
    EXPECT_EQ(st.wMonth, c.month) << c.date;
    EXPECT_EQ(st.wDay, c.day) << c.date;
    EXPECT_EQ(st.wHour, c.hour) << c.date;
    EXPECT_EQ(st.wMinute, c.minute) << c.date;
    EXPECT_EQ(st.wSecond, c.second) << c.date;
    EXPECT_EQ(st.wMilliseconds, 0) << c.date;
    EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek) << c.date;
  }
}

struct SystemTimeCase {
  SYSTEMTIME time;
  bool valid;
  double date;
};

// SYSTEMTIME puts the weekday third, before the day. It is 0 in every row, though 2000-01-01 was a
// Saturday, so a wrong weekday must not cause a refusal.
const SystemTimeCase kToVariantTime[] = {
    {{2000, 1, 0, 1, 0, 0, 0, 0}, true, 36526.0},
    {{2000, 1, 0, 1, 0, 0, 0, 999}, true, 36526.0},  // milliseconds are ignored
    {{1899, 12, 0, 29, 6, 0, 0, 0}, true, -1.25},
    {{1899, 12, 0, 30, 18, 0, 0, 0}, true, 0.75},
    {{100, 1, 0, 1, 0, 0, 0, 0}, true, -657434.0},
    {{9999, 12, 0, 31, 0, 0, 0, 0}, true, 2958465.0},
    {{2024, 2, 0, 29, 0, 0, 0, 0}, true, 45351.0},
    {{1900, 2, 0, 29, 0, 0, 0, 0}, false, 0},  // 1900 is not a leap year
    {{2023, 13, 0, 1, 0, 0, 0, 0}, false, 0},
    {{2023, 4, 0, 31, 0, 0, 0, 0}, false, 0},
    {{2023, 1, 0, 0, 0, 0, 0, 0}, false, 0},
    {{2023, 1, 0, 1, 24, 0, 0, 0}, false, 0},
    {{2023, 1, 0, 1, 0, 60, 0, 0}, false, 0},
    {{99, 1, 0, 1, 0, 0, 0, 0}, false, 0},
    {{10000, 1, 0, 1, 0, 0, 0, 0}, false, 0},
};

TEST(OleDates, SystemTimeToVariantTimeTable) {
  for (const SystemTimeCase& c : kToVariantTime) {
    SYSTEMTIME st = c.time;
    // Starts at a value that no row expects, so success without a written result fails the
    // comparison.
    double date = -1e9;
    ASSERT_EQ(SystemTimeToVariantTime(&st, &date), c.valid ? TRUE : FALSE) << st.wYear << "-" << st.wMonth;
    if (c.valid) {
      EXPECT_DOUBLE_EQ(date, c.date) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    }
  }
}

TEST(OleDates, EverySecondOfADayRoundTrips) {
  // Steps of 7 share no factor with 60, so every second-of-minute value still occurs. Second 3661,
  // for example, becomes 01:01:01.
  for (int second = 0; second < 86400; second += 7) {
    SYSTEMTIME st{2026, 12, 0, 14, static_cast<WORD>(second / 3600), static_cast<WORD>(second / 60 % 60),
                  static_cast<WORD>(second % 60), 0};
    double date = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(date, &back));
    ASSERT_EQ(back.wHour * 3600 + back.wMinute * 60 + back.wSecond, second);
    // Rounding that carried past midnight would show up here as day 15.
    ASSERT_EQ(back.wDay, 14);
  }
}

TEST(OleDates, NullArgumentsFail) {
  double date = 0;
  EXPECT_FALSE(VariantTimeToSystemTime(0.0, nullptr));
  EXPECT_FALSE(SystemTimeToVariantTime(nullptr, &date));
}

}  // namespace

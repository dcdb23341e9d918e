// Machine zones of the calendar tests as the system describes them (2024 rules), under the
// zoneinfo names the independent expansion uses.
#pragma once

#include <string>

#include "platform/testing/clock.h"
#include "platform/win32/kernel/datetime.h"

namespace vntest {

struct NamedZone {
  const char* name;
  TIME_ZONE_INFORMATION zone;
};

// A yearly rule: month, weekday (0 Sunday), the n-th such weekday (5 the last), hour.
inline SYSTEMTIME ZoneRule(WORD month, WORD nth, WORD hour) {
  SYSTEMTIME rule{};
  rule.wMonth = month;
  rule.wDay = nth;
  rule.wHour = hour;
  return rule;
}

inline TIME_ZONE_INFORMATION MakeZone(LONG bias, const char16_t* name, SYSTEMTIME standard = {},
                                      SYSTEMTIME daylight = {}) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = bias;
  for (size_t i = 0; name[i] && i + 1 < sizeof zone.StandardName / sizeof zone.StandardName[0]; ++i)
    zone.StandardName[i] = name[i];
  zone.StandardDate = standard;
  zone.DaylightDate = daylight;
  zone.DaylightBias = standard.wMonth ? -60 : 0;
  return zone;
}

inline const NamedZone kCalendarZones[] = {
    {"Europe/Vienna", MakeZone(-60, u"W. Europe Standard Time", ZoneRule(10, 5, 3), ZoneRule(3, 5, 2))},
    {"America/New_York", MakeZone(300, u"Eastern Standard Time", ZoneRule(11, 1, 2), ZoneRule(3, 2, 2))},
    {"Pacific/Honolulu", MakeZone(600, u"Hawaiian Standard Time")},
    {"Australia/Sydney", MakeZone(-600, u"AUS Eastern Standard Time", ZoneRule(4, 1, 3), ZoneRule(10, 1, 2))},
    {"Asia/Kolkata", MakeZone(-330, u"India Standard Time")},
    {"UTC", MakeZone(0, u"Coordinated Universal Time")},
};

// The zone set for one scope, the host's back at its end.
class ScopedZone {
 public:
  explicit ScopedZone(const TIME_ZONE_INFORMATION& zone) { vnp::testing::SetTimeZone(zone); }
  ~ScopedZone() { vnp::testing::UseHostTimeZone(); }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;
};

}  // namespace vntest

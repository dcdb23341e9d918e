// Time values: one point in time as a GMT SYSTEMTIME beside its local form, and the ISO
// 8601 text the server uses.
#pragma once

#include "platform/win32/kernel/datetime.h"

// The base converts with its own daylight test over the machine's zone rules (the fallback
// where the system's conversion fails); VnsupGMT uses the system's conversion.
class VnsupGMTBase {
 public:
  virtual ~VnsupGMTBase() = default;
  // Stores the GMT time of a local wall-clock time of the machine's zone; nonzero on success.
  virtual int LocalToGMT(const SYSTEMTIME& localTime);
  // Stores the local time of the held GMT time, copied to `out` when given; 0 when the GMT
  // time is no date.
  virtual int GMTToLocal(SYSTEMTIME* out = nullptr);
  // The DOS date and time of the local form of the held GMT time; both 0 and 0 on failure.
  virtual int ToDosDateTime(WORD* dosDate, WORD* dosTime);
  // Recomputes the weekday of the GMT time; 0 when the date is invalid.
  int FixDayOfWeek();

  SYSTEMTIME gmt{};
  SYSTEMTIME local{};
};

class VnsupGMT : public VnsupGMTBase {
 public:
  int LocalToGMT(const SYSTEMTIME& localTime) override;
  int GMTToLocal(SYSTEMTIME* out = nullptr) override;
};

class VnsupGMT2 : public VnsupGMT {
 public:
  // The GMT time as "YYYY-MM-DDTHH:MM:SSZ" (the year in a field of four, blank-padded),
  // written into this object's own buffer: each object's text is its own, whatever other
  // threads format meanwhile.
  const WCHAR* FormatISO();

  static constexpr size_t kTextChars = 128;
  WCHAR text[kTextChars] = {};
};

class VnsupGMT3 : public VnsupGMT2 {
 public:
  // "YYYY-MM-DDTHH:MM:SS" as GMT, the forms the server writes: 'T' or a blank between date
  // and time, then optionally a fraction of a second (ignored) and "Z". 1, the time also
  // copied to `output` when set; 0, with nothing written, for null, any other text or a date
  // the calendar does not hold.
  int ParseISO(const WCHAR* iso);
  // An Internet mail date in RFC 5322's forms, "Tue, 02 Apr 2024 10:15:00 +0200": the day
  // name and the seconds may be missing, a year of two digits is 19xx from 50 on and 20xx
  // below, a zone may be a name of RFC 822 (EST is -0500). The fields are stored into the GMT
  // time as they are read (a text that fails later keeps the earlier ones) and the zone's
  // number into `zone`. 1 for a zone of GMT ("GMT", "UT", "Z"); -1 for any other zone, the
  // time moved to UTC when `toUtc` is set (the output keeps the time as written); 0 for a
  // missing or malformed field, or a date the calendar does not hold; E_UNEXPECTED for a day
  // or month name that is not one of the three-letter names.
  int ParseInternetDate(const WCHAR* text, bool toUtc);

  SYSTEMTIME* output = nullptr;
  LONG zone = 0;
};

// An OLE date as a FILETIME; false (nothing written) for 0 and dates the calendar does not
// hold.
bool OleDateToFileTime(double date, FILETIME* time);
// A FILETIME as an OLE date; 0 for the zero time and times the calendar does not hold.
double FileTimeToOleDate(const FILETIME& time);
// What OleDateToFileTime(FileTimeToOleDate(time)) gives, without the trip through the date:
// the time cut to its second; false (nothing written) where that trip gives nothing.
bool FileTimeThroughOleDate(const FILETIME& time, FILETIME* result);

// The date and time a yearly zone rule (TIME_ZONE_INFORMATION's StandardDate or DaylightDate:
// month, weekday, the n-th such weekday with 5 the last, time of day) gives in `year`, as an
// OLE date. Always 1.
int TimeZoneRuleDate(WORD year, const SYSTEMTIME& rule, double* date);
// Whether a local wall-clock time lies in the zone's daylight time by its yearly rules: from
// the daylight rule's date up to the standard rule's, or, where daylight time spans the turn
// of the year (southern zones), from the daylight date on or before the standard date.
bool IsDaylightTime(const TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& localTime);

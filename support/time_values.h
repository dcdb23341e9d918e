// Time values: one point in time as a GMT SYSTEMTIME beside its local form, and the ISO
// 8601 text the server uses.
#pragma once

#include "platform/win32/kernel/datetime.h"

class VnsupGMTBase {
 public:
  // Recomputes the weekday of the GMT time; 0 when the date is invalid.
  int FixDayOfWeek();

  SYSTEMTIME gmt{};
  SYSTEMTIME local{};
};

class VnsupGMT : public VnsupGMTBase {};

class VnsupGMT2 : public VnsupGMT {
 public:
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
  // An Internet mail date, "Tue, 02 Apr 2024 10:15:00 +0200": the fields are stored into the
  // GMT time as they are read (a text that fails later keeps the earlier ones) and the zone's
  // number into `zone`. 1 for the zone "GMT"; -1 for any other zone, the time moved to UTC
  // when `toUtc` is set (the output keeps the time as written); 0 for a text of 24 characters
  // or fewer, a missing or overlong field, or a date the calendar does not hold; E_UNEXPECTED
  // for a day or month name that is not one of the three-letter names.
  int ParseInternetDate(const WCHAR* text, bool toUtc);

  SYSTEMTIME* output = nullptr;
  LONG zone = 0;
};

// An OLE date as a FILETIME; false (nothing written) for 0 and dates the calendar does not
// hold.
bool OleDateToFileTime(double date, FILETIME* time);
// A FILETIME as an OLE date; 0 for the zero time and times the calendar does not hold.
double FileTimeToOleDate(const FILETIME& time);

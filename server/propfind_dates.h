// PropfindDateParser: the two date forms the server writes into reply values, ISO 8601
// ("creationdate", "received": 2009-03-14T08:05:09Z) and RFC 1123 ("getlastmodified":
// Sat, 14 Mar 2009 08:05:09 GMT). The value is read where it lies (length and UTF-8
// bytes, not terminated); the result is a SYSTEMTIME in GMT.
//
// Zones are applied: a numeric zone (RFC 1123 "+0100", ISO "+01:00" or "-0500") is
// subtracted, so the time is GMT whatever zone the server wrote; "GMT" and ISO "Z" need no
// shift. A field that is out of range is left as read; SystemTimeToFileTime then refuses
// the time, which is how callers tell an unusable date.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// ParseRfc1123's answer for a text with a numeric zone.
inline constexpr int kDateHasNumericZone = -1;

class PropfindDateParser {
 public:
  PropfindDateParser(const char* text, int32_t length) : text_(text), length_(text ? length : 0) {}

  // "YYYY-MM-DDTHH:MM:SS" with the fields at 0, 5, 8, 11, 14 and 17 (each ends at its
  // first non-digit), then optional fractional seconds and a zone: 1, or 0 for a text of
  // fewer than 18 characters or a malformed zone.
  int ParseIso8601();
  // "Wdy, DD Mon YYYY HH:MM:SS" and a zone: 1 for GMT or no numeric zone,
  // kDateHasNumericZone for a numeric zone (then ZoneOffset() holds it as +-hhmm),
  // E_UNEXPECTED for a day or month name outside the tables, 0 for a malformed text.
  HRESULT ParseRfc1123();

  const SYSTEMTIME& Time() const { return time_; }
  // The zone the text carried, as written (+-hhmm); 0 for GMT or none.
  int ZoneOffset() const { return zoneOffset_; }

 private:
  // Subtracts the zone from the time; a time that does not convert stays as read.
  void ApplyZone(int sign, int hours, int minutes);

  const char* text_;
  int32_t length_;
  SYSTEMTIME time_{};
  int zoneOffset_ = 0;
};

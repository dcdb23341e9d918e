// The appointment recurrence pattern (PidLidAppointmentRecur, the calendar object protocol's
// AppointmentRecurrencePattern): written for a recurring server event, read back from an
// Outlook appointment on upload. Little-endian; dates are minutes from 1601-01-01 00:00 to
// 00:00 of the day, times of day minutes after midnight, all in the series' own zone (the
// one PidLidTimeZoneStruct describes).
#pragma once

#include "platform/win32/kernel/datetime.h"

class CalendarEventRecord;

inline constexpr WORD kRecurFrequencyDaily = 0x200A;
inline constexpr WORD kRecurFrequencyWeekly = 0x200B;
inline constexpr WORD kRecurFrequencyMonthly = 0x200C;
inline constexpr WORD kRecurFrequencyYearly = 0x200D;
inline constexpr WORD kPatternTypeDay = 0;
inline constexpr WORD kPatternTypeWeek = 1;
inline constexpr WORD kPatternTypeMonth = 2;
inline constexpr WORD kPatternTypeMonthNth = 3;
inline constexpr WORD kPatternTypeMonthEnd = 4;
inline constexpr WORD kPatternTypeHjMonth = 0xA;
inline constexpr WORD kPatternTypeHjMonthNth = 0xB;
inline constexpr WORD kPatternTypeHjMonthEnd = 0xC;
inline constexpr ULONG kEndTypeAfterDate = 0x2021;
inline constexpr ULONG kEndTypeAfterCount = 0x2022;
inline constexpr ULONG kEndTypeNever = 0x2023;
inline constexpr ULONG kEndTypeNeverToo = 0xFFFFFFFF;
inline constexpr ULONG kMinutesPerWeek = 7 * 1440;
// Daily patterns have no pattern-specific field; weekly and monthly ones one of 4 bytes. The
// reader takes a pattern up to its exception count; the writer ends it with the sizes of
// the two reserved blocks (both 0), without which other readers refuse it.
inline constexpr ULONG kDailyPatternBytes = 68;
inline constexpr ULONG kWeeklyPatternBytes = 72;
inline constexpr ULONG kReservedBlockSizesBytes = 8;

// What the reader takes of a pattern.
struct RecurrencePatternFields {
  WORD frequency = 0;
  WORD patternType = 0;
  ULONG period = 0;
  ULONG dayMask = 0;     // weekly: the days (bit 0 Sunday)
  ULONG dayOfMonth = 0;  // monthly
  ULONG endType = 0;
  ULONG occurrenceCount = 0;
  ULONG startDate = 0;
  ULONG endDate = 0;
  ULONG startTimeOffset = 0;
  ULONG endTimeOffset = 0;
};

// Reads a pattern, each field within the blob's length: MAPI_E_CORRUPT_DATA for a short blob,
// an unknown pattern type or instance counts that run past the end.
HRESULT ReadRecurrencePattern(const BYTE* bytes, ULONG size, RecurrencePatternFields* fields);
// The server's repeat code of a pattern: every day, every week or every second week on one
// weekday, every month on one day, ending after a number of occurrences or on a date.
// MAPI_E_NO_SUPPORT for any other series (every weekday, yearly, never ending, ...).
HRESULT ServerRepeatOfPattern(const RecurrencePatternFields& fields, LONG* repeatCode);

// A pattern of a recurring record: 76 bytes daily, 80 weekly and monthly.
struct RecurrenceBlob {
  BYTE bytes[kWeeklyPatternBytes + kReservedBlockSizesBytes] = {};
  ULONG size = 0;
};
// The record's series in its local times: StartDate the local start's date, the offsets its
// start and end minutes, EndDate the date of the last occurrence. MAPI_E_NOT_FOUND for a
// single event.
HRESULT BuildRecurrenceBlob(const CalendarEventRecord& record, RecurrenceBlob* blob);

// Minutes from 1601-01-01 00:00 to 00:00 of the date; 0 for no date.
ULONG RecurrenceMinutesOfDate(const SYSTEMTIME& date);
// The weekday of the date (0 Sunday): its own field when not 0, else computed.
WORD DayOfWeekOfDate(const SYSTEMTIME& date);

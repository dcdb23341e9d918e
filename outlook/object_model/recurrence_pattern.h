// AppointmentItem.GetRecurrencePattern: the series of a recurring appointment as Outlook's
// RecurrencePattern shows it (RecurrenceType, Interval, DayOfWeekMask, DayOfMonth,
// MonthOfYear, Instance, Occurrences, NoEndDate, PatternStartDate, PatternEndDate,
// StartTime, EndTime, Duration), read from the appointment's recurrence blob
// (PidLidAppointmentRecur). Read-only: the simulation's callers only read series.
#pragma once

#include "object_model/outlook_object.h"

namespace vnoutlook {

// OlRecurrenceType.
inline constexpr LONG kOlRecursDaily = 0;
inline constexpr LONG kOlRecursWeekly = 1;
inline constexpr LONG kOlRecursMonthly = 2;
inline constexpr LONG kOlRecursMonthNth = 3;
inline constexpr LONG kOlRecursYearly = 5;
inline constexpr LONG kOlRecursYearNth = 6;

// What the object shows of a blob; dates and times as local minutes from 1601-01-01.
struct RecurrenceRule {
  LONG type = kOlRecursDaily;
  LONG interval = 1;
  LONG dayOfWeekMask = 0;  // bit 0 Sunday, as OlDaysOfWeek
  LONG dayOfMonth = 0;
  LONG monthOfYear = 0;
  LONG instance = 0;
  LONG occurrences = 0;
  bool noEndDate = false;
  ULONG startDate = 0;
  ULONG endDate = 0;
  ULONG startTime = 0;  // minutes after midnight
  ULONG endTime = 0;
};

// Reads the blob, every field within its length: MAPI_E_CORRUPT_DATA for a short or
// malformed one, or one of a pattern kind Outlook would not show.
HRESULT ReadRecurrenceRule(const Bytes& blob, RecurrenceRule* rule);
HRESULT NewRecurrencePattern(const HostCorePtr& core, const RecurrenceRule& rule, IDispatch** pattern);

}  // namespace vnoutlook

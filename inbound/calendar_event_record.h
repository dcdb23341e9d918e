// CalendarEventRecord: the timing of one calendar event while it is converted between the
// server's event (a local date, start and end minutes, a repeat code with a count, reminders)
// and Outlook's appointment (UTC times, a recurrence pattern and its time zone). Inbound the
// message object fills it from the server event and answers the appointment properties from
// it; outbound the appointment converter fills it from the Outlook item and writes it to the
// server event. A record has no lock: it belongs to one message or one conversion.
#pragma once

#include <string>

#include "platform/mapi/base/types.h"
#include "platform/win32/kernel/datetime.h"

class MAPIPropValues;
struct IItemObj;
struct IMAPIProp;

// An event's schedule as the server keeps it: minutes after midnight for start and end.
struct EventRecurrence {
  LONG year = 0;
  LONG month = 0;
  LONG day = 0;
  LONG start = 0;
  LONG end = 0;
  LONG repetitions = 0;
  std::u16string repeat;
  bool hasTime = false;
};
// Reads the schedule; a failed read leaves its field 0. The result of the "repeat" read
// (S_FALSE when the event has none: a single event).
HRESULT ReadEventRecurrence(IItemObj* item, EventRecurrence* event);

// The recurrence kinds of the record, the server's repeat codes and PidLidRecurrenceType.
inline constexpr LONG kRecurrenceKindNone = -1;
inline constexpr LONG kRecurrenceKindDaily = 0;
inline constexpr LONG kRecurrenceKindWeekly = 1;
inline constexpr LONG kRecurrenceKindMonthly = 2;
inline constexpr LONG kRepeatNone = 0;
inline constexpr LONG kRepeatDaily = 1;
inline constexpr LONG kRepeatWeekly = 2;
inline constexpr LONG kRepeatEverySecondWeek = 3;
inline constexpr LONG kRepeatMonthly = 4;
inline constexpr LONG kRecurrenceTypeNone = 0;
inline constexpr LONG kRecurrenceTypeDaily = 1;
inline constexpr LONG kRecurrenceTypeWeekly = 2;
inline constexpr LONG kRecurrenceTypeMonthly = 3;

inline constexpr LONG kDefaultReminderMinutes = 15;
inline constexpr LONG kMinutesPerDay = 1440;
inline constexpr LONG kMinutesPerHour = 60;
inline constexpr ULONGLONG kFileTimeTicksPerMinute = 600000000ULL;
// An appointment whose end is not after its start lasts this long.
inline constexpr LONG kAssumedDurationMinutes = 30;

// The appointment's named properties under the provider's fixed ids.
inline constexpr ULONG kTagAppointmentAllDay = 0x8215000B;       // PidLidAppointmentSubType
inline constexpr ULONG kTagAppointmentStartWhole = 0x820D0040;
inline constexpr ULONG kTagAppointmentEndWhole = 0x820E0040;
inline constexpr ULONG kTagRecurring = 0x8223000B;
inline constexpr ULONG kTagRecurrenceType = 0x82310003;
inline constexpr ULONG kTagAppointmentRecur = 0x82160102;
inline constexpr ULONG kTagBusyStatus = 0x82050003;
inline constexpr ULONG kTagClipStart = 0x82350040;
inline constexpr ULONG kTagClipEnd = 0x82360040;
inline constexpr ULONG kTagReminderTime = 0x85020040;
inline constexpr ULONG kTagCommonStart = 0x85160040;
inline constexpr ULONG kTagCommonEnd = 0x85170040;
inline constexpr ULONG kTagAppointmentDuration = 0x82130003;
inline constexpr ULONG kTagTimeZoneDescription = 0x8234001F;
inline constexpr ULONG kTagRecurrencePattern = 0x8232001F;
inline constexpr ULONG kTagReminderDelta = 0x85010003;
inline constexpr ULONG kTagReminderSet = 0x8503000B;
inline constexpr ULONG kTagReminderSignalTime = 0x85600040;
inline constexpr ULONG kTagTimeZoneStruct = 0x82330102;

// The seven timing tags LoadFromMessage reads, in its order.
inline constexpr ULONG kAppointmentTimingTagCount = 7;
extern const ULONG kAppointmentTimingTags[kAppointmentTimingTagCount];
// The 35 appointment properties a provider message materialises, in the order asked.
inline constexpr ULONG kAppointmentPropCount = 35;
extern const ULONG kAppointmentPropTags[kAppointmentPropCount];

// True when the tag array holds one of the seven timing tags.
bool HasAppointmentTimingTags(const SPropTagArray* tags);

// A UTC time as local wall-clock time of the machine's zone; FALSE when either step fails.
BOOL FileTimeToLocalSystemTime(const FILETIME* time, SYSTEMTIME* local);

class CalendarEventRecord {
 public:
  CalendarEventRecord() { Init(); }

  // Every field zero except recurrence kind none, week interval 1 and reminder minutes 15.
  void Init();

  // From the server event: 0, or E_FAIL when the event's schedule cannot be read.
  HRESULT LoadFromItem(IItemObj* item);
  // From an appointment's seven timing tags read with GetProps on `props`: 0 when it took
  // values; 1 when the start, the end of a timed appointment or the series is missing or is
  // one the server's repeat codes cannot hold; the negative result of the read.
  HRESULT LoadFromMessage(IMAPIProp* props);
  // The same from the values already read (kAppointmentTimingTags, in their order).
  HRESULT LoadFromTimingValues(const SPropValue* values, ULONG count);
  // To the server event; the result of writing "repeat".
  HRESULT SaveToItem(IItemObj* item) const;

  // Append one value for the tag: the GMT start (an all-day event: its GMT date), the GMT
  // end (all-day: the day after the GMT date). The array's result.
  HRESULT GetStartProp(ULONG tag, MAPIPropValues& out) const;
  HRESULT GetEndProp(ULONG tag, MAPIPropValues& out) const;
  // The GMT date as FILETIME; false (and a zero time) when no year is set.
  bool DateAsFileTime(FILETIME* time) const;

  // PidLidAppointmentRecur, PidLidRecurrencePattern and PidLidTimeZoneStruct of a recurring
  // event (calendar_recurrence.cpp): MAPI_E_NOT_FOUND for a single event (the text as an
  // error value).
  HRESULT GetRecurrenceBlob(ULONG tag, MAPIPropValues& out) const;
  HRESULT GetRecurrenceText(ULONG tag, MAPIPropValues& out) const;
  HRESULT GetTimeZoneStructProp(ULONG tag, MAPIPropValues& out) const;

  SYSTEMTIME localDate;
  SYSTEMTIME localStart;
  SYSTEMTIME localEnd;
  SYSTEMTIME gmtDate;
  SYSTEMTIME gmtStart;
  SYSTEMTIME gmtEnd;
  FILETIME reminderTime;
  LONG timed;
  LONG startMinute;
  LONG endMinute;
  LONG occurrenceCount;
  LONG duration;
  LONG recurrenceKind;
  LONG recurrenceType;
  LONG weekInterval;
  LONG reminderMinutes;
  LONG reminderSet;
  LONG repeatCode;
  std::u16string contact;
  std::u16string location;
};

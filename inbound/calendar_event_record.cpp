/*
 * Carries an appointment's timing between a server item, which keeps a local date and minutes
 * after midnight, and MAPI properties, which keep GMT times and a recurrence pattern. LoadFromItem
 * fills the record from an item, and GetStartProp and GetEndProp then answer from it. In the other
 * direction LoadFromMessage fetches the timing properties, LoadFromTimingValues interprets them,
 * and SaveToItem writes the record to an item. The loaders set only the fields they find values
 * for, so Init has to supply the defaults beforehand.
 */
#include "inbound/calendar_event_record.h"

#include <climits>
#include <cstdio>

#include "inbound/calendar_recurrence_blob.h"
#include "inbound/item_named_reads.h"
#include "platform/mapi.h"
#include "storekit/properties/prop_values.h"
#include "support/ole_holders.h"
#include "support/time_values.h"
#include "vnclient/item.h"

// The order is fixed: TimingIndex names the positions, and GetProps returns its values in the
// order of the tags it was given.
const ULONG kAppointmentTimingTags[kAppointmentTimingTagCount] = {
    kTagAppointmentAllDay, kTagAppointmentStartWhole, kTagAppointmentEndWhole, kTagRecurring,
    kTagRecurrenceType,    kTagAppointmentRecur,      kTagBusyStatus,
};

const ULONG kAppointmentPropTags[kAppointmentPropCount] = {
    kTagAppointmentAllDay, kTagAppointmentStartWhole, kTagAppointmentEndWhole, kTagRecurring,
    kTagRecurrenceType, kTagAppointmentRecur, kTagBusyStatus, 0x85100003, 0x85520003, kTagClipStart,
    kTagReminderTime, kTagCommonStart, kTagClipEnd, kTagCommonEnd, kTagAppointmentDuration,
    kTagTimeZoneDescription, kTagRecurrencePattern, kTagReminderDelta, kTagReminderSet, kTagReminderSignalTime,
    0x82010003, 0x82070003, 0x82140003, 0x82170003, 0x82180003, 0x82410003, 0x82450003, 0x82240003,
    0x8244000B, 0x8242001F, 0x8243001F, 0x8247001F, 0x8248001F, 0x8249001F, kTagTimeZoneStruct,
};

namespace {

// A FILETIME tick is 100 nanoseconds.
constexpr ULONGLONG kTicksPerSecond = 10000000ULL;
constexpr ULONGLONG kTicksPerDay = kMinutesPerDay * kFileTimeTicksPerMinute;
// The server's end minute may run past the day's end; more than a day past it is no time.
constexpr LONG kLatestEndMinute = 2 * kMinutesPerDay;
// The largest year a SYSTEMTIME holds.
constexpr LONG kLastYear = 30827;

// The indexes of the timing values in kAppointmentTimingTags.
enum TimingIndex { kAllDay, kStart, kEnd, kRecurring, kRecurrenceTypeValue, kRecurrenceBlob, kBusy };

// Joins the two halves into one number so that sums and differences carry from the low half to the
// high one; FileTimeOfTicks splits it again.
ULONGLONG TicksOf(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTimeOfTicks(ULONGLONG ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

// A local wall-clock time as GMT; the local time itself when the conversion fails.
SYSTEMTIME LocalAsGmt(const SYSTEMTIME& local) {
  VnsupGMT time;
  return time.LocalToGMT(local) ? time.gmt : local;
}

// The date at 00:00 plus a number of minutes (which may run into the next day); false when
// the date is no date.
bool DatePlusMinutes(const SYSTEMTIME& date, LONG minutes, SYSTEMTIME* out) {
  FILETIME midnight{};
  if (!SystemTimeToFileTime(&date, &midnight)) return false;
  // Adding in ticks leaves month and year ends to the conversion back: 31 December plus 1500
  // minutes is 1 January, 01:00. The date has to come in with its time fields at zero.
  const FILETIME moved = FileTimeOfTicks(TicksOf(midnight) + static_cast<ULONGLONG>(minutes) * kFileTimeTicksPerMinute);
  return FileTimeToSystemTime(&moved, out) != FALSE;
}

// The leading decimal number of the server's repeat text, as atoi reads it; 0 for none.
LONG RepeatCodeOf(const std::u16string& text) {
  constexpr size_t kMaxDigits = 9;  // beyond that no code fits a LONG
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  LONG code = 0;
  // Stops at the first character that is no digit, so "12 x" reads as 12. Nine digits give at most
  // 999999999, which a LONG holds.
  for (size_t digits = 0; i < text.size() && digits < kMaxDigits && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits)
    code = code * 10 + (text[i] - u'0');
  return code;
}

// A named attribute of the client's "VNMAPI" namespace, else a custom property of the
// fallback type; the value as a number (a boolean as 0 or 1). False when neither reads.
bool ReadReminderValue(IItemObj* item, const WCHAR* attribute, LONG kind, const WCHAR* fallback,
                       VARTYPE fallbackType, LONG* value) {
  OwnedBstr name(attribute);
  OwnedBstr nameSpace(u"VNMAPI");
  VARIANT kindValue;
  VariantInit(&kindValue);
  V_VT(&kindValue) = VT_I4;
  V_I4(&kindValue) = kind;
  OwnedVariant read;
  // An attribute that reads but has neither of the two types below counts as missing, and the
  // custom property is tried next.
  if (item->GetNamedAttribute(name.Get(), nameSpace.Get(), kindValue, read.Out()) == S_OK) {
    const VARIANT& got = read.Get();
    if (V_VT(&got) == VT_I4) return *value = got.lVal, true;
    if (V_VT(&got) == VT_BOOL) return *value = got.boolVal != VARIANT_FALSE, true;
  }
  OwnedBstr custom(fallback);
  OwnedVariant stored;
  // On this way out *value is untouched, so the caller's earlier value serves as the default.
  if (item->GetCustomProperty(custom.Get(), stored.Out()) != S_OK || V_VT(&stored.Get()) != fallbackType) return false;
  *value = fallbackType == VT_BOOL ? stored.Get().boolVal != VARIANT_FALSE : stored.Get().lVal;
  return true;
}

HRESULT WriteCustomText(IItemObj* item, const WCHAR* name, const std::u16string& text) {
  OwnedBstr property(name);
  OwnedBstr value(text.c_str());
  if (!property.Get() || !value.Get()) return E_OUTOFMEMORY;
  return item->SetCustomProperty(property.Get(), value.AsVariant());
}

// The value at `index` when it holds the tag's type (not an error value).
const SPropValue* Present(const SPropValue* values, ULONG index) {
  // GetProps marks a property it cannot return by putting an error type into the tag, which is why
  // the type is compared before the value is used. The index has to be within the values;
  // LoadFromTimingValues checks the count first.
  const SPropValue& value = values[index];
  return PROP_TYPE(value.ulPropTag) == PROP_TYPE(kAppointmentTimingTags[index]) ? &value : nullptr;
}

}  // namespace

HRESULT ReadEventRecurrence(IItemObj* item, EventRecurrence* event) {
  *event = EventRecurrence();
  if (!item) return E_INVALIDARG;
  ReadItemInteger(item, u"year", &event->year);
  ReadItemInteger(item, u"month", &event->month);
  ReadItemInteger(item, u"day", &event->day);
  ReadItemInteger(item, u"start", &event->start);
  ReadItemInteger(item, u"end", &event->end);
  ReadItemInteger(item, u"num_repeat", &event->repetitions);
  ReadItemBool(item, u"has_time", &event->hasTime);
  // Only this read decides the result; the outcomes of those above are not looked at.
  return ReadItemString(item, u"repeat", &event->repeat);
}

// Whole tags are compared, so the same property asked for under another type does not count.
bool HasAppointmentTimingTags(const SPropTagArray* tags) {
  if (!tags) return false;
  for (ULONG i = 0; i < tags->cValues; ++i)
    for (ULONG timing : kAppointmentTimingTags)
      if (tags->aulPropTag[i] == timing) return true;
  return false;
}

BOOL FileTimeToLocalSystemTime(const FILETIME* time, SYSTEMTIME* local) {
  SYSTEMTIME universal{};
  if (!FileTimeToSystemTime(time, &universal)) return FALSE;
  // The null zone stands for the one set on this computer, with the daylight saving that applies
  // to the given date.
  return SystemTimeToTzSpecificLocalTime(nullptr, &universal, local);
}

// A zero year in gmtDate is what DateAsFileTime takes as "no date", and reminderMinutes keeps its
// default when an item has no readable reminder.
void CalendarEventRecord::Init() {
  localDate = localStart = localEnd = gmtDate = gmtStart = gmtEnd = SYSTEMTIME{};
  reminderTime = FILETIME{};
  timed = startMinute = endMinute = occurrenceCount = duration = 0;
  recurrenceKind = kRecurrenceKindNone;
  recurrenceType = kRecurrenceTypeNone;
  weekInterval = 1;
  reminderMinutes = kDefaultReminderMinutes;
  reminderSet = 0;
  repeatCode = kRepeatNone;
  contact.clear();
  location.clear();
}

// The server keeps a local date with start and end minutes after midnight; Outlook reads GMT.
HRESULT CalendarEventRecord::LoadFromItem(IItemObj* item) {
  if (!item) return E_INVALIDARG;
  EventRecurrence schedule;
  if (FAILED(ReadEventRecurrence(item, &schedule))) {
    occurrenceCount = 0;
    timed = 0;
    return E_FAIL;
  }
  occurrenceCount = schedule.repetitions;
  timed = schedule.hasTime ? 1 : 0;
  SYSTEMTIME date{};
  // The ranges are checked on the LONG values, before the casts to WORD could turn a large number
  // into a plausible one.
  const bool dated = schedule.year > 0 && schedule.year <= kLastYear && schedule.month >= 1 && schedule.month <= 12 &&
                     schedule.day >= 1 && schedule.day <= 31;
  if (dated) {
    date.wYear = static_cast<WORD>(schedule.year);
    date.wMonth = static_cast<WORD>(schedule.month);
    date.wDay = static_cast<WORD>(schedule.day);
  }
  FILETIME check{};
  // The round trip refuses dates that pass the ranges but do not exist, such as 30 February, and
  // fills in the day of the week.
  if (!dated || !SystemTimeToFileTime(&date, &check) || !FileTimeToSystemTime(&check, &date)) {
    localStart = localEnd = gmtStart = gmtEnd = SYSTEMTIME{};
    timed = 0;
  } else {
    // Minutes come from the server: a start outside the day is midnight; an end before the
    // start is on the next day (an event crossing midnight), one past the day's end runs on.
    LONG start = schedule.start;
    LONG end = schedule.end;
    // A start of 1380 (23:00) with an end of 60 (01:00) becomes 1380 to 1500, a duration of 120,
    // and localEnd falls on the next day. An end of 3000 is beyond the limit of 2880, so it is set
    // to the start and the duration is 0. Without a time both are 0.
    if (!timed || start < 0 || start >= kMinutesPerDay) start = 0;
    if (!timed || end < 0 || end > kLatestEndMinute) end = start;
    if (end < start) end += kMinutesPerDay;
    startMinute = start;
    endMinute = end;
    duration = end - start;
    localDate = date;
    DatePlusMinutes(date, start, &localStart);
    DatePlusMinutes(date, end, &localEnd);
    // This is local midnight in GMT, not midnight GMT: one hour east of it, 10 March is kept as 9
    // March, 23:00. Events without a time answer their start and end from it.
    gmtDate = LocalAsGmt(localDate);
    gmtStart = LocalAsGmt(localStart);
    gmtEnd = LocalAsGmt(localEnd);
  }
  recurrenceType = kRecurrenceTypeNone;
  if (!schedule.repeat.empty()) {
    repeatCode = RepeatCodeOf(schedule.repeat);
    switch (repeatCode) {
      case kRepeatDaily:
        recurrenceKind = kRecurrenceKindDaily;
        recurrenceType = kRecurrenceTypeDaily;
        break;
      case kRepeatWeekly:
      case kRepeatEverySecondWeek:
        recurrenceKind = kRecurrenceKindWeekly;
        recurrenceType = kRecurrenceTypeWeekly;
        // The server has a code of its own for every second week; here it is a weekly series with
        // an interval of 2.
        weekInterval = repeatCode == kRepeatEverySecondWeek ? 2 : 1;
        break;
      case kRepeatMonthly:
        recurrenceKind = kRecurrenceKindMonthly;
        recurrenceType = kRecurrenceTypeMonthly;
        break;
      default:
        break;
    }
  }
  ReadReminderValue(item, u"EventRemindMeMinutes", vnclient::kKindInt, u"OL8560", VT_I4, &reminderMinutes);
  LONG set = 0;
  // Set only when a value was found and is not zero.
  reminderSet = ReadReminderValue(item, u"EventRemindMe", vnclient::kKindBool, u"OL8503", VT_BOOL, &set) && set;
  if (timed) {
    FILETIME start{};
    if (SystemTimeToFileTime(&gmtStart, &start)) {
      // A negative lead counts as none, and a lead longer than the start time itself gives 0,
      // since the unsigned subtraction would otherwise wrap. A start at 09:00 with 15 minutes
      // gives 08:45.
      const ULONGLONG lead = static_cast<ULONGLONG>(reminderMinutes > 0 ? reminderMinutes : 0) * kFileTimeTicksPerMinute;
      reminderTime = FileTimeOfTicks(TicksOf(start) > lead ? TicksOf(start) - lead : 0);
    }
  }
  return S_OK;
}

HRESULT CalendarEventRecord::LoadFromMessage(IMAPIProp* props) {
  if (!props) return E_INVALIDARG;
  SizedSPropTagArray(kAppointmentTimingTagCount, tags);
  tags.cValues = kAppointmentTimingTagCount;
  for (ULONG i = 0; i < kAppointmentTimingTagCount; ++i) tags.aulPropTag[i] = kAppointmentTimingTags[i];
  ULONG count = 0;
  SPropValue* values = nullptr;
  // Properties that are missing still leave this a success, with error values in their places;
  // Present sorts those out.
  const HRESULT read = props->GetProps(reinterpret_cast<SPropTagArray*>(&tags), 0, &count, &values);
  if (FAILED(read)) return read;
  const HRESULT answer = LoadFromTimingValues(values, count);
  // The values are one MAPI allocation, released only after the interpreter is done with its
  // pointers into it.
  MAPIFreeBuffer(values);
  return answer;
}

// Answers 0 when the timing is usable and 1, which is no failure code, when it is not; callers
// have to compare the number rather than test with FAILED.
HRESULT CalendarEventRecord::LoadFromTimingValues(const SPropValue* values, ULONG count) {
  recurrenceKind = kRecurrenceKindNone;
  if (!values || count != kAppointmentTimingTagCount) return 1;
  HRESULT answer = 1;
  const SPropValue* allDay = Present(values, kAllDay);
  const SPropValue* start = Present(values, kStart);
  const SPropValue* end = Present(values, kEnd);
  // The start must convert both to GMT and to local time; otherwise it is treated as absent, and
  // the answer stays 1.
  if (start && (!FileTimeToSystemTime(&start->Value.ft, &gmtStart) ||
                !FileTimeToLocalSystemTime(&start->Value.ft, &localStart)))
    start = nullptr;
  // An all-day event needs nothing but its start, and `timed` is left as it was.
  if (allDay && allDay->Value.b) {
    if (start) answer = 0;
  } else if (start) {
    startMinute = localStart.wHour * kMinutesPerHour + localStart.wMinute;
    if (end && FileTimeToSystemTime(&end->Value.ft, &gmtEnd) && FileTimeToLocalSystemTime(&end->Value.ft, &localEnd)) {
      timed = -1;
      // The length comes from the GMT difference, so an end past midnight runs on: 23:00 to 01:00
      // is 7200 seconds or 120 minutes, and endMinute is 1380 + 120 = 1500. A length of zero, or
      // of two days and more, is replaced by the assumed duration.
      const ULONGLONG from = TicksOf(start->Value.ft) / kTicksPerSecond;
      const ULONGLONG to = TicksOf(end->Value.ft) / kTicksPerSecond;
      const ULONGLONG minutes = to > from ? (to - from) / 60 : 0;
      endMinute = startMinute + (minutes > 0 && minutes < static_cast<ULONGLONG>(kLatestEndMinute)
                                     ? static_cast<LONG>(minutes)
                                     : kAssumedDurationMinutes);
      answer = 0;
    }
  }
  const SPropValue* recurring = Present(values, kRecurring);
  if (!recurring || !recurring->Value.b) return answer;
  // A series the server's repeat codes cannot hold, or a pattern that does not read, is
  // refused: storing a different series would lose the user's appointments silently.
  const SPropValue* blob = Present(values, kRecurrenceBlob);
  RecurrencePatternFields pattern;
  if (!blob || FAILED(ReadRecurrencePattern(blob->Value.bin.lpb, blob->Value.bin.cb, &pattern))) return 1;
  LONG code = kRepeatNone;
  if (FAILED(ServerRepeatOfPattern(pattern, &code))) return 1;
  repeatCode = code;
  weekInterval = code == kRepeatEverySecondWeek ? 2 : 1;
  // The pattern's count is unsigned; one above LONG_MAX is held at that limit instead of turning
  // negative.
  const LONG series = pattern.occurrenceCount > static_cast<ULONG>(LONG_MAX) ? LONG_MAX
                                                                          : static_cast<LONG>(pattern.occurrenceCount);
  switch (code) {
    case kRepeatDaily:
      recurrenceKind = kRecurrenceKindDaily;
      recurrenceType = kRecurrenceTypeDaily;
      // A count of 0 becomes 1 for daily and weekly series, while the monthly branch keeps the 0.
      occurrenceCount = series ? series : 1;
      break;
    case kRepeatWeekly:
    case kRepeatEverySecondWeek:
      recurrenceKind = kRecurrenceKindWeekly;
      recurrenceType = kRecurrenceTypeWeekly;
      occurrenceCount = series ? series : 1;
      break;
    default:
      recurrenceKind = kRecurrenceKindMonthly;
      recurrenceType = kRecurrenceTypeMonthly;
      occurrenceCount = series;
      break;
  }
  return answer;
}

HRESULT CalendarEventRecord::SaveToItem(IItemObj* item) const {
  if (!item) return E_INVALIDARG;
  // The date is taken from localStart because LoadFromTimingValues fills that field and not
  // localDate.
  WriteItemInteger(item, u"year", localStart.wYear);
  WriteItemInteger(item, u"month", localStart.wMonth);
  WriteItemInteger(item, u"day", localStart.wDay);
  WriteItemBool(item, u"has_time", timed != 0);
  if (timed) {
    WriteItemInteger(item, u"start", startMinute);
    WriteItemInteger(item, u"end", endMinute);
  } else {
    // Emptied rather than skipped, so that an item that had a time before does not keep its old
    // minutes.
    WriteItemEmpty(item, u"start");
    WriteItemEmpty(item, u"end");
  }
  // An event that does not repeat is written with a count of 1, whatever the record holds.
  WriteItemInteger(item, u"num_repeat", repeatCode != kRepeatNone ? occurrenceCount : 1);
  char16_t code[16] = {};
  char narrow[16] = {};
  std::snprintf(narrow, sizeof narrow, "%d", static_cast<int>(repeatCode));
  // The number is ASCII, so widening it character by character is exact. The bound leaves the last
  // element of the zeroed array as terminator.
  for (size_t i = 0; narrow[i] && i + 1 < sizeof narrow; ++i) code[i] = static_cast<char16_t>(narrow[i]);
  // The result is that of this write alone; contact and location are still written after a failure
  // and do not change it.
  const HRESULT answer = WriteItemString(item, u"repeat", code);
  if (!contact.empty()) WriteCustomText(item, u"OutlookPropContact", contact);
  if (!location.empty()) WriteCustomText(item, u"OutlookPropLocation", location);
  return answer;
}

bool CalendarEventRecord::DateAsFileTime(FILETIME* time) const {
  *time = FILETIME{};
  if (!gmtDate.wYear) return false;
  return SystemTimeToFileTime(&gmtDate, time) != FALSE;
}

HRESULT CalendarEventRecord::GetStartProp(ULONG tag, MAPIPropValues& out) const {
  // With a time the exact start is given; without one the local day's beginning in GMT; with no
  // date either, an error value under the tag.
  if (timed) return out.AddSystemTime(tag, gmtStart);
  FILETIME date{};
  if (!DateAsFileTime(&date)) return out.AddErrorValue(tag);
  return out.AddFileTime(tag, date);
}

HRESULT CalendarEventRecord::GetEndProp(ULONG tag, MAPIPropValues& out) const {
  if (timed) return out.AddSystemTime(tag, gmtEnd);
  FILETIME date{};
  if (!DateAsFileTime(&date)) return out.AddErrorValue(tag);
  // An event without a time ends 24 hours after its date begins, which is the start of the next
  // day: 9 March, 23:00 GMT gives 10 March, 23:00.
  return out.AddFileTime(tag, FileTimeOfTicks(TicksOf(date) + kTicksPerDay));
}

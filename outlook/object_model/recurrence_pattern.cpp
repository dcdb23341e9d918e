/*
 * Decodes a recurrence blob into a RecurrenceRule and shows that rule through a read-only
 * automation object. ReadRecurrenceRule takes the pattern kind and period at fixed offsets, then
 * walks the rest with one cursor, since the kind and two counted lists decide where the later
 * fields lie. The object keeps its own copy of the rule, so its properties do not follow later
 * changes to the appointment. Build it only from a rule that was read with S_OK: after a failure
 * the rule may be partly filled.
 */
#include "object_model/recurrence_pattern.h"

#include <new>

namespace vnoutlook {
namespace {

// The recurrence pattern's fixed head (little-endian).
constexpr size_t kOffFrequency = 4;
constexpr size_t kOffPatternType = 6;
constexpr size_t kOffPeriod = 14;
// The last fixed position. A day pattern has no bytes of its own here, a week or month pattern 4
// and an nth pattern 8, so the end type follows at 22, 26 or 30.
constexpr size_t kOffPatternSpecific = 22;

constexpr WORD kFrequencyDaily = 0x200A;
constexpr WORD kFrequencyWeekly = 0x200B;
constexpr WORD kFrequencyMonthly = 0x200C;
constexpr WORD kFrequencyYearly = 0x200D;
constexpr WORD kPatternDay = 0;
constexpr WORD kPatternWeek = 1;
constexpr WORD kPatternMonth = 2;
constexpr WORD kPatternMonthNth = 3;
constexpr WORD kPatternMonthEnd = 4;
constexpr ULONG kEndAfterDate = 0x2021;
constexpr ULONG kEndAfterCount = 0x2022;
constexpr ULONG kEndNever = 0x2023;
// A second value accepted for a series without end; it is treated the same as kEndNever.
constexpr ULONG kEndNeverToo = 0xFFFFFFFF;
constexpr ULONG kMinutesPerDay = 1440;
constexpr ULONG kMonthsPerYear = 12;
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;
// Days from 1601-01-01 (minute 0 of the pattern's dates) to 1899-12-30 (an OLE date's 0).
constexpr double kOleDateEpochDays = 109205.0;

constexpr DISPID kRecurrenceType = 1;
constexpr DISPID kInterval = 2;
constexpr DISPID kDayOfWeekMask = 3;
constexpr DISPID kDayOfMonth = 4;
constexpr DISPID kMonthOfYear = 5;
constexpr DISPID kInstance = 6;
constexpr DISPID kOccurrences = 7;
constexpr DISPID kNoEndDate = 8;
constexpr DISPID kPatternStartDate = 9;
constexpr DISPID kPatternEndDate = 10;
constexpr DISPID kStartTime = 11;
constexpr DISPID kEndTime = 12;
constexpr DISPID kDuration = 13;

const vnp::DispatchMember kPatternMembers[] = {
    {u"RecurrenceType", kRecurrenceType}, {u"Interval", kInterval},       {u"DayOfWeekMask", kDayOfWeekMask},
    {u"DayOfMonth", kDayOfMonth},         {u"MonthOfYear", kMonthOfYear}, {u"Instance", kInstance},
    {u"Occurrences", kOccurrences},       {u"NoEndDate", kNoEndDate},     {u"PatternStartDate", kPatternStartDate},
    {u"PatternEndDate", kPatternEndDate}, {u"StartTime", kStartTime},     {u"EndTime", kEndTime},
    {u"Duration", kDuration},
};
const vnp::DispatchMembers kPatternMemberTable(kPatternMembers);

// Reads little-endian values from a position on; a read past the end fails.
class BlobCursor {
 public:
  // Keeps a reference, so the bytes must outlive the cursor.
  BlobCursor(const Bytes& bytes, size_t at) : bytes_(bytes), at_(at) {}
  // Width is at most 4, the size of a ULONG. The bytes 0B 20 read as 0x200B. A failed read leaves
  // both the position and the value as they were.
  bool Read(size_t width, ULONG* value) {
    // The position is compared first, because the subtraction would wrap for a blob shorter than
    // the starting offset.
    if (at_ > bytes_.size() || bytes_.size() - at_ < width) return false;
    ULONG read = 0;
    for (size_t i = 0; i < width; ++i) read |= static_cast<ULONG>(bytes_[at_ + i]) << (8 * i);
    at_ += width;
    *value = read;
    return true;
  }
  bool Skip(ULONG longs) {
    const size_t left = at_ <= bytes_.size() ? bytes_.size() - at_ : 0;
    // Dividing what is left avoids multiplying an unchecked count: 0x40000000 longs times 4 would
    // wrap to 0 in 32 bits and pass.
    if (longs > left / 4) return false;
    at_ += static_cast<size_t>(longs) * 4;
    return true;
  }

 private:
  const Bytes& bytes_;
  size_t at_;
};

// The month (1 to 12) of a pattern date; 0 when it is none.
LONG MonthOfDate(ULONG minutes) {
  // Widened before multiplying, since FILETIME ticks need 64 bits; even the largest ULONG of
  // minutes gives about 2.6e18, which fits.
  const ULONGLONG ticks = static_cast<ULONGLONG>(minutes) * kTicksPerMinute;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME date{};
  return FileTimeToSystemTime(&time, &date) ? date.wMonth : 0;
}

class RecurrencePattern : public OutlookObject {
 public:
  RecurrencePattern(HostCorePtr core, const RecurrenceRule& rule)
      : OutlookObject(u"RecurrencePattern", kPatternMemberTable, std::move(core)), rule_(rule) {}

 private:
  HRESULT ReturnDate(vnp::DispatchCall& call, double date) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_DATE;
    value.date = date;
    return call.SetResult(value);
  }
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override {
    // Writes and method calls are refused here for all members, which keeps the object read-only.
    if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
    switch (member) {
      case kRecurrenceType: return call.ReturnLong(rule_.type);
      case kInterval: return call.ReturnLong(rule_.interval);
      case kDayOfWeekMask: return call.ReturnLong(rule_.dayOfWeekMask);
      case kDayOfMonth: return call.ReturnLong(rule_.dayOfMonth);
      case kMonthOfYear: return call.ReturnLong(rule_.monthOfYear);
      case kInstance: return call.ReturnLong(rule_.instance);
      case kOccurrences: return call.ReturnLong(rule_.occurrences);
      case kNoEndDate: return call.ReturnBool(rule_.noEndDate);
      // The integer division drops any minutes within the day, then the epoch shift makes an OLE
      // date: 223617600 / 1440 = 155290, less 109205 is 46085, which is 2026-03-04.
      case kPatternStartDate: return ReturnDate(call, rule_.startDate / kMinutesPerDay - kOleDateEpochDays);
      case kPatternEndDate: return ReturnDate(call, rule_.endDate / kMinutesPerDay - kOleDateEpochDays);
      // A time of day is the fraction of a day: 540 minutes give 0.375, or 9:00. The cast keeps
      // the division from truncating to 0.
      case kStartTime: return ReturnDate(call, static_cast<double>(rule_.startTime) / kMinutesPerDay);
      case kEndTime: return ReturnDate(call, static_cast<double>(rule_.endTime) / kMinutesPerDay);
      case kDuration:
        // In minutes. The comparison guards the unsigned subtraction, which would wrap to a huge
        // value if the end came before the start.
        return call.ReturnLong(rule_.endTime >= rule_.startTime ? static_cast<LONG>(rule_.endTime - rule_.startTime) : 0);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  const RecurrenceRule rule_;
};

}  // namespace

HRESULT ReadRecurrenceRule(const Bytes& blob, RecurrenceRule* rule) {
  *rule = RecurrenceRule();
  ULONG frequency = 0, patternType = 0, period = 0;
  // Frequency and pattern type are adjacent two-byte values, so one cursor reads both; the period
  // lies further on and gets its own.
  BlobCursor head(blob, kOffFrequency);
  if (!head.Read(2, &frequency) || !head.Read(2, &patternType)) return MAPI_E_CORRUPT_DATA;
  BlobCursor periodAt(blob, kOffPeriod);
  if (!periodAt.Read(4, &period)) return MAPI_E_CORRUPT_DATA;
  BlobCursor cursor(blob, kOffPatternSpecific);
  ULONG first = 0, second = 0;
  bool read = true;
  switch (patternType) {
    case kPatternDay:
      // A day pattern counts its period in minutes: 4320 / 1440 gives every 3 days. Less than one
      // day would give an interval of 0 and is refused.
      if (frequency != kFrequencyDaily || period < kMinutesPerDay) return MAPI_E_CORRUPT_DATA;
      rule->type = kOlRecursDaily;
      rule->interval = static_cast<LONG>(period / kMinutesPerDay);
      break;
    case kPatternWeek:
      // Outlook shows "every weekday" (a daily frequency over a week pattern) as weekly.
      if (frequency != kFrequencyDaily && frequency != kFrequencyWeekly) return MAPI_E_CORRUPT_DATA;
      // The result is kept in read and tested with the later fields. A mask of 62 (bits 1 to 5) is
      // Monday to Friday.
      read = cursor.Read(4, &first);
      rule->type = kOlRecursWeekly;
      rule->interval = static_cast<LONG>(period);
      rule->dayOfWeekMask = static_cast<LONG>(first);
      break;
    case kPatternMonth:
    case kPatternMonthEnd:
    case kPatternMonthNth:
      if (frequency != kFrequencyMonthly && frequency != kFrequencyYearly) return MAPI_E_CORRUPT_DATA;
      // Only the nth pattern stores a second value. Reading it for the others would shift every
      // later field by four bytes.
      read = cursor.Read(4, &first) && (patternType != kPatternMonthNth || cursor.Read(4, &second));
      if (patternType == kPatternMonthNth) {
        rule->type = frequency == kFrequencyYearly ? kOlRecursYearNth : kOlRecursMonthNth;
        rule->dayOfWeekMask = static_cast<LONG>(first);
        rule->instance = static_cast<LONG>(second);
      } else {
        rule->type = frequency == kFrequencyYearly ? kOlRecursYearly : kOlRecursMonthly;
        rule->dayOfMonth = static_cast<LONG>(first);
      }
      // The period is in months for both frequencies, so a yearly one is divided: 24 gives every 2
      // years.
      rule->interval = static_cast<LONG>(frequency == kFrequencyYearly ? period / kMonthsPerYear : period);
      break;
    default:
      return MAPI_E_CORRUPT_DATA;
  }
  ULONG endType = 0, count = 0, firstDay = 0, deleted = 0, modified = 0;
  ULONG version = 0, writer = 0;
  // The order of the reads is the blob's layout and must stay. Each list is stepped over by its
  // own count, so two deleted dates move the later fields by 8 bytes. Version and writer are read
  // only to get past them.
  if (!read || !cursor.Read(4, &endType) || !cursor.Read(4, &count) || !cursor.Read(4, &firstDay) ||
      !cursor.Read(4, &deleted) || !cursor.Skip(deleted) || !cursor.Read(4, &modified) || !cursor.Skip(modified) ||
      !cursor.Read(4, &rule->startDate) || !cursor.Read(4, &rule->endDate) || !cursor.Read(4, &version) ||
      !cursor.Read(4, &writer) || !cursor.Read(4, &rule->startTime) || !cursor.Read(4, &rule->endTime))
    return MAPI_E_CORRUPT_DATA;
  if (endType != kEndAfterDate && endType != kEndAfterCount && endType != kEndNever && endType != kEndNeverToo)
    return MAPI_E_CORRUPT_DATA;
  rule->noEndDate = endType == kEndNever || endType == kEndNeverToo;
  // A series without end reports 0 occurrences, whatever count the blob holds.
  rule->occurrences = rule->noEndDate ? 0 : static_cast<LONG>(count);
  // The month comes from the series' start date, so one starting on 2026-03-04 gives 3. The other
  // types keep 0.
  if (rule->type == kOlRecursYearly || rule->type == kOlRecursYearNth) rule->monthOfYear = MonthOfDate(rule->startDate);
  return S_OK;
}

HRESULT NewRecurrencePattern(const HostCorePtr& core, const RecurrenceRule& rule, IDispatch** pattern) {
  *pattern = new (std::nothrow) RecurrencePattern(core, rule);
  // When memory runs out the caller's pointer is null as well as the result a failure.
  return *pattern != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vnoutlook

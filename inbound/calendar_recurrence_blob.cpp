/*
 * Turns a calendar record's series into the binary pattern and takes such a pattern apart again.
 * Building works from the record's local start: the date becomes minutes, the count and interval
 * give the last date, and the fields are then written into a fixed buffer. Reading runs the bytes
 * through a cursor that stays within their length, and the fields it fills are what
 * ServerRepeatOfPattern judges. Both directions share the same head offsets, and neither keeps
 * state between calls.
 */
#include "inbound/calendar_recurrence_blob.h"

#include <algorithm>

#include "inbound/calendar_event_record.h"
#include "inbound/little_endian.h"
#include "platform/mapi/base/errors.h"

namespace {

constexpr WORD kPatternVersion = 0x3004;
constexpr ULONG kAppointmentVersion = 0x3006;
constexpr ULONG kAppointmentVersionWeekly = 0x3007;
constexpr WORD kCalendarTypeDefault = 0;
constexpr ULONG kFirstDayOfWeekSunday = 0;
// Weekly and monthly patterns write the count's low 16 bits.
constexpr ULONG kShortCountMask = 0xFFFF;
constexpr WORD kDaysPerWeek = 7;

// The fixed head of every pattern.
constexpr ULONG kOffReaderVersion = 0;
constexpr ULONG kOffWriterVersion = 2;
constexpr ULONG kOffFrequency = 4;
constexpr ULONG kOffPatternType = 6;
constexpr ULONG kOffCalendarType = 8;
constexpr ULONG kOffFirstDateTime = 10;
constexpr ULONG kOffPeriod = 14;
constexpr ULONG kOffSlidingFlag = 18;
constexpr ULONG kOffPatternSpecific = 22;

// Reads little-endian values in order, never past the end; a read past it fails every
// later read too.
class BlobReader {
 public:
  // A null pointer counts as an empty blob, so the first read fails before any byte is touched.
  BlobReader(const BYTE* bytes, ULONG size) : bytes_(bytes), size_(bytes ? size : 0) {}
  bool Word(WORD* value) {
    if (!Has(2)) return false;
    *value = static_cast<WORD>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool Long(ULONG* value) {
    if (!Has(4)) return false;
    *value = static_cast<ULONG>(bytes_[at_]) | (static_cast<ULONG>(bytes_[at_ + 1]) << 8) |
             (static_cast<ULONG>(bytes_[at_ + 2]) << 16) | (static_cast<ULONG>(bytes_[at_ + 3]) << 24);
    at_ += 4;
    return true;
  }
  // Skips `count` values of four bytes.
  bool SkipLongs(ULONG count) {
    // Dividing what is left avoids an overflow in count * 4: 0x40000000 entries would wrap to 0
    // bytes and pass.
    if (count > (size_ - at_) / 4) return failed_ = true, false;
    at_ += count * 4;
    return !failed_;
  }
  // The clamp keeps at_ at or below size_, so size_ - at_ cannot wrap below zero. A move does not
  // clear an earlier failure.
  void MoveTo(ULONG offset) { at_ = std::min(offset, size_); }

 private:
  bool Has(ULONG bytes) {
    if (failed_ || size_ - at_ < bytes) return failed_ = true, false;
    return true;
  }
  const BYTE* bytes_;
  ULONG size_;
  ULONG at_ = 0;
  bool failed_ = false;
};

// The month indexes the table unchecked and must be 1 to 12; BuildRecurrenceBlob gets here only
// with a start that converted to a date.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The date `months` months after the date, on the same day or the month's last day.
SYSTEMTIME AddMonths(const SYSTEMTIME& date, ULONG months, WORD dayOfMonth) {
  SYSTEMTIME moved{};
  // Counting months from 0 lets the division carry the year: November plus 3 is 10 + 3 = 13,
  // February of the next year.
  const ULONG index = static_cast<ULONG>(date.wMonth - 1) + months;
  moved.wYear = static_cast<WORD>(date.wYear + index / 12);
  moved.wMonth = static_cast<WORD>(index % 12 + 1);
  moved.wDay = static_cast<WORD>(std::min<int>(dayOfMonth, DaysInMonth(moved.wYear, moved.wMonth)));
  return moved;
}

}  // namespace

// Copies only year, month and day, so the time of day drops out and the result is a multiple of
// 1440. A date that does not convert gives 0, the same value as 1601-01-01 itself.
ULONG RecurrenceMinutesOfDate(const SYSTEMTIME& date) {
  SYSTEMTIME midnight{};
  midnight.wYear = date.wYear;
  midnight.wMonth = date.wMonth;
  midnight.wDay = date.wDay;
  FILETIME time{};
  if (!SystemTimeToFileTime(&midnight, &time)) return 0;
  const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<ULONG>(ticks / kFileTimeTicksPerMinute);
}

WORD DayOfWeekOfDate(const SYSTEMTIME& date) {
  // A 0 may mean Sunday or a field nobody filled, so it is computed. A real Sunday comes out as 0
  // again: 1601-01-07 is 8640 minutes, 6 days, and (6 + 1) % 7 is 0.
  if (date.wDayOfWeek != 0) return date.wDayOfWeek;
  // 1601-01-01 was a Monday.
  return static_cast<WORD>((RecurrenceMinutesOfDate(date) / 1440 + 1) % kDaysPerWeek);
}

// Both refusals come before the size is set, so a failed call leaves a zeroed blob of size 0.
HRESULT BuildRecurrenceBlob(const CalendarEventRecord& record, RecurrenceBlob* blob) {
  *blob = RecurrenceBlob();
  const LONG kind = record.recurrenceKind;
  if (kind != kRecurrenceKindDaily && kind != kRecurrenceKindWeekly && kind != kRecurrenceKindMonthly)
    return MAPI_E_NOT_FOUND;
  const SYSTEMTIME& first = record.localStart;
  const ULONG startDate = RecurrenceMinutesOfDate(first);
  if (!startDate) return MAPI_E_NOT_FOUND;
  const bool daily = kind == kRecurrenceKindDaily;
  const ULONG interval = kind == kRecurrenceKindWeekly && record.weekInterval > 1 ? record.weekInterval : 1;
  ULONG count = record.occurrenceCount > 1 ? static_cast<ULONG>(record.occurrenceCount) : 1;
  // This caps the count rather than cutting off its high bits: 70000 becomes 65535. The end date
  // below uses the capped count, so the two agree.
  if (!daily) count = std::min(count, kShortCountMask);
  BYTE* bytes = blob->bytes;
  blob->size = (daily ? kDailyPatternBytes : kWeeklyPatternBytes) + kReservedBlockSizesBytes;
  const ULONG specific = daily ? 0 : 4;  // the pattern-specific field's length

  ULONG firstDateTime = 0;
  // The unit of the period depends on the pattern: minutes for daily, weeks for weekly, months for
  // monthly.
  ULONG period = 1440;
  ULONG endDate = 0;
  WORD frequency = kRecurFrequencyDaily;
  WORD patternType = kPatternTypeDay;
  const WORD weekday = DayOfWeekOfDate(first);
  if (daily) {
    endDate = startDate + (count - 1) * 1440;
  } else if (kind == kRecurrenceKindWeekly) {
    frequency = kRecurFrequencyWeekly;
    patternType = kPatternTypeWeek;
    period = interval;
    // The Sunday that begins the start's week, modulo the period: which weeks are in.
    const ULONG weekStart = startDate - weekday * 1440;
    // Sundays lie 8640 minutes past a multiple of 10080, so an interval of 1 gives 8640. With an
    // interval of 2 the result is 8640 or 18720, which tells the two alternating weeks apart.
    firstDateTime = weekStart % (kMinutesPerWeek * interval);
    // The first occurrence is the start itself, hence count - 1: 3 occurrences every second week
    // end 2 * 10080 * 2 = 40320 minutes, or 28 days, later.
    endDate = startDate + (count - 1) * kMinutesPerWeek * interval;
    PutLittleEndian32(bytes, kOffPatternSpecific, 1UL << weekday);
  } else {
    frequency = kRecurFrequencyMonthly;
    patternType = kPatternTypeMonth;
    period = 1;
    // Months are added to the first date in one step, so a short month between does not shorten
    // the last one: 31 January with a count of 3 ends on 31 March.
    endDate = RecurrenceMinutesOfDate(AddMonths(first, count - 1, first.wDay));
    PutLittleEndian32(bytes, kOffPatternSpecific, first.wDay);
  }
  PutLittleEndian16(bytes, kOffReaderVersion, kPatternVersion);
  PutLittleEndian16(bytes, kOffWriterVersion, kPatternVersion);
  PutLittleEndian16(bytes, kOffFrequency, frequency);
  PutLittleEndian16(bytes, kOffPatternType, patternType);
  PutLittleEndian16(bytes, kOffCalendarType, kCalendarTypeDefault);
  PutLittleEndian32(bytes, kOffFirstDateTime, firstDateTime);
  PutLittleEndian32(bytes, kOffPeriod, period);
  PutLittleEndian32(bytes, kOffSlidingFlag, 0);
  // From here the order of the calls is the layout, starting at byte 22 for daily and 26 for the
  // others. Adding or moving a call shifts all that follows and must match the size set above.
  ULONG at = kOffPatternSpecific + specific;
  auto next = [&](ULONG value) {
    PutLittleEndian32(bytes, at, value);
    at += 4;
  };
  next(kEndTypeAfterCount);
  next(count);
  next(kFirstDayOfWeekSunday);
  next(0);  // DeletedInstanceCount
  next(0);  // ModifiedInstanceCount
  next(startDate);
  next(endDate);
  next(kAppointmentVersion);
  next(kind == kRecurrenceKindWeekly ? kAppointmentVersionWeekly : kAppointmentVersion);
  const bool timed = record.timed != 0;
  // An all-day event spans 0 to 1440, the whole day; a timed one from 09:00 to 10:00 writes 540
  // and 600.
  next(timed ? static_cast<ULONG>(record.startMinute) : 0);
  next(timed ? static_cast<ULONG>(record.endMinute) : 1440);
  PutLittleEndian16(bytes, at, 0);  // ExceptionCount
  at += 2;
  next(0);  // ReservedBlock1Size
  next(0);  // ReservedBlock2Size
  return S_OK;
}

HRESULT ReadRecurrencePattern(const BYTE* bytes, ULONG size, RecurrencePatternFields* fields) {
  *fields = RecurrencePatternFields();
  // This minimum covers the head, so the reads before the switch need no check of their own.
  // Longer patterns are caught by the reader. A failure may leave some fields filled.
  if (!bytes || size < kDailyPatternBytes) return MAPI_E_CORRUPT_DATA;
  BlobReader reader(bytes, size);
  reader.MoveTo(kOffFrequency);
  reader.Word(&fields->frequency);
  reader.Word(&fields->patternType);
  reader.MoveTo(kOffPeriod);
  reader.Long(&fields->period);
  reader.MoveTo(kOffPatternSpecific);
  bool read = true;
  switch (fields->patternType) {
    case kPatternTypeDay:
      break;
    case kPatternTypeWeek:
      read = reader.Long(&fields->dayMask);
      break;
    case kPatternTypeMonth:
    case kPatternTypeMonthEnd:
    case kPatternTypeHjMonth:
    case kPatternTypeHjMonthEnd:
      read = reader.Long(&fields->dayOfMonth);
      break;
    case kPatternTypeMonthNth:
    case kPatternTypeHjMonthNth: {
      ULONG nth = 0;
      // The second value is read only to step over its four bytes; ServerRepeatOfPattern refuses
      // this pattern type anyway.
      read = reader.Long(&fields->dayMask) && reader.Long(&nth);
      break;
    }
    default:
      return MAPI_E_CORRUPT_DATA;
  }
  ULONG firstDow = 0, deleted = 0, modified = 0, readerVersion2 = 0, writerVersion2 = 0;
  // The && chain reads in layout order and stops at the first failure. Each instance count must be
  // read before its list of four-byte dates can be skipped.
  read = read && reader.Long(&fields->endType) && reader.Long(&fields->occurrenceCount) && reader.Long(&firstDow) &&
         reader.Long(&deleted) && reader.SkipLongs(deleted) && reader.Long(&modified) && reader.SkipLongs(modified) &&
         reader.Long(&fields->startDate) && reader.Long(&fields->endDate) && reader.Long(&readerVersion2) &&
         reader.Long(&writerVersion2) && reader.Long(&fields->startTimeOffset) && reader.Long(&fields->endTimeOffset);
  return read ? S_OK : MAPI_E_CORRUPT_DATA;
}

HRESULT ServerRepeatOfPattern(const RecurrencePatternFields& fields, LONG* repeatCode) {
  *repeatCode = kRepeatNone;
  if (fields.endType != kEndTypeAfterCount && fields.endType != kEndTypeAfterDate) return MAPI_E_NO_SUPPORT;
  // Clearing the lowest set bit leaves 0 only for a single day: 0x02 (Monday) passes, 0x3E (Monday
  // to Friday) does not.
  const bool oneDay = fields.dayMask != 0 && (fields.dayMask & (fields.dayMask - 1)) == 0;
  if (fields.frequency == kRecurFrequencyDaily && fields.patternType == kPatternTypeDay && fields.period == 1440) {
    *repeatCode = kRepeatDaily;
  } else if (fields.frequency == kRecurFrequencyWeekly && fields.patternType == kPatternTypeWeek && oneDay &&
             (fields.period == 1 || fields.period == 2)) {
    *repeatCode = fields.period == 2 ? kRepeatEverySecondWeek : kRepeatWeekly;
  } else if (fields.frequency == kRecurFrequencyMonthly && fields.patternType == kPatternTypeMonth &&
             fields.period == 1) {
    *repeatCode = kRepeatMonthly;
  } else {
    return MAPI_E_NO_SUPPORT;
  }
  return S_OK;
}

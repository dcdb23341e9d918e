// The recurrence answers of a calendar record: pattern, description and time zone.
#include "inbound/calendar_event_record.h"
#include "inbound/calendar_recurrence_blob.h"
#include "inbound/calendar_time_zone.h"
#include "platform/mapi/base/errors.h"
#include "storekit/properties/prop_values.h"
#include "support/core_link.h"
#include "support/wide_strings.h"

namespace {

constexpr UINT IDS_WEEKDAY_NAMES = 1154;             // "Sunday,Monday,...,Saturday"
constexpr UINT IDS_EVERY_DAY_TIMED = 1155;           // "every day from %s to %s"
constexpr UINT IDS_EVERY_DAY_ALL_DAY = 1156;         // "every day (all day event)"
constexpr UINT IDS_EVERY_WEEKDAY_TIMED = 1157;       // "every %s from %s to %s"
constexpr UINT IDS_EVERY_N_WEEKS_TIMED = 1158;       // "every %d week(s) on %s from %s to %s"
constexpr UINT IDS_EVERY_N_WEEKS_ALL_DAY = 1159;     // "every %d week(s)"
constexpr UINT IDS_EVERY_WEEKDAY_ALL_DAY = 1160;     // "every %s"
constexpr UINT IDS_MONTHLY_TIMED = 1161;             // "day %d of every month from %s to %s"
constexpr UINT IDS_MONTHLY_ALL_DAY = 1162;           // "day %d of every month"
constexpr UINT IDS_UNKNOWN_RECURRENCE = 1163;        // "[Unknown/Unsupported Recurrence Pattern]"
constexpr int kTimeTextChars = 80;

// The time of day as the user's locale writes it; empty when it cannot.
std::u16string TimeText(const SYSTEMTIME& time) {
  WCHAR text[kTimeTextChars] = {};
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &time, nullptr, text, kTimeTextChars) <= 0) return {};
  return text;
}

// The entry of the comma-separated weekday list (blanks after a comma skipped).
std::u16string WeekdayName(WORD weekday) {
  WString list;
  if (!list.LoadString(VnsupGetResourceModule(), IDS_WEEKDAY_NAMES)) return {};
  std::u16string_view names(list.GetTextOrEmpty());
  for (WORD index = 0; index < weekday; ++index) {
    const size_t comma = names.find(u',');
    if (comma == std::u16string_view::npos) return {};
    names.remove_prefix(comma + 1);
    while (!names.empty() && names.front() == u' ') names.remove_prefix(1);
  }
  return std::u16string(names.substr(0, names.find(u',')));
}

}  // namespace

HRESULT CalendarEventRecord::GetRecurrenceBlob(ULONG tag, MAPIPropValues& out) const {
  RecurrenceBlob blob;
  const HRESULT built = BuildRecurrenceBlob(*this, &blob);
  if (FAILED(built)) return built;
  return out.AddBinary(tag, blob.bytes, blob.size);
}

HRESULT CalendarEventRecord::GetTimeZoneStructProp(ULONG tag, MAPIPropValues& out) const {
  if (recurrenceKind == kRecurrenceKindNone) return MAPI_E_NOT_FOUND;
  TIME_ZONE_INFORMATION zone{};
  if (!MachineTimeZone(&zone)) return MAPI_E_NOT_FOUND;
  BYTE bytes[kTimeZoneStructBytes];
  BuildTimeZoneStruct(zone, bytes);
  return out.AddBinary(tag, bytes, kTimeZoneStructBytes);
}

// The description speaks of the series' local times and dates, as the pattern does.
HRESULT CalendarEventRecord::GetRecurrenceText(ULONG tag, MAPIPropValues& out) const {
  if (recurrenceKind == kRecurrenceKindNone) return out.AddErrorValue(tag);
  const std::u16string from = timed ? TimeText(localStart) : std::u16string();
  const std::u16string to = timed ? TimeText(localEnd) : std::u16string();
  WString text;
  switch (recurrenceKind) {
    case kRecurrenceKindDaily:
      if (timed)
        text.FormatResource(IDS_EVERY_DAY_TIMED, from.c_str(), to.c_str());
      else
        text.FormatResource(IDS_EVERY_DAY_ALL_DAY);
      break;
    case kRecurrenceKindWeekly: {
      const std::u16string day = WeekdayName(DayOfWeekOfDate(localStart));
      const int interval = static_cast<int>(weekInterval);
      if (timed && interval == 1)
        text.FormatResource(IDS_EVERY_WEEKDAY_TIMED, day.c_str(), from.c_str(), to.c_str());
      else if (timed)
        text.FormatResource(IDS_EVERY_N_WEEKS_TIMED, interval, day.c_str(), from.c_str(), to.c_str());
      else if (interval == 1)
        text.FormatResource(IDS_EVERY_WEEKDAY_ALL_DAY, day.c_str());
      else
        text.FormatResource(IDS_EVERY_N_WEEKS_ALL_DAY, interval);
      break;
    }
    case kRecurrenceKindMonthly:
      if (weekInterval != 1) break;
      if (timed)
        text.FormatResource(IDS_MONTHLY_TIMED, static_cast<int>(localStart.wDay), from.c_str(), to.c_str());
      else
        text.FormatResource(IDS_MONTHLY_ALL_DAY, static_cast<int>(localStart.wDay));
      break;
    default:
      break;
  }
  if (text.IsEmpty()) text.FormatResource(IDS_UNKNOWN_RECURRENCE);
  return out.AddWideAsString(tag, text.GetTextOrEmpty());
}

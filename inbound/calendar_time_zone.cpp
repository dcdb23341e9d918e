/*
 * Supplies the machine's time zone in two forms: a fixed little-endian structure and a readable
 * text. Both start from a TIME_ZONE_INFORMATION, which MachineTimeZone reads once per process and
 * then hands out as copies. A zone change after a successful first read is therefore not seen
 * until the process restarts.
 */
#include "inbound/calendar_time_zone.h"

#include <cstdio>
#include <mutex>

#include "inbound/calendar_event_record.h"
#include "inbound/little_endian.h"
#include "platform/mapi/base/errors.h"
#include "storekit/properties/prop_values.h"

namespace {

constexpr ULONG kOffBias = 0;
constexpr ULONG kOffStandardBias = 4;
constexpr ULONG kOffDaylightBias = 8;
constexpr ULONG kOffStandardYear = 12;
constexpr ULONG kOffStandardDate = 14;
constexpr ULONG kOffDaylightYear = 30;
constexpr ULONG kOffDaylightDate = 32;
constexpr size_t kStandardNameChars = sizeof(TIME_ZONE_INFORMATION::StandardName) / sizeof(WCHAR);

struct ZoneCache {
  std::once_flag once;
  TIME_ZONE_INFORMATION zone{};
  bool filled = false;
};

ZoneCache& TheZoneCache() {
  static ZoneCache cache;
  return cache;
}

// Writes 16 bytes in SYSTEMTIME's member order, with the weekday before the day.
void PutRule(BYTE* bytes, ULONG offset, const SYSTEMTIME& rule) {
  const WORD fields[] = {rule.wYear, rule.wMonth,  rule.wDayOfWeek, rule.wDay,
                         rule.wHour, rule.wMinute, rule.wSecond,    rule.wMilliseconds};
  for (WORD field : fields) {
    PutLittleEndian16(bytes, offset, field);
    offset += 2;
  }
}

}  // namespace

bool MachineTimeZone(TIME_ZONE_INFORMATION* zone) {
  ZoneCache& cache = TheZoneCache();
  // Concurrent first callers wait here until the one read has finished, so filled and zone are
  // settled before they are used.
  std::call_once(cache.once, [&cache] { cache.filled = GetTimeZoneInformation(&cache.zone) != TIME_ZONE_ID_INVALID; });
  if (cache.filled) {
    *zone = cache.zone;
    return true;
  }
  // The once flag is spent even when that read failed, so later calls ask Windows again and leave
  // the cache unfilled.
  return GetTimeZoneInformation(zone) != TIME_ZONE_ID_INVALID;
}

void BuildTimeZoneStruct(const TIME_ZONE_INFORMATION& zone, BYTE (&bytes)[kTimeZoneStructBytes]) {
  for (BYTE& byte : bytes) byte = 0;
  // The casts keep the bit pattern of negative biases: -60 is stored as 0xFFFFFFC4.
  PutLittleEndian32(bytes, kOffBias, static_cast<ULONG>(zone.Bias));
  PutLittleEndian32(bytes, kOffStandardBias, static_cast<ULONG>(zone.StandardBias));
  PutLittleEndian32(bytes, kOffDaylightBias, static_cast<ULONG>(zone.DaylightBias));
  PutLittleEndian16(bytes, kOffStandardYear, 0);
  PutRule(bytes, kOffStandardDate, zone.StandardDate);
  PutLittleEndian16(bytes, kOffDaylightYear, 0);
  PutRule(bytes, kOffDaylightDate, zone.DaylightDate);
}

std::u16string TimeZoneDescription(const TIME_ZONE_INFORMATION& zone) {
  const LONG bias = zone.Bias;
  const LONG magnitude = bias < 0 ? -bias : bias;
  char head[32] = {};
  // Bias is UTC minus local time, so the sign is turned round: -330 gives "(GMT+05:30) " and 300
  // gives "(GMT-05:00) ".
  std::snprintf(head, sizeof head, "(GMT%s%02ld:%02ld) ", bias > 0 ? "-" : "+",
                static_cast<long>(magnitude / kMinutesPerHour), static_cast<long>(magnitude % kMinutesPerHour));
  std::u16string text(head, head + std::char_traits<char>::length(head));
  // The bound covers a name that fills the array without a terminating null.
  for (size_t i = 0; i < kStandardNameChars && zone.StandardName[i]; ++i) text += zone.StandardName[i];
  return text;
}

HRESULT GetTimeZoneDescriptionProp(ULONG tag, MAPIPropValues& out) {
  TIME_ZONE_INFORMATION zone{};
  if (!MachineTimeZone(&zone)) return out.AddErrorValue(tag);
  const std::u16string text = TimeZoneDescription(zone);
  return out.AddWideAsString(tag, text.c_str());
}

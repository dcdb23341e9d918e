// The time zone of a recurring appointment: PidLidTimeZoneStruct (the zone the pattern's
// local times are in, the machine's) and PidLidTimeZoneDescription (its readable name),
// from one process-wide copy of the machine's zone.
#pragma once

#include <string>

#include "platform/win32/kernel/datetime.h"

class MAPIPropValues;

inline constexpr ULONG kTimeZoneStructBytes = 48;

// The machine's zone, read once for the process (Outlook's thread and the upload worker
// both ask); while the system cannot tell it, each request asks again. False when it cannot.
bool MachineTimeZone(TIME_ZONE_INFORMATION* zone);

// The zone as PidLidTimeZoneStruct: the three biases, then the standard and the daylight
// rule, each after a year field of 0.
void BuildTimeZoneStruct(const TIME_ZONE_INFORMATION& zone, BYTE (&bytes)[kTimeZoneStructBytes]);

// "(GMT+01:00) " and the zone's standard name; the sign is that of local time minus UTC.
std::u16string TimeZoneDescription(const TIME_ZONE_INFORMATION& zone);

// Appends the machine zone's description as a wide string (recurring or not).
HRESULT GetTimeZoneDescriptionProp(ULONG tag, MAPIPropValues& out);

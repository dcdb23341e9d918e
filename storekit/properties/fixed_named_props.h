// Fixed property ids (0xA000-0xA370) of the named properties the provider and Outlook use
// most, and Outlook's identity ranges where a numeric name keeps its number as id. These
// ids never change and need no stored map.
#pragma once

#include "platform/mapi/base/types.h"

// Property sets the tables and ranges refer to.
extern const GUID PS_PUBLIC_STRINGS;
extern const GUID PS_INTERNET_HEADERS;
extern const GUID PSETID_Common;
extern const GUID PSETID_Appointment;
// Numbers 1..79 of this set map to 0x9200 + number.
extern const GUID kNumberedPropSet;
// The product's own set: its numbers are ids when names are only looked up.
extern const GUID kProductPropSet;

struct FixedNamedProp {
  const WCHAR* name;
  ULONG type;
  const GUID* set;
  const WCHAR* serverName;  // null where the server has no name for it
};

constexpr ULONG kFixedNamedIdFirst = 0xA000;
constexpr ULONG kProductPropIdLast = 0xA00F;
constexpr ULONG kOutlookRangeFirst = 0x8000;
constexpr ULONG kOutlookRangeLast = 0x91FF;
constexpr ULONG kNumberedIdBase = 0x9200;
constexpr ULONG kNumberedLast = 79;

// The fixed id of a string name, or -1. `set` may be null; `type` is written on a match.
LONG FindFixedNamedPropId(const WCHAR* name, const GUID* set, ULONG* type);

// The product-property row of a tag whose id is 0xA000..0xA00F, else null.
const FixedNamedProp* FixedNamedPropEntry(ULONG tag);

// The tag of "Keywords" (0xA000101F).
ULONG KeywordsPropTag();

// The name of a fixed id 0xA000..0xA7FF: the full text (prefix included) and its set;
// false for an id no table holds.
bool FixedNamedPropName(ULONG id, const WCHAR** prefix, const WCHAR** name, const GUID** set);

// The set of Outlook's identity range holding `number`, or null.
const GUID* OutlookRangeSet(ULONG number);

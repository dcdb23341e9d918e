// The property lists an event is copied with: 118 standard tags, 54 appointment and 62
// common named tags (numbered by their property id in their property set), and 3 Internet
// header names, 237 in all.
#pragma once

#include "platform/mapi.h"

inline constexpr ULONG kEventStandardTagCount = 118;
inline constexpr ULONG kEventAppointmentTagCount = 54;
inline constexpr ULONG kEventCommonTagCount = 62;
inline constexpr ULONG kEventHeaderTagCount = 3;
inline constexpr ULONG kEventCopyTagCount =
    kEventStandardTagCount + kEventAppointmentTagCount + kEventCommonTagCount + kEventHeaderTagCount;

extern const ULONG kEventStandardTags[kEventStandardTagCount];
extern const ULONG kEventAppointmentTags[kEventAppointmentTagCount];
extern const ULONG kEventCommonTags[kEventCommonTagCount];
struct EventHeaderTag {
  ULONG tag;
  const WCHAR* name;
};
extern const EventHeaderTag kEventHeaderTags[kEventHeaderTagCount];

extern const GUID kPropSetAppointment;
extern const GUID kPropSetCommon;
extern const GUID kPropSetInternetHeaders;

// All 237 tags in a new MAPI buffer (PT_UNICODE given as PT_STRING8 without wideTexts).
HRESULT AllocEventCopyTags(bool wideTexts, SPropTagArray** tags);
// The name of a tag of the named lists (MNID_ID by property id, or the header's string);
// false for a tag of no list.
bool EventCopyNameOf(ULONG tag, const GUID** set, ULONG* kind, LONG* id, const WCHAR** name);

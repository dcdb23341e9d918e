// The row property provider: message properties a table reads from the message object behind
// a row (its texts, size, delivery time, and the computed values its descriptor keeps) without
// opening the message's cached property object. Used by restrictions, sorting and the
// contents table.
#pragma once

#include "storekit/provider_object.h"

class MAPIPropValues;

// The property that every row has with the value 0 (tag 0x85780003 whatever type is asked).
constexpr ULONG kAllRowsPropId = 0x8578;
constexpr ULONG kAllRowsPropTag = PROP_TAG(PT_LONG, kAllRowsPropId);

class MAPIRowPropProvider {
 public:
  // The message behind the row (QueryInterface for the private message interface); the
  // caller releases it. E_POINTER for a null row, else the QueryInterface failure.
  static HRESULT GetRowMessage(IUnknown* row, VNMapiMessageRow** message);
  // Whether the tag's property is one computed here.
  static bool Computes(ULONG tag);
  // Appends a copy of the row's computed value for the tag to `out` (so it outlives the
  // message): 0 with the value, 1 when the message has none, E_NOTIMPL for a property that is
  // not computed here, the failure of GetRowMessage or of the copy.
  static HRESULT GetComputedProp(IUnknown* row, ULONG tag, MAPIPropValues& out);
};

// The VARIANT holder and the conversions between OLE dates and file times.
#pragma once

#include "platform/ole/variant.h"

class MyComVariant {
 public:
  MyComVariant();
  // VT_BSTR of the CP_ACP conversion of `text` when it yields characters (an empty text
  // yields its terminator, so it gives an empty BSTR); else VT_EMPTY.
  explicit MyComVariant(const char* text);
  MyComVariant(const MyComVariant&) = delete;
  MyComVariant& operator=(const MyComVariant&) = delete;
  virtual ~MyComVariant();

  VARIANT value;
};

// A VT_I4 VARIANT of the number (nothing to clear).
inline VARIANT VariantOfLong(LONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  v.lVal = value;
  return v;
}

// Through SYSTEMTIME; TRUE on success. A date outside the OLE range gives FALSE and leaves
// *fileTime alone.
BOOL VariantTimeToFileTime(DOUBLE variantTime, FILETIME* fileTime);
// Through SYSTEMTIME; 0 when a conversion fails.
DOUBLE FileTimeToVariantTime(const FILETIME& fileTime);

/*
 * Wraps a VARIANT so that its content is cleared with the object, and converts dates between OLE
 * and FILETIME with SYSTEMTIME as the step between.
 */
#include "support/variant_values.h"

#include "platform/ole/dates.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/datetime.h"

MyComVariant::MyComVariant() { VariantInit(&value); }

MyComVariant::MyComVariant(const char* text) {
  VariantInit(&value);
  if (!text) return;
  const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) return;
  // units counts the terminator; the BSTR holds the characters before it.
  BSTR converted = SysAllocStringLen(nullptr, static_cast<UINT>(units - 1));
  if (!converted) return;
  // For "ab" units is 3 and the BSTR holds 2 characters; the converted terminator lands in the
  // zero that SysAllocStringLen keeps behind them.
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, converted, units) <= 0) {
    SysFreeString(converted);
    return;
  }
  // Set last, so every early return leaves VT_EMPTY for VariantClear.
  value.vt = VT_BSTR;
  value.bstrVal = converted;
}

MyComVariant::~MyComVariant() { VariantClear(&value); }

BOOL VariantTimeToFileTime(DOUBLE variantTime, FILETIME* fileTime) {
  SYSTEMTIME systemTime{};
  if (!fileTime || !VariantTimeToSystemTime(variantTime, &systemTime)) return FALSE;
  return SystemTimeToFileTime(&systemTime, fileTime);
}

DOUBLE FileTimeToVariantTime(const FILETIME& fileTime) {
  SYSTEMTIME systemTime{};
  if (!FileTimeToSystemTime(&fileTime, &systemTime)) return 0;
  DOUBLE variantTime = 0;
  if (!SystemTimeToVariantTime(&systemTime, &variantTime)) return 0;
  return variantTime;
}

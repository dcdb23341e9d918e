// VariantTimeToSystemTime and SystemTimeToVariantTime over the OLE date arithmetic.
#include "ole/date_math.h"
#include "platform/ole/dates.h"

// The value is converted before anything is stored, so a NaN or out-of-range date returns FALSE
// with systemTime unchanged. Years end at 9999, so every field fits a WORD.
INT VariantTimeToSystemTime(DOUBLE variantTime, SYSTEMTIME* systemTime) {
  vnp::CivilTime civil{};
  if (systemTime == nullptr || !vnp::OleDateToCivil(variantTime, &civil)) return FALSE;
  systemTime->wYear = static_cast<WORD>(civil.year);
  systemTime->wMonth = static_cast<WORD>(civil.month);
  systemTime->wDayOfWeek = static_cast<WORD>(civil.dayOfWeek);
  systemTime->wDay = static_cast<WORD>(civil.day);
  systemTime->wHour = static_cast<WORD>(civil.hour);
  systemTime->wMinute = static_cast<WORD>(civil.minute);
  systemTime->wSecond = static_cast<WORD>(civil.second);
  systemTime->wMilliseconds = 0;  // rounded to the second
  return TRUE;
}

// wDayOfWeek is not read; the trailing 0 only fills the CivilTime field that CivilToOleDate
// ignores. Impossible fields, such as 30 February or hour 24, return FALSE and leave variantTime
// unchanged.
INT SystemTimeToVariantTime(SYSTEMTIME* systemTime, DOUBLE* variantTime) {
  if (systemTime == nullptr || variantTime == nullptr) return FALSE;
  // Milliseconds are ignored, as the documented conversion does.
  const vnp::CivilTime civil{systemTime->wYear, systemTime->wMonth, systemTime->wDay, systemTime->wHour,
                             systemTime->wMinute, systemTime->wSecond, 0};
  return vnp::CivilToOleDate(civil, variantTime) ? TRUE : FALSE;
}

// OLE dates as text the way VariantChangeType writes and reads them for English (United
// States): "M/D/YYYY h:mm:ss AM", the date alone at midnight, the time alone on day 0.
#pragma once

#include <string>

namespace vnp {

// False when the date is outside the OLE range.
bool FormatOleDate(double date, std::u16string* text);
// Accepts "M/D/YYYY" and "YYYY-MM-DD" dates, "h:mm[:ss] [AM|PM]" and "HH:MM[:SS]" times, a
// date and a time separated by blanks or "T", or a time alone (day 0). Two-digit years
// 0-29 are 2000-2029, 30-99 are 1930-1999.
bool ParseOleDate(const std::u16string& text, double* date);

}  // namespace vnp

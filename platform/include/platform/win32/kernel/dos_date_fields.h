// An MS-DOS date and time from a SYSTEMTIME's fields: an extension of FileTimeToDosDateTime
// (datetime.h) for a caller that holds the time as fields already, so that it need not
// divide a FILETIME back into them.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp {
// As FileTimeToDosDateTime of the FILETIME SystemTimeToFileTime makes of `time`: fails
// (ERROR_INVALID_PARAMETER), leaving both outputs alone, for fields out of range or a year
// outside 1980-2107.
BOOL SystemTimeToDosDateTime(const SYSTEMTIME* time, LPWORD dosDate, LPWORD dosTime);
// SystemTimeToFileTime and SystemTimeToDosDateTime of the same fields, checked once, for a
// caller that needs both of every date of a large reply: FALSE (ERROR_INVALID_PARAMETER),
// every output alone, for fields out of range; else the FILETIME, and *dosWritten tells
// whether the DOS fields were written (a year outside 1980-2107 leaves them alone).
BOOL SystemTimeToFileAndDosTime(const SYSTEMTIME* time, LPFILETIME fileTime, LPWORD dosDate, LPWORD dosTime,
                                BOOL* dosWritten);
}  // namespace vnp

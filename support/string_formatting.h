// printf-style formatting for the string classes, in the platform's printf dialect. The
// result grows until it fits: nothing is pre-sized, so no conversion can be undercounted.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/win32/kernel/types.h"

namespace vnsup {

// The checks every formatter applies before formatting.
enum class FormatRules {
  // A null string argument fails.
  Strings,
  // As Strings, and an "l" right after "%" must be followed by an integer conversion
  // (d, i, o, u, x, X): "%ls" and "%lf" fail.
  StringsAndLongIntegers,
};

// Formats into `out` (replacing it); false for a null format, a bad format, an argument the
// rules refuse or when memory runs out.
bool FormatToString(std::u16string* out, FormatRules rules, const WCHAR* format, va_list args);
bool FormatToString(std::string* out, FormatRules rules, const char* format, va_list args);

}  // namespace vnsup

// Formats into the caller's buffer of `capacity` characters and never writes past it.
// Returns the characters written; -1 when the result did not fit (the buffer then holds as
// much as fits, terminated) or the format is bad.
int FormatToBuffer(WCHAR* buffer, size_t capacity, const WCHAR* format, ...);

// UTF-16 <-> UTF-8 for whole texts: the host boundary (paths, environment, SQLite), files
// and other programs' arguments. Ill-formed input is replaced with U+FFFD, never dropped
// silently. The one UTF-8 codec of the system; CP_UTF8 in the code-page calls agrees with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

namespace vnp {

// Appends one code point (at most U+10FFFF) in UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Well-formed UTF-8 decoded into `units` (room for one unit per byte): the units written, or -1
// at the first byte that is not (an overlong form, a surrogate, past U+10FFFF, a sequence cut
// short), for a caller that then takes its own rules for such text. No replacement, no copy.
int64_t DecodeWellFormedUtf8(std::string_view text, char16_t* units);

// Length of a zero-terminated wide string; 0 for null.
size_t WideLength(const WCHAR* text);

}  // namespace vnp

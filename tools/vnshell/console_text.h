// How vnshell writes what it shows: MAPI's UTF-16 texts as UTF-8, times as UTC text.
#pragma once

#include <string>

#include "platform/mapi.h"

namespace vnshell {

std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& text);

// "2024-03-01 09:30" (UTC); "" for a zero time.
std::string TimeText(const FILETIME& time);

}  // namespace vnshell

// How vnshell writes what it shows: MAPI's UTF-16 texts as UTF-8 with what would steer the
// terminal escaped, times as UTC text, failures in words.
#pragma once

#include <string>

#include "platform/mapi.h"

namespace vnshell {

std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& text);

// C0 and C1 control characters and DEL: what a terminal takes as commands.
bool IsControlCharacter(char16_t c);

// Text from a server or a user, fit for a terminal: UTF-8 with control characters (C0, DEL,
// C1) written as "\xNN" or "\uNNNN" and a backslash doubled, so that no name can move the
// cursor, retitle the window or pass for another name.
std::string Shown(const std::u16string& text);
std::string Shown(const std::string& utf8);

// "2024-03-01 09:30" (UTC); "" for a zero time.
std::string TimeText(const FILETIME& time);

// What a result means, in words, with its code: "the folder does not exist (0x80030003)".
std::string ResultText(HRESULT hr);

}  // namespace vnshell

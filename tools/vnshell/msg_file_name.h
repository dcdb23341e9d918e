// The .msg file names vnshell makes of subjects: names Windows and Linux both take, that stay
// in their folder, and that never make two subjects one file.
#pragma once

#include <cstddef>
#include <string>

namespace vnshell {

// A file name for a subject: characters that Windows refuses in names or that would leave
// the folder (separators, "..") replaced, cut between characters to at most
// kLongestFileStemBytes bytes of UTF-8 (a name may take 255; room is left for ".msg" and a
// " (2)" that keeps two subjects apart), a device name ("CON", "lpt9") made a plain one,
// ".msg" added.
inline constexpr size_t kLongestFileStemBytes = 200;
std::u16string MsgFileName(const std::u16string& subject);

// The name the file has on disk ("" when there is none). The platform finds names ignoring
// case, so a name given may land on a file spelt otherwise.
std::u16string NameOnDisk(const std::u16string& windowsPath);

// MsgFileName, numbered ("Minutes (2).msg") while a file spelt otherwise (another subject
// differing only in case) holds the name; "" when no number frees one.
std::u16string FreeMsgFileName(const std::u16string& windowsFolder, const std::u16string& subject);

}  // namespace vnshell

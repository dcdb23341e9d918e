// Windows path names and where they live on the host.
//
// A Windows path here is '\'-separated (a '/' counts as a separator too) and rooted at the
// host's root: "\srv\data\x.txt" is "/srv/data/x.txt". Relative names are taken from the
// layer's current directory. Each existing component is matched case-insensitively, the
// exact spelling first, so that code written for a case-insensitive file system finds what
// it created under another case.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

namespace vnp {

// The full path of a name: current directory applied, "." and ".." folded, separators made
// '\', trailing dots and spaces of each component dropped (as Windows does). A name that
// ends with a separator keeps one. Pure text: nothing is looked up. Drive ("C:...") and
// share ("\\server\share...") forms keep their prefix.
DWORD FullWindowsPath(std::u16string_view name, std::u16string* full);

// Where an existing or new entry named by a Windows path lives on the host.
struct HostPath {
  std::string path;     // host path, UTF-8
  bool exists = false;  // the entry exists (false: its folder exists, the entry does not)
};

// Checks a name the file functions were given (null, empty, wildcards, characters Windows
// refuses, MAX_PATH) and finds it on the host: ERROR_PATH_NOT_FOUND when a folder on the
// way is missing (and for a drive that is not mapped; ERROR_BAD_NETPATH for such a share).
// A mapped drive or share stands for its host folder.
// maxLength is the longest full path allowed, in characters.
DWORD ResolveHostPath(const WCHAR* name, HostPath* out, size_t maxLength = MAX_PATH - 1);

// ResolveHostPath for an entry that must exist (ERROR_FILE_NOT_FOUND otherwise), with
// what the host knows of it.
DWORD ResolveExisting(const WCHAR* name, HostPath* out, struct stat* info);

// The same for a full path already checked.
DWORD ResolveFullPath(std::u16string_view full, HostPath* out);

// Whether the host entry itself is a symbolic link (FILE_ATTRIBUTE_REPARSE_POINT).
bool IsHostSymbolicLink(const std::string& hostPath);

// A host path in Windows form ("/srv/x" -> "\srv\x").
std::u16string HostToWindowsPath(std::string_view hostPath);

// Whether a component holds '*' or '?'.
bool HasWildcard(std::u16string_view text);

// The spelling rule every file function shares. A Windows component names one host entry:
// its trailing dots and blanks dropped, the entry spelt exactly so, else the smallest host
// name equal to it ignoring case. A host name is listed by a folder search only when its own
// spelling names it again: "d " (Windows would look up "d"), "a\b" (two components) or bytes
// that are not UTF-8 have no Windows spelling of their own, and naming them would reach
// another entry.
bool IsReachableHostName(std::string_view hostName);

// The layer's current directory (full Windows path, no trailing separator but at the root).
std::u16string CurrentDirectory();
void SetCurrentDirectoryPath(std::u16string path);

// Copies text and its terminator into a caller's buffer of `size` characters the Windows
// way: the length without the terminator when it fits, else the size needed with it.
DWORD CopyPathOut(std::u16string_view text, LPWSTR buffer, DWORD size);

}  // namespace vnp

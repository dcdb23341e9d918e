// Drive letters and network shares that name host folders. The host program maps them
// (vnhost::MapDriveFolder, MapShareFolder); the path rule looks them up here, so every file
// function reaches a mapped drive the same way.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

namespace vnp {

// The length of a full path's root: 2 for "X:", the length of "\\server\share" for a
// share, 0 for a path rooted at the host's root.
size_t MappedRootLength(std::u16string_view full);

// The host folder (Windows form, no trailing separator) a root ("H:" or "\\server\share")
// is mapped to; false when none is.
bool FindMappedRoot(std::u16string_view root, std::u16string* hostFolder);

// Tells the root's content server, when this process registered one, that a path on it is
// about to be looked up (rest: the path after the root).
void PrepareMappedContent(std::u16string_view root, std::u16string_view rest);

}  // namespace vnp

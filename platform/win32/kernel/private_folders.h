// Folders that are one user's alone, as a Windows user's profile folders are: the runtime
// folder of named objects and the temporary folder.
#pragma once

#include <string>

#include "platform/win32/kernel/types.h"

namespace vnp {

// A real folder (not a link) owned by this user that grants nobody else anything.
bool IsPrivateFolder(const std::string& hostPath);

// Makes the folder with mode 0700 when it is missing: ERROR_SUCCESS when it is then private,
// ERROR_ACCESS_DENIED when it exists in another form (another owner, wider rights, a link),
// ERROR_PATH_NOT_FOUND when it cannot be made.
DWORD EnsurePrivateFolder(const std::string& hostPath);

}  // namespace vnp

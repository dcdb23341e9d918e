// Whether a path names an existing plain file (not a folder): how the add-in finds the
// client's companion tools and help file before it starts or opens them.
#pragma once

#include "platform/win32/kernel/types.h"

// False for roots ("\", "X:\", "\\server\"), for a last part containing '*' or '?', for
// folders and for paths that do not exist.
bool IsExistingPlainFile(const WCHAR* path);

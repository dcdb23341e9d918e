// Replacing a cache file's whole content: a file that already holds exactly these bytes is
// left alone (no write, no sync, its time unchanged); else the bytes go to a file beside it,
// which the write-through move syncs and puts in its place, so a crash leaves the old
// content or the new, never a torn file.
#pragma once

#include "platform/win32.h"

// `asideSuffix` names the file written beside `path`. S_OK whether written or kept.
HRESULT ReplaceFileContent(const WCHAR* path, const WCHAR* asideSuffix, const void* bytes, DWORD size);

// Whether the file at `path` holds exactly these bytes (false when it cannot be read).
bool FileHoldsContent(const WCHAR* path, const void* bytes, DWORD size);

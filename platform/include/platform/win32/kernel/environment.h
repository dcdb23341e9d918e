// Environment variables and their expansion. Names compare case-insensitively, as on
// Windows; the variables are the process's host environment.
#pragma once

#include "platform/win32/kernel/types.h"

// The value's length when it fits (with its terminator) in size characters; otherwise the
// size needed, terminator included. 0 with ERROR_ENVVAR_NOT_FOUND for a missing variable.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
// A null value removes the variable.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// Replaces each %NAME% of a defined variable by its value; other text, unknown names and a
// lone '%' stay as they are. Returns the characters needed, terminator included; the
// destination is written only when that fits in size.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// Kernel object handles: closing and duplicating, and the pseudo handles of the current
// process and thread.
#pragma once

#include "platform/win32/kernel/types.h"

// Defined with the files (files.h); the Create* functions accept and ignore it.
struct SECURITY_ATTRIBUTES;

BOOL CloseHandle(HANDLE handle);
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options);

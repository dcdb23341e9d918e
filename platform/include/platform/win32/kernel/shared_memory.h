// Named file mappings and named kernel objects shared between processes.
//
// A mapping on the paging file (INVALID_HANDLE_VALUE) with a name is shared by every
// process of the same user that opens the name: it lives in a per-user runtime folder that
// only that user can enter (mode 0700), and it disappears when the last process holding it
// closes it, as on Windows. Named mutexes and events live there too (sync.h creates them).
#pragma once

#include "platform/win32/kernel/types.h"

struct SECURITY_ATTRIBUTES;

// Page protections.
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;

// View access.
constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Only mappings on the paging file (file = INVALID_HANDLE_VALUE) are made here; a size of 0
// is refused. A name that exists gives the existing mapping with ERROR_ALREADY_EXISTS; a
// name used by an object of another kind fails with ERROR_INVALID_HANDLE.
HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// The offset must be a multiple of the allocation granularity (64 KiB); 0 bytes maps to the
// end. The mapping lives on while a view of it is mapped.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

// Named events and mutexes made by CreateEventW/CreateMutexW (sync.h) with a name; opening
// a name that does not exist fails with ERROR_FILE_NOT_FOUND.
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);

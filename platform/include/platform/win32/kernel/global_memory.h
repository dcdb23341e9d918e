// GlobalAlloc and LocalAlloc families.
//
// A GMEM_FIXED block's handle is its address. A GMEM_MOVEABLE block has a separate handle
// and is reached through GlobalLock, which counts locks (up to 255); a moveable block may
// move when it is reallocated while unlocked. Handles are checked against the table of
// live blocks: an unknown or freed handle gets ERROR_INVALID_HANDLE, never a crash.
// Local* is the same heap under the other names.
#pragma once

#include "platform/win32/kernel/types.h"

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_NOCOMPACT = 0x0010;
constexpr UINT GMEM_NODISCARD = 0x0020;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_MODIFY = 0x0080;
constexpr UINT GMEM_DISCARDABLE = 0x0100;
constexpr UINT GMEM_NOT_BANKED = 0x1000;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GMEM_NOTIFY = 0x4000;
constexpr UINT GMEM_VALID_FLAGS = 0x7F72;
constexpr UINT GMEM_INVALID_HANDLE = 0x8000;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
// GlobalFlags results.
constexpr UINT GMEM_DISCARDED = 0x4000;
constexpr UINT GMEM_LOCKCOUNT = 0x00FF;

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_MOVEABLE = 0x0002;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LMEM_MODIFY = 0x0080;
constexpr UINT LHND = LMEM_MOVEABLE | LMEM_ZEROINIT;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
constexpr UINT LMEM_INVALID_HANDLE = 0x8000;

// GMEM_MOVEABLE with size 0 gives a handle to a discarded block (GlobalLock answers null
// until GlobalReAlloc gives it memory).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Grows or shrinks a block; GMEM_ZEROINIT zeroes the added bytes. A fixed or locked block
// can move only when GMEM_MOVEABLE is given. GMEM_MODIFY changes flags only.
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
LPVOID GlobalLock(HGLOBAL memory);
// TRUE while still locked; FALSE with ERROR_SUCCESS once unlocked, FALSE with
// ERROR_NOT_LOCKED when it was not locked.
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);  // the size asked for; 0 with an error when invalid
// Null on success; the handle back, with ERROR_INVALID_HANDLE, when it names no block.
HGLOBAL GlobalFree(HGLOBAL memory);
HGLOBAL GlobalHandle(LPCVOID memory);  // the handle of a block's data address
UINT GlobalFlags(HGLOBAL memory);      // lock count and GMEM_DISCARDED; GMEM_INVALID_HANDLE

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalReAlloc(HLOCAL memory, SIZE_T bytes, UINT flags);
LPVOID LocalLock(HLOCAL memory);
BOOL LocalUnlock(HLOCAL memory);
SIZE_T LocalSize(HLOCAL memory);
HLOCAL LocalFree(HLOCAL memory);

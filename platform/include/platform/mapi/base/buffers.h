// MAPI's memory allocator. A buffer from MAPIAllocateBuffer heads a chain: blocks taken
// with MAPIAllocateMore on it (or on any block of its chain) are released together with it
// by a single MAPIFreeBuffer. The three routines are also handed to providers by pointer.
#pragma once

#include "platform/win32/kernel/types.h"

typedef SCODE(STDMETHODCALLTYPE ALLOCATEBUFFER)(ULONG cbSize, LPVOID* lppBuffer);
typedef SCODE(STDMETHODCALLTYPE ALLOCATEMORE)(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
typedef ULONG(STDAPICALLTYPE FREEBUFFER)(LPVOID lpBuffer);
typedef ALLOCATEBUFFER* LPALLOCATEBUFFER;
typedef ALLOCATEMORE* LPALLOCATEMORE;
typedef FREEBUFFER* LPFREEBUFFER;

// Blocks are aligned for any scalar type; contents are not initialised. lpObject of
// MAPIAllocateMore is a live block of a chain (its head or another block chained to it).
// MAPIAllocateMore may run on several threads for one chain; MAPIFreeBuffer may not overlap
// them. MAPIFreeBuffer(NULL) is a no-op; freeing a block obtained with MAPIAllocateMore
// rather than its chain's head is refused with MAPI_E_INVALID_PARAMETER and frees nothing.
extern "C" SCODE MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer);
extern "C" SCODE MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
extern "C" ULONG MAPIFreeBuffer(LPVOID lpBuffer);

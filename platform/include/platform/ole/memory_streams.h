// Streams and lock bytes on global memory.
#pragma once

#include "platform/ole/storage_interfaces.h"

// memory: a movable HGLOBAL to use, whose GlobalSize is the initial size, or null for new
// empty memory. deleteOnRelease: the memory is freed with the last object using it (a
// stream and its clones share it).
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream);
HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* memory);
HRESULT CreateILockBytesOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPLOCKBYTES* lockBytes);
HRESULT GetHGlobalFromILockBytes(LPLOCKBYTES lockBytes, HGLOBAL* memory);

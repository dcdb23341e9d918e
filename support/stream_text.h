// Whole streams read into and written from the strings, and a copy of a stream into memory.
// The member functions AString::ReadStream, AString::WriteStream and BString::ReadStream are
// defined with these.
#pragma once

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/types.h"

struct IStream;

// CopyStreamToMemory flags.
constexpr DWORD kCopyFromSourceStart = 0x1;  // seek the source to its start first
constexpr DWORD kRewindCopy = 0x2;           // seek the copy to its start afterwards
// The most bytes copied.
constexpr ULONGLONG kMaxStreamCopyBytes = 2147418112;  // 0x7FFF0000

// Copies the source, from its current position, into a new stream on global memory that the
// caller releases; the failing call's HRESULT otherwise.
HRESULT CopyStreamToMemory(DWORD flags, IStream* source, IStream** copy);

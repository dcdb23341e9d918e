// Entry identifiers as hexadecimal text: two upper-case digits per byte.
#pragma once

#include "platform/win32/kernel/types.h"

// Decodes the text into a zero-filled GlobalAlloc block of length / 2 bytes (an odd last
// character is ignored); each pair is read as base 16 up to its first non-digit. The caller
// frees the block with GlobalFree. E_INVALIDARG for an empty text, E_OUTOFMEMORY.
HRESULT HexToBinary(const WCHAR* text, BYTE** bytes, ULONG* size);

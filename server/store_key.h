// The text form of a store key: "{" and each byte of the store's 16-byte UID as lower-case
// hexadecimal without leading zeros, then "}". It names the store's local cache folder and
// its record in the registry.
#pragma once

#include "platform/win32/kernel/types.h"

inline constexpr size_t kStoreUidBytes = 16;
inline constexpr size_t kStoreKeyChars = 64;

// Writes the key into a buffer of kStoreKeyChars units; the buffer.
WCHAR* FormatStoreKey(const BYTE* uid, WCHAR* buffer);

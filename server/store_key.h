// The text form of a store key: "{", each byte of the store's 16-byte UID as two lower-case
// hexadecimal digits, then "}". It names the store's local cache folder and its record in
// the registry.
//
// Stores made before wrote each byte without leading zeros, which is not one-to-one (bytes
// 01 0A 1B and 1A 01 0B give the same text), so two stores could share one cache folder.
// Those stores keep their folders: the legacy text stays their key while a folder named by
// it exists (`ChooseStoreKey`); every other store uses the two-digit form.
#pragma once

#include "platform/win32/kernel/types.h"

inline constexpr size_t kStoreUidBytes = 16;
inline constexpr size_t kStoreKeyChars = 64;

// Writes the two-digit key into a buffer of kStoreKeyChars units; the buffer.
WCHAR* FormatStoreKey(const BYTE* uid, WCHAR* buffer);
// Writes the legacy key (no leading zeros) into a buffer of kStoreKeyChars units; the buffer.
WCHAR* FormatLegacyStoreKey(const BYTE* uid, WCHAR* buffer);
// The key a store uses: the legacy key when it differs from the two-digit one and the
// store's local folder named by it exists in the MAPI work folder, else the two-digit key.
WCHAR* ChooseStoreKey(const BYTE* uid, WCHAR* buffer);

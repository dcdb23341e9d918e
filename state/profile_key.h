// The key that names a MAPI profile in the desktop client's server map and in the client
// key: "MAPIProfile_" and a checksum of the profile instance's PR_SEARCH_KEY in upper-case
// hexadecimal (nothing after the prefix when the profile has no search key).
#pragma once

#include "platform/mapi.h"

// The key's buffer, in characters with the terminator ("MAPIProfile_" and 8 digits fit).
inline constexpr size_t kProfileKeyChars = 32;
inline constexpr const char* kProfileKeyPrefix = "MAPIProfile_";

// Four 8-bit sums over the bytes: byte i, plus the low 8 bits of i, goes to sum i mod 4;
// the sums read as a little-endian 32-bit number.
ULONG ProfileChecksum(const BYTE* bytes, ULONG count);

// The key of the profile whose instance section is `section`; the result of reading its
// search key (the key then has no checksum when the read failed or gave none).
HRESULT FormatProfileChecksum(IProfSect* section, char* key);
// The same through the service's provider administration or through a support object.
HRESULT MakeProfileKeyFromProviderAdmin(IProviderAdmin* providerAdmin, char* key);
HRESULT MakeProfileKeyFromSupport(IMAPISupport* support, char* key);

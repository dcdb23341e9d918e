// The alternative place of the desktop client's server maps: the "AltServerStore" setting of
// "VNCMS\Settings", handed to every server map store the provider creates before it loads.
#pragma once

#include "platform/win32/kernel/types.h"

struct IServerMapStore;

inline constexpr DWORD kAltServerStoreChars = 80;

// Reads the setting into a buffer of kAltServerStoreChars characters: 1 when it is set and
// not empty; 0 otherwise (the buffer is then empty).
int ReadAltServerStore(WCHAR* buffer);
// Gives the map store the setting when there is one (its answer is not used); always 0.
HRESULT ApplyAltServerStore(IServerMapStore* mapStore);

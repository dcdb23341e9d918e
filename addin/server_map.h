// The desktop client's server map store as the add-in reads it: created by class id, told
// the "AltServerStore" location, loaded and enumerated; servers found by id.
#pragma once

#include <functional>

#include "platform/ole.h"
#include "vnclient/server.h"

inline constexpr const WCHAR* kAltServerStoreValue = u"AltServerStore";
inline constexpr size_t kAltServerStoreChars = 80;

// True when "AltServerStore" of "VNCMS\Settings" is present and not empty; the buffer is
// cleared when it is absent.
bool GetAltServerStore(WCHAR (&buffer)[kAltServerStoreChars]);
// Creates the store (in-process) and hands it the alternative location when one is set:
// the creation's error, else 0.
HRESULT OpenServerMapStore(IServerMapStore** store);
// Loads the store and calls visit for each server while it answers true: 0 when the store
// was loaded and enumerated (whatever visit said), else the failing step's error (E_FAIL
// for a load that reports a status).
HRESULT ForEachMappedServer(IServerMapStore* store, const std::function<bool(IServerObject*)>& visit);
// The server of that id (AddRef'd) and, when asked, the loaded store (AddRef'd): 0; E_INVALIDARG
// when no server has that id or the store cannot be loaded or enumerated; the store's
// creation error when it cannot be created.
HRESULT FindServerById(ULONG serverId, IServerObject** server, IServerMapStore** store);
// The server-object notice: the store (without the alternative location) loaded, the server
// of that id opened through it and asked for its pending notice. The result is only for
// tests; the monitor ignores it.
HRESULT ReadServerObjectNotice(LONG serverId);
// True when the store can be created, loaded and enumerated: only then does a server it
// does not list count as gone.
bool ServerMapReadable();

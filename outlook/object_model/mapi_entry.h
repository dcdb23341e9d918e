// The MAPI reads the object model's objects share: a store of the session by its wrapped
// identifier, an entry of a store, an object's own identifier and its text properties.
#pragma once

#include <string>

#include "object_model/host_core.h"

namespace vnoutlook {

// RPC_E_DISCONNECTED once the host stopped.
HRESULT OpenSessionStore(const HostCorePtr& core, const Bytes& storeId, IMsgStore** store);
HRESULT OpenStoreEntry(IMsgStore* store, const Bytes& entryId, ULONG flags, ULONG* type, IUnknown** opened);
// The binary property; S_FALSE (bytes left empty) when the object has none.
HRESULT BinaryProperty(IMAPIProp* object, ULONG tag, Bytes* bytes);
// The text property (a PT_UNICODE tag); empty when the object has none.
std::u16string TextProperty(IMAPIProp* object, ULONG tag);
HRESULT SetTextProperty(IMAPIProp* object, ULONG tag, const std::u16string& text);

}  // namespace vnoutlook

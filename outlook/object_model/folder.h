// MAPIFolder and Item: a folder or a message of a store of the session, known by its entry
// identifier and its store's. Members: EntryID and StoreID (hexadecimal texts), Display
// (recorded: there is no explorer or inspector window to show it in).
#pragma once

#include "object_model/outlook_object.h"

namespace vnoutlook {

// Opens the folder in the session (the store by its wrapped identifier) and hands out its
// object; MAPI_E_NOT_FOUND when the entry is no folder.
HRESULT OpenOutlookFolder(const HostCorePtr& core, const Bytes& entryId, const Bytes& storeId, IDispatch** folder);
// The same for a message; MAPI_E_NOT_FOUND when the entry is no message.
HRESULT OpenOutlookItem(const HostCorePtr& core, const Bytes& entryId, const Bytes& storeId, IDispatch** item);

}  // namespace vnoutlook

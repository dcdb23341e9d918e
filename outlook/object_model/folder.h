// MAPIFolder: a folder of a store of the session, known by its entry identifier and its
// store's. Members: EntryID and StoreID (hexadecimal texts), Display (recorded: there is no
// explorer window to show it in), Name, FullFolderPath ("\\<store>\<folder>\..."), Folders
// and Items (Count, Item from 1), MAPIOBJECT (the MAPI folder itself) and, from version 14
// on only, the late-bound SetCustomIcon(IPictureDisp), the picture kept per folder.
#pragma once

#include "object_model/outlook_object.h"

namespace vnoutlook {

// Opens the folder in the session (the store by its wrapped identifier) and hands out its
// object; MAPI_E_NOT_FOUND when the entry is no folder.
HRESULT OpenOutlookFolder(const HostCorePtr& core, const Bytes& entryId, const Bytes& storeId, IDispatch** folder);
// The same for a message, found in the folder when known (item.cpp); MAPI_E_NOT_FOUND when
// the entry is no message.
HRESULT OpenOutlookItem(const HostCorePtr& core, const Bytes& entryId, const Bytes& storeId, IDispatch** item,
                        const Bytes& folderId = {});
// The top folders of the session as NameSpace.Folders lists them: each store's IPM subtree,
// named by its store.
HRESULT NewTopFolders(const HostCorePtr& core, IDispatch** folders);
// The folder object's entry and store identifiers; false for another object.
bool FolderIds(IDispatch* folder, Bytes* entryId, Bytes* storeId);

}  // namespace vnoutlook

// A kit store's folders as IMAPIFolder objects: properties, tables of messages and
// subfolders, creating and deleting messages and folders, emptying. Copies into other
// folders, of this store or another, go through MAPI's support object.
#pragma once

#include "msgstore_kit/store.h"

namespace msgstorekit {

// The folder object of the folder with that number (MAPI_E_NOT_FOUND when there is none).
HRESULT OpenFolder(Store* store, ULONG number, LPMAPIFOLDER* folder);

}  // namespace msgstorekit

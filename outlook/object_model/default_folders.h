// Outlook's default folders (its OlDefaultFolders numbers) in a store: where each one's
// entry identifier is kept.
#pragma once

#include "object_model/host_core.h"

namespace vnoutlook {

// S_OK with the folder's entry identifier; S_FALSE when the store has no such folder;
// E_INVALIDARG for a number that names no default folder.
HRESULT DefaultFolderEntryId(IMsgStore* store, LONG number, Bytes* entryId);

}  // namespace vnoutlook

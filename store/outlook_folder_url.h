// The "outlook://" address of the Outlook folder that shows a server item: the store's
// short display name, then the names of the containers above the item from the top down,
// then the item's own name, each followed by "/" (AppendUrlPathPart).
#pragma once

#include <string>

#include "platform/ole.h"

class ServiceConfig;
struct IItemCollection;

// `lineage` is the desktop client's lineage result of the item: the item first, then its
// containers from the top down. E_FAIL when it is empty; else 0 or the first failing call.
HRESULT BuildOutlookFolderUrl(ServiceConfig* config, IItemCollection* lineage, std::u16string* url);

// The lineage of a server container in the order the store walks it and Outlook addresses
// it: the container itself first, then the containers above it from the top down. The top
// of the server's own lineage (the server's root object) is left out: the store's IPM
// subtree stands for it, so the walk starts below it.
#pragma once

#include "platform/ole.h"

struct IItemCollection;
struct IItemObj;
class StoreServerLink;

// Runs the server's lineage query for the container (a collection by its base class) and
// hands out a result set: the container, then its containers below the root from the top
// down. The failures of the lineage query (E_INVALIDARG for anything that is no collection);
// E_FAIL for an empty lineage. The flags are kept for callers and not read.
HRESULT FetchDocumentToMessage(StoreServerLink& link, ULONG flags, IItemObj* container, IItemCollection** result);

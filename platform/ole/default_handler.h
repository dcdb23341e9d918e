// The default handler OleLoad hands out for an embedded object: it answers for the object
// from the presentations the object's storage caches (its extent, and drawing a cached DIB,
// or a metafile that draws nothing) and never creates the object's own class or starts its
// program, whatever class the storage names.
#pragma once

#include "platform/ole/ole_objects.h"

namespace vnp {

// Reads the storage's class and cached presentations and makes the handler over them, with
// the site set when one is given.
HRESULT LoadDefaultHandler(IStorage* storage, REFIID riid, IOleClientSite* site, void** object);

}  // namespace vnp

// In-process servers found through the registry: their libraries stay loaded until
// CoFreeUnusedLibraries finds them unused.
#pragma once

#include "platform/ole/unknown.h"

namespace vnp {

// The class object of clsid from HKCR\CLSID\{clsid}\InprocServer32 (for
// CLSCTX_INPROC_SERVER) or LocalServer32 (for CLSCTX_LOCAL_SERVER, served in-process).
// REGDB_E_CLASSNOTREG when neither is registered for the contexts asked.
HRESULT GetRegisteredClassObject(REFCLSID clsid, DWORD clsContext, REFIID riid, void** object);

}  // namespace vnp

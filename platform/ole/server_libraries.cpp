// TEMPORARY until LoadLibraryW lands in the module layer: no in-process servers are found
// through the registry yet. Replaced by the registry and library lookup.
#include "ole/server_libraries.h"

#include "platform/ole/com.h"

namespace vnp {

HRESULT GetRegisteredClassObject(REFCLSID, DWORD, REFIID, void**) { return REGDB_E_CLASSNOTREG; }

}  // namespace vnp

void CoFreeUnusedLibraries() {}

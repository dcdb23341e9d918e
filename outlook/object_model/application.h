// Application: Outlook's root object, one per host, handed out by its class object
// (CoCreateInstance) and the running object table (GetActiveObject). Members: Version
// ("<major>.0.0.<build>") and GetNamespace("MAPI").
#pragma once

#include "object_model/outlook_object.h"

namespace vnoutlook {

IDispatch* NewApplication(HostCorePtr core);
// A class object whose every instance is the one application (Outlook runs once).
IClassFactory* NewApplicationFactory(IDispatch* application);

}  // namespace vnoutlook

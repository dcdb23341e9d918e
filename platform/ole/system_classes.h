// Classes the layer serves itself, as Windows' own components are always registered:
// CoGetClassObject finds them after the process class table and before the registry.
// An area registers its classes with a static SystemClass object in its own source.
#pragma once

#include "platform/ole/unknown.h"

namespace vnp {

// Hands out the class object of one class for riid.
using SystemClassObjectMaker = HRESULT (*)(REFIID riid, void** object);

class SystemClass {
 public:
  SystemClass(const CLSID& clsid, SystemClassObjectMaker maker);
};

// The class object of a class the layer serves for in-process use, or REGDB_E_CLASSNOTREG.
HRESULT GetSystemClassObject(REFCLSID clsid, REFIID riid, void** object);

}  // namespace vnp

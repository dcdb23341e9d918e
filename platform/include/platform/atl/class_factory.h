// The class object of one creatable class: CreateInstance makes the object with the class's
// creator, LockServer counts in the module. A class-object reference holds the module too.
#pragma once

#include "platform/atl/module.h"

namespace vnp::atl {

// Makes a new object and answers riid from it; E_OUTOFMEMORY when it cannot be made.
typedef HRESULT (*ObjectCreator)(REFIID riid, void** object);

// A new class object for clsid when it is the class's (else CLASS_E_CLASSNOTAVAILABLE),
// answered as riid: DllGetClassObject's body for a server with one class.
HRESULT GetClassObject(ComModule& module, REFCLSID served, ObjectCreator creator, REFCLSID clsid, REFIID riid,
                       void** object);

}  // namespace vnp::atl

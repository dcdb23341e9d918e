// The type library object over a parsed interface description, and the type information
// of its interfaces and classes (platform/ole/type_libraries.h is the public side).
#pragma once

#include <memory>

#include "atl/idl_parser.h"
#include "platform/ole/type_libraries.h"

namespace vnp {

// A new ITypeLib over description (one reference), or E_OUTOFMEMORY.
HRESULT CreateTypeLibrary(std::shared_ptr<const atl::IdlLibrary> description, ITypeLib** library);

// The type library of a loaded module (its resource "TYPELIB" 1).
HRESULT LoadModuleTypeLib(HMODULE module, ITypeLib** library);

// Calls method of interface through the vtable of instance, with DISPPARAMS coerced to the
// method's parameter types (platform/ole/type_info_invoke.cpp).
HRESULT InvokeThroughVtable(const atl::IdlInterface& interface, size_t methodIndex, void* instance, WORD flags,
                            DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError);

}  // namespace vnp

// The two things the server code needs of the support core while reading server class
// data: the client settings key (opened read-only under the core's registry root) and the
// document class name. Kept behind these two calls so that the registry root and the name
// come from one place.
#pragma once

#include "platform/win32/registry/registry.h"
#include "platform/win32/kernel/types.h"

// Opens "<client key>\<section>" with KEY_READ plus `extraRights`; the Win32 error code.
LONG OpenClientSectionForReading(const WCHAR* section, REGSAM extraRights, HKEY* key);

// The class name the server gives documents (type code 3).
const WCHAR* ServerDocumentClassName();

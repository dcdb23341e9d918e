// Registration scripts, the registrar's grammar as far as the servers of this system use it:
//
//   HKCR { NoRemove CLSID { ForceRemove {clsid} = s 'Text' { InprocServer32 = s '%MODULE%'
//          { val ThreadingModel = s 'Apartment' } } } }
//
// Roots HKCR, HKCU, HKLM (or their long names); a key is a name (bare or 'quoted', '' for a
// quote), optionally NoRemove or ForceRemove, optionally "= <value>" as its default value,
// optionally a body of keys and "val <name> = <value>"; a value is s 'text', d 'number'
// (decimal or 0x hexadecimal) or b 'hex bytes'. %NAME% in a quoted text is replaced from the
// caller's table, %% is a percent sign.
//
// What a script may do is bounded: a key name is one key (no backslash), so a script writes
// below the keys it names only; the whole script is parsed before anything is written; a
// replacement is text, never script. Unregistration removes the values the script sets and
// the keys it names once they are empty (ForceRemove keys whole, NoRemove keys never).
#pragma once

#include <string_view>

#include "platform/win32/kernel/types.h"

namespace vnp::atl {

struct RegistrarReplacement {
  const char16_t* name;   // without the percent signs
  const char16_t* value;
};

// Runs script (UTF-8). E_INVALIDARG for a script outside the grammar or its bounds (nothing
// written); else the first registry failure as an HRESULT, or S_OK.
HRESULT RunRegistryScript(std::string_view script, const RegistrarReplacement* replacements, size_t replacementCount,
                          bool registering);

// The script of module's resource "REGISTRY" id, with %MODULE% the module's path.
// DllRegisterServer and DllUnregisterServer of a server built on this subset.
HRESULT UpdateRegistryFromResource(HMODULE module, WORD resourceId, bool registering);

}  // namespace vnp::atl

/*
 * Both getters read a named value under one HKEY_LOCAL_MACHINE key into the caller's buffer and
 * return the read's result.
 */
#include "support/client_data_location.h"

#include "support/data_folders.h"
#include "support/registry_keys.h"

namespace {

LONG ReadClientLocation(const WCHAR* valueName, WCHAR* buffer) {
  RegistryKey location(HKEY_LOCAL_MACHINE, kClientLocationKey);
  // The buffer must have room for kPathChars characters.
  const LONG result = location.QueryString(valueName, buffer, kPathChars);
  location.Close();
  return result;
}

}  // namespace

LONG GetClientDataLocation(WCHAR* buffer) { return ReadClientLocation(kClientDataLocationValue, buffer); }

LONG GetClientProgramsLocation(WCHAR* buffer) { return ReadClientLocation(kClientProgramsLocationValue, buffer); }

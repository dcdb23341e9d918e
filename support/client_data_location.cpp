#include "support/client_data_location.h"

#include "support/data_folders.h"
#include "support/registry_keys.h"

LONG GetClientDataLocation(WCHAR* buffer) {
  RegistryKey location(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvik\\Vantorial Client\\Location");
  const LONG result = location.QueryString(u"Data.OLClient", buffer, kPathChars);
  location.Close();
  return result;
}

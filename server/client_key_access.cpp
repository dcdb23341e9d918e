#include "server/client_key_access.h"

#include "platform/win32/kernel/errors.h"
#include "support/registry_keys.h"
#include "support/support_core.h"

LONG OpenClientSectionForReading(const WCHAR* section, REGSAM extraRights, HKEY* key) {
  *key = nullptr;
  // The client key and its root (HKEY_LOCAL_MACHINE on machines that run the client as a
  // service) come from the support core, like every other reader of client settings.
  VNClientRegistryKey clientKey(nullptr);
  const WCHAR* path = clientKey.BuildPath(section ? section : u"");
  if (path == nullptr || *path == 0) return ERROR_NOT_ENOUGH_MEMORY;
  return RegOpenKeyExW(GetSupportCore().GetRegistryRoot(), path, 0, KEY_READ | extraRights, key);
}

const WCHAR* ServerDocumentClassName() { return GetSupportCore().GetDocumentClassName(); }

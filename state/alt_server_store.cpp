#include "state/alt_server_store.h"

#include "support/registry_keys.h"
#include "support/system_strings.h"
#include "vnclient/server.h"

int ReadAltServerStore(WCHAR* buffer) {
  if (!buffer) return 0;
  buffer[0] = 0;
  VNClientRegistryKey settings(u"VNCMS\\Settings");
  if (settings.QueryString(u"AltServerStore", buffer, kAltServerStoreChars) != ERROR_SUCCESS) {
    buffer[0] = 0;
    return 0;
  }
  return buffer[0] ? 1 : 0;
}

HRESULT ApplyAltServerStore(IServerMapStore* mapStore) {
  WCHAR location[kAltServerStoreChars] = {};
  if (!mapStore || !ReadAltServerStore(location)) return S_OK;
  BString text;
  if (text.Assign(location)) mapStore->SetAlternativeLocation(text.GetBstr());
  return S_OK;
}

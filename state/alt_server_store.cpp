#include "state/alt_server_store.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/win32/registry/registry_stamp.h"
#include "support/registry_keys.h"
#include "support/system_strings.h"
#include "vnclient/server.h"

namespace {

// The setting as last read, with the registry's stamp read before it: every server map store
// a logon creates asks for it, and it can only have changed when the stamp has.
struct KeptSetting {
  std::mutex mutex;
  bool have = false;
  vnp::RegistryStamp stamp;
  std::u16string text;  // empty when missing, unreadable or empty
};

KeptSetting& Kept() {
  // An object, not a block: the provider's library is loaded and let go of more than once.
  static KeptSetting kept;
  return kept;
}

}  // namespace

int ReadAltServerStore(WCHAR* buffer) {
  if (!buffer) return 0;
  buffer[0] = 0;
  KeptSetting& kept = Kept();
  vnp::RegistryStamp stamp;
  const bool stamped = vnp::ReadRegistryStamp(&stamp);
  std::unique_lock lock(kept.mutex);
  if (!stamped || !kept.have || !(kept.stamp == stamp)) {
    lock.unlock();  // registry reads outside the lock
    WCHAR read[kAltServerStoreChars] = {};
    VNClientRegistryKey settings(u"VNCMS\\Settings");
    if (settings.QueryString(u"AltServerStore", read, kAltServerStoreChars) != ERROR_SUCCESS) read[0] = 0;
    read[kAltServerStoreChars - 1] = 0;
    lock.lock();
    kept.have = stamped;
    kept.stamp = stamp;
    kept.text = read;
  }
  kept.text.copy(buffer, kAltServerStoreChars - 1);
  buffer[std::min<size_t>(kept.text.size(), kAltServerStoreChars - 1)] = 0;
  return buffer[0] ? 1 : 0;
}

HRESULT ApplyAltServerStore(IServerMapStore* mapStore) {
  WCHAR location[kAltServerStoreChars] = {};
  if (!mapStore || !ReadAltServerStore(location)) return S_OK;
  BString text;
  if (text.Assign(location)) mapStore->SetAlternativeLocation(text.GetBstr());
  return S_OK;
}

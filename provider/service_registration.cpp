/*
 * Describes a message service with a single store provider, both living in the same library and
 * shown under the same name, and returns the registration's result unchanged.
 */
#include "provider/service_registration.h"

#include <cstring>

#include "platform/mapi.h"
#include "platform/mapi/runtime/runtime_services.h"
#include "provider/service_config.h"

namespace {

// The name the service and its store show before a server is configured (string 1033).
constexpr const WCHAR* kServiceDisplayName = u"Vantorial Message Store";

}  // namespace

DWORD RegisterVncmsService() {
  vnhost::MessageServiceSetup service;
  service.name = kServiceName;
  service.displayName = kServiceDisplayName;
  service.dllName = kServiceLibraryName;
  service.entryName = kServiceEntryName;
  vnhost::MessageProviderSetup store;
  store.name = kStoreProviderName;
  store.displayName = kServiceDisplayName;
  store.dllName = kServiceLibraryName;
  store.resourceType = MAPI_STORE_PROVIDER;
  // The UID is raw bytes, and the count comes from the destination, so the source array must be at
  // least that long.
  std::memcpy(store.mdbProvider.ab, kMdbProviderUid, sizeof store.mdbProvider.ab);
  service.providers.push_back(store);
  return vnhost::RegisterMessageService(service);
}

#include "provider/service_store_opening.h"

#include <atomic>

namespace {

std::atomic<ServiceStoreOpener> g_opener{&OpenServiceStore};

}  // namespace

ServiceStoreOpener SetServiceStoreOpener(ServiceStoreOpener opener) {
  return g_opener.exchange(opener ? opener : &OpenServiceStore);
}

ServiceStoreOpener CurrentServiceStoreOpener() { return g_opener.load(); }

HRESULT OpenServiceStore(const ServiceStoreRequest&, ServiceConfig*, ServiceStoreHandle** store, bool* configTaken,
                         ServiceStoreStep* failedStep) {
  // The provider entry, the store object and its logon come with the store's own code;
  // until they are linked in, no store can be opened for a configuration.
  *store = nullptr;
  *configTaken = false;
  *failedStep = ServiceStoreStep::kProviderInit;
  return MAPI_E_NO_SUPPORT;
}

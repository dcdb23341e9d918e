/*
 * Opens a store outside a normal logon and bundles provider, store and session into one handle.
 * The steps build on each other: the provider is initialised, the store is made on it with the
 * configuration, and the session joins the two. Until the handle exists, local references own the
 * pieces and release them on failure. Which opener is used is a process-wide atomic pointer.
 */
#include "provider/service_store_opening.h"

#include <atomic>
#include <new>

#include "provider/search_worker_stores.h"
#include "store/msg_store.h"
#include "provider/provider_entry.h"
#include "store/service_config.h"
#include "provider/store_logon.h"
#include "server/store_descriptor.h"
#include "support/interface_refs.h"
#include "upload/process_uploads.h"

namespace {

std::atomic<ServiceStoreOpener> g_opener{&OpenServiceStore};

// The provider of one configuration, its store and the store's logon session.
class ConfiguredStore : public ServiceStoreHandle {
 public:
  // Takes over one reference to each object without adding its own; the destructor gives them
  // back.
  ConfiguredStore(IMSProvider* provider, VNMAPIMsgStore* store, MSSession* session)
      : provider_(provider), store_(store), session_(session) {}
  // The session goes first because it points at the store without holding it; the provider, on
  // which the store was made, goes last.
  ~ConfiguredStore() override {
    ReleaseSession();
    store_->Release();
    provider_->Release();
  }

  HRESULT Logon(SessionProfile* profile, ULONG context, ULONG logonFlags) override {
    return store_->Logon(profile, static_cast<int>(context), logonFlags);
  }
  VNObjectDescriptorMsgStore& GetDescriptor() override {
    // The store's descriptor is its store descriptor.
    return *static_cast<VNObjectDescriptorMsgStore*>(store_->GetDescriptor());
  }
  // Clearing the pointer makes a second call harmless, including the destructor's after an
  // explicit release.
  void ReleaseSession() override {
    if (session_) session_->Release();
    session_ = nullptr;
  }

 private:
  IMSProvider* provider_;
  VNMAPIMsgStore* store_;
  MSSession* session_;
};

}  // namespace

ServiceStoreOpener SetServiceStoreOpener(ServiceStoreOpener opener) {
  // Null restores the default, so the stored opener is never null. The previous one is returned so
  // that a caller can put it back.
  return g_opener.exchange(opener ? opener : &OpenServiceStore);
}

ServiceStoreOpener CurrentServiceStoreOpener() { return g_opener.load(); }

HRESULT OpenServiceStore(const ServiceStoreRequest& request, ServiceConfig* config, ServiceStoreHandle** store,
                         bool* configTaken, ServiceStoreStep* failedStep) {
  *store = nullptr;
  *configTaken = false;
  *failedStep = ServiceStoreStep::kProviderInit;
  if (!request.support) return E_INVALIDARG;
  request.support->AddRef();
  HeldRef<IMAPISupport> support(request.support);
  LPALLOCATEBUFFER allocate = nullptr;
  LPALLOCATEMORE more = nullptr;
  LPFREEBUFFER free = nullptr;
  request.support->GetMemAllocRoutines(&allocate, &more, &free);
  HeldRef<IMSProvider> provider;
  ULONG version = 0;
  HRESULT hr = vncms::MSProviderInit(request.instance, request.allocator, allocate, more, free, 0, CURRENT_SPI_VERSION,
                                     &version, provider.out());
  if (FAILED(hr)) return hr;
  *failedStep = ServiceStoreStep::kCreate;
  HeldRef<VNMAPIMsgStore> made(
      new (std::nothrow) VNMAPIMsgStore(provider.get(), request.support, config, request.storeFlags, GetProcessUploads(),
                     OpenProviderSearchWorkerStore));
  // When the allocation fails, the constructor has not run, so configTaken stays false and the
  // caller must still free the configuration.
  if (!made) return E_OUTOFMEMORY;
  *configTaken = true;
  HeldRef<MSSession> session(new (std::nothrow) MSSession(static_cast<MSProvider*>(provider.get()), made.get()));
  support.reset();
  if (!session) return E_OUTOFMEMORY;
  *store = new (std::nothrow) ConfiguredStore(provider.get(), made.get(), session.get());
  // The local references are given up only after this check; on failure they still release all
  // three objects.
  if (!*store) return E_OUTOFMEMORY;
  // The configured store now holds all three.
  session.release();
  made.release();
  provider.release();
  return S_OK;
}

// A search worker's store: the provider's store object logged on outside any MAPI session,
// for the worker's own thread.
#include "provider/search_worker_stores.h"

#include <new>

#include "provider/provider_entry.h"
#include "store/msg_store.h"

namespace {

// Owns the one reference OpenWorkerStore returned and gives it back in the destructor. The store
// pointer must not be null, since no method tests it.
class ProviderWorkerStore final : public SearchWorkerStore {
 public:
  explicit ProviderWorkerStore(VNMAPIMsgStore* store) : store_(store) {}
  ~ProviderWorkerStore() override { store_->Release(); }
  ProviderWorkerStore(const ProviderWorkerStore&) = delete;
  ProviderWorkerStore& operator=(const ProviderWorkerStore&) = delete;

  HRESULT GetServerObject(IServerObject** server) override {
    const HRESULT hr = store_->GetServerObject(server);
    // Callers may rely on S_OK meaning an object is present: success with a null object becomes
    // E_FAIL, and other success codes such as S_FALSE become S_OK.
    return SUCCEEDED(hr) && server && *server ? S_OK : (FAILED(hr) ? hr : E_FAIL);
  }
  HRESULT NotifySearchComplete(VNMAPICommon* searchFolder) override {
    return store_->NotifyObjectEvent(searchFolder, nullptr, fnevSearchComplete);
  }

 private:
  VNMAPIMsgStore* store_;  // held
};

}  // namespace

HRESULT OpenProviderSearchWorkerStore(HINSTANCE instance, LPMAPISUP support,
                                      std::unique_ptr<SearchWorkerStore>* store) {
  if (!store) return E_POINTER;
  store->reset();
  VNMAPIMsgStore* opened = nullptr;
  const HRESULT hr = OpenWorkerStore(instance, support, nullptr, &opened);
  if (FAILED(hr)) return hr;
  // The wrapper takes over the reference only if it is allocated; otherwise it must be released
  // here.
  store->reset(new (std::nothrow) ProviderWorkerStore(opened));
  if (!*store) {
    opened->Release();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

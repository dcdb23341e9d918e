/*
 * Stands between MAPI and a store: the forwarding calls pass their arguments on unchanged while
 * the store pointer is set, and answer MAPI_E_NO_SUPPORT once Logoff has cleared it. The provider
 * is referenced for the session's whole life, since both Logoff and the destructor call back into
 * it.
 */
#include "provider/store_logon.h"

#include <atomic>

#include "store/msg_store.h"
#include "provider/provider_entry.h"
#include "upload/messages_in_queue.h"

namespace {

// Incremented before use, so the first session gets serial 1.
std::atomic<LONG> gSessionSerial{0};

}  // namespace

MSSession::MSSession(MSProvider* provider, VNMAPIMsgStore* store)
    : provider_(provider), store_(store), serial_(++gSessionSerial) {
  provider_->AddRef();
}

MSSession::~MSSession() {
  // Takes a session that was released without Logoff off the provider's list. This must come
  // before Release, which may destroy the provider.
  provider_->RemoveLogon(this);
  provider_->Release();
}

HRESULT STDMETHODCALLTYPE MSSession::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) {
  // The member is read once, so the null test and the call use the same pointer; the other
  // forwarding methods do likewise.
  VNMAPIMsgStore* store = store_;
  if (store == nullptr) return MAPI_E_NO_SUPPORT;
  return store->GetLastError(hResult, ulFlags, lppMAPIError);
}

// The store pointer is cleared only after the wait, so calls delivered during it still reach the
// store.
HRESULT STDMETHODCALLTYPE MSSession::Logoff(ULONG* /*lpulFlags*/) {
  VNMAPIMsgStore* store = store_;
  // Waits (bounded, delivering this thread's messages) for the store's uploads and recovers
  // the cancelled ones.
  GetUploadQueue().Stop(kStopWaitAndRecover, store);
  store_ = nullptr;
  return provider_->RemoveLogon(this) ? S_OK : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE MSSession::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                               ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  VNMAPIMsgStore* store = store_;
  if (store == nullptr) return MAPI_E_NO_SUPPORT;
  return store->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

HRESULT STDMETHODCALLTYPE MSSession::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                     LPENTRYID lpEntryID2, ULONG ulFlags, ULONG* lpulResult) {
  VNMAPIMsgStore* store = store_;
  if (store == nullptr) return MAPI_E_NO_SUPPORT;
  return store->CompareEntryIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult);
}

HRESULT STDMETHODCALLTYPE MSSession::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                            LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) {
  VNMAPIMsgStore* store = store_;
  if (store == nullptr) return MAPI_E_NO_SUPPORT;
  return store->Advise(cbEntryID, lpEntryID, ulEventMask, lpAdviseSink, lpulConnection);
}

HRESULT STDMETHODCALLTYPE MSSession::Unadvise(ULONG ulConnection) {
  VNMAPIMsgStore* store = store_;
  if (store == nullptr) return MAPI_E_NO_SUPPORT;
  return store->Unadvise(ulConnection);
}

HRESULT STDMETHODCALLTYPE MSSession::OpenStatusEntry(LPCIID, ULONG, ULONG*, LPVOID*) { return MAPI_E_NO_SUPPORT; }

/*
 * Stands between MAPI and a store for the length of a logon, holding one reference on the store
 * and passing calls on to it. Once that reference is given back, the forwarded calls answer
 * MAPI_E_NO_SUPPORT.
 */
#include "msgstore_kit/logon.h"

namespace msgstorekit {

// The store must not be null. The reference taken here is given back by ReleaseStore.
Logon::Logon(Store* store) : store_(store) { store_->AddRef(); }

Logon::~Logon() { ReleaseStore(); }

// Clearing the pointer makes a second call harmless, so the destructor can run it after a logoff
// or after a derived class has released the store early.
void Logon::ReleaseStore() {
  if (store_ != nullptr) store_->Release();
  store_ = nullptr;
}

HRESULT Logon::QueryInterface(REFIID riid, void** object) {
  *object = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMSLogon)) return E_NOINTERFACE;
  *object = static_cast<IMSLogon*>(this);
  AddRef();
  return S_OK;
}

ULONG Logon::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT Logon::GetLastError(HRESULT, ULONG, LPMAPIERROR* error) {
  *error = nullptr;
  return S_OK;
}

HRESULT Logon::Logoff(ULONG*) {
  // A null store marks a logon that has already ended.
  if (store_ == nullptr) return E_INVALIDARG;
  ReleaseStore();
  return S_OK;
}

HRESULT Logon::OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type, LPUNKNOWN* object) {
  return store_ != nullptr ? store_->OpenEntry(cb, id, iid, flags, type, object) : MAPI_E_NO_SUPPORT;
}

HRESULT Logon::CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags, ULONG* result) {
  return store_ != nullptr ? store_->CompareEntryIDs(cb1, id1, cb2, id2, flags, result) : MAPI_E_NO_SUPPORT;
}

HRESULT Logon::Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG* connection) {
  return store_ != nullptr ? store_->Advise(cb, id, mask, sink, connection) : MAPI_E_NO_SUPPORT;
}

HRESULT Logon::Unadvise(ULONG connection) {
  return store_ != nullptr ? store_->Unadvise(connection) : MAPI_E_NO_SUPPORT;
}

}  // namespace msgstorekit

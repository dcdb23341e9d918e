// The IMSLogon that MAPI gets beside a kit store: it holds the store until logoff and hands
// MAPI's calls on to it. A provider derives from it to watch what MAPI calls.
#pragma once

#include <atomic>

#include "msgstore_kit/store.h"

namespace msgstorekit {

class Logon : public IMSLogon {
 public:
  explicit Logon(Store* store);  // holds the store
  virtual ~Logon();
  Logon(const Logon&) = delete;
  Logon& operator=(const Logon&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override;
  // Lets go of the store; E_INVALIDARG once it has.
  HRESULT STDMETHODCALLTYPE Logoff(ULONG*) override;
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type,
                                      LPUNKNOWN* object) override;
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags,
                                            ULONG* result) override;
  HRESULT STDMETHODCALLTYPE Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink,
                                   ULONG* connection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG connection) override;
  HRESULT STDMETHODCALLTYPE OpenStatusEntry(LPCIID, ULONG, ULONG*, LPVOID*) override { return MAPI_E_NO_SUPPORT; }

 protected:
  // Null after logoff.
  Store* HeldStore() const { return store_; }
  // Lets go of the store now (a derived class that must release it before its own references).
  void ReleaseStore();

 private:
  std::atomic<ULONG> references_{1};
  Store* store_;
};

}  // namespace msgstorekit

// The IMSProvider of a kit provider library, and the checks of its MSProviderInit. A
// provider derives from Provider for its Logon, which makes its store and logon objects.
#pragma once

#include <atomic>

#include "platform/mapi.h"

namespace msgstorekit {

class Provider : public IMSProvider {
 public:
  Provider() = default;
  virtual ~Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Shutdown(ULONG*) override { return S_OK; }
  // No spooler: kit stores neither send nor receive.
  HRESULT STDMETHODCALLTYPE SpoolerLogon(LPMAPISUP, ULONG_PTR, LPTSTR, ULONG, LPENTRYID, ULONG, LPCIID, ULONG, LPBYTE,
                                         LPMAPIERROR* error, LPMSLOGON* logon, LPMDB* store) override;
  // Two store identifiers name the same store when both are kit identifiers with the same UID.
  HRESULT STDMETHODCALLTYPE CompareStores(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG,
                                          ULONG* result) override;

 private:
  std::atomic<ULONG> references_{1};
};

// What MSProviderInit checks before it makes its provider: the MAPI version it was given and
// that it is not asked to run as a service. Sets the provider's SPI version.
HRESULT CheckProviderInit(ULONG mapiVersion, ULONG flags, ULONG* providerVersion);

// The UID of the store a Logon's entry identifier names; MAPI_E_INVALID_ENTRYID for anything
// but a kit store identifier. Clears the Logon's out values first.
HRESULT BeginLogon(ULONG cb, LPENTRYID id, MAPIUID* uid, ULONG* cbSpool, LPBYTE* spool, LPMAPIERROR* error,
                   LPMSLOGON* logon, LPMDB* store);

}  // namespace msgstorekit

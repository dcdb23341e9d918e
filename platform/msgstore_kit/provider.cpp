/*
 * Answers the parts of a MAPI store provider that need no open store: interface queries, reference
 * counting, comparing two store identifiers, and the checks ahead of a logon. CheckProviderInit
 * judges the version and flags given at initialisation. BeginLogon clears the out values and takes
 * the store's UID from its entry identifier, so a refused logon leaves no stale pointers.
 */
#include "msgstore_kit/provider.h"

#include "msgstore_kit/entry_ids.h"

namespace msgstorekit {

HRESULT Provider::QueryInterface(REFIID riid, void** object) {
  *object = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMSProvider)) return E_NOINTERFACE;
  *object = static_cast<IMSProvider*>(this);
  AddRef();
  return S_OK;
}

ULONG Provider::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT Provider::SpoolerLogon(LPMAPISUP, ULONG_PTR, LPTSTR, ULONG, LPENTRYID, ULONG, LPCIID, ULONG, LPBYTE,
                               LPMAPIERROR* error, LPMSLOGON* logon, LPMDB* store) {
  *error = nullptr;
  *logon = nullptr;
  *store = nullptr;
  return MAPI_E_NO_SUPPORT;
}

// An identifier that does not parse gives 0 with S_OK, so even two identical foreign identifiers
// do not match.
HRESULT Provider::CompareStores(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG, ULONG* result) {
  MAPIUID a, b;
  ULONG kind = 0, number = 0;
  *result = ParseEntryId(cb1, id1, &a, &kind, &number) && ParseEntryId(cb2, id2, &b, &kind, &number) &&
            IsEqualMAPIUID(&a, &b);
  return S_OK;
}

// The version is set before the checks, so a refused caller still learns it.
HRESULT CheckProviderInit(ULONG mapiVersion, ULONG flags, ULONG* providerVersion) {
  *providerVersion = CURRENT_SPI_VERSION;
  if (mapiVersion < CURRENT_SPI_VERSION) return MAPI_E_VERSION;
  if (flags & MAPI_NT_SERVICE) return E_INVALIDARG;
  return S_OK;
}

HRESULT BeginLogon(ULONG cb, LPENTRYID id, MAPIUID* uid, ULONG* cbSpool, LPBYTE* spool, LPMAPIERROR* error,
                   LPMSLOGON* logon, LPMDB* store) {
  *cbSpool = 0;
  *spool = nullptr;
  *error = nullptr;
  *logon = nullptr;
  *store = nullptr;
  ULONG kind = 0, number = 0;
  if (!ParseEntryId(cb, id, uid, &kind, &number) || kind != kKindStore) return MAPI_E_INVALID_ENTRYID;
  return S_OK;
}

}  // namespace msgstorekit

/*
 * Opens stores and entries by identifier and reads or writes single properties. OpenSessionStore
 * tries the identifier as given, and only when that fails searches the session's store table for a
 * longer one ending in it and tries once more. The property helpers copy values out and free the
 * MAPI buffer themselves.
 */
#include "object_model/mapi_entry.h"

#include <algorithm>

namespace vnoutlook {

namespace {

// The session's store whose wrapped identifier ends with the provider's own identifier, as
// a provider hands its store out; empty when none does.
Bytes WrappedStoreId(IMAPISession* session, const Bytes& ownId) {
  Held<IMAPITable> stores;
  Bytes wrapped;
  if (ownId.empty() || FAILED(session->GetMsgStoresTable(0, stores.out()))) return wrapped;
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  if (FAILED(HrQueryAllRows(stores.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows)))
    return wrapped;
  for (ULONG i = 0; i < rows->cRows && wrapped.empty(); ++i) {
    const SPropValue& id = rows->aRow[i].lpProps[0];
    // An identifier no longer than ownId cannot wrap it, and skipping it keeps the subtraction
    // below from wrapping around. With 60 bytes against 24, the comparison starts at byte 36.
    if (id.ulPropTag != PR_ENTRYID || id.Value.bin.cb <= ownId.size()) continue;
    const BYTE* tail = id.Value.bin.lpb + (id.Value.bin.cb - ownId.size());
    if (std::equal(ownId.begin(), ownId.end(), tail)) wrapped.assign(id.Value.bin.lpb, id.Value.bin.lpb + id.Value.bin.cb);
  }
  FreeProws(rows);
  return wrapped;
}

}  // namespace

HRESULT OpenSessionStore(const HostCorePtr& core, const Bytes& storeId, IMsgStore** store) {
  *store = nullptr;
  Held<IMAPISession> session(core->Session());
  if (session.p == nullptr) return RPC_E_DISCONNECTED;
  const HRESULT hr = session.p->OpenMsgStore(0, static_cast<ULONG>(storeId.size()),
                                             reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(storeId.data())), nullptr,
                                             MDB_NO_DIALOG, store);
  if (SUCCEEDED(hr)) return hr;
  // A provider's own store identifier names the same store as the one MAPI wrapped.
  Bytes wrapped = WrappedStoreId(session.p, storeId);
  // With no match the caller gets the first attempt's error, not one from the search.
  if (wrapped.empty()) return hr;
  return session.p->OpenMsgStore(0, static_cast<ULONG>(wrapped.size()), reinterpret_cast<LPENTRYID>(wrapped.data()),
                                 nullptr, MDB_NO_DIALOG, store);
}

HRESULT OpenStoreEntry(IMsgStore* store, const Bytes& entryId, ULONG flags, ULONG* type, IUnknown** opened) {
  return store->OpenEntry(static_cast<ULONG>(entryId.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entryId.data())),
                          nullptr, flags, type, opened);
}

HRESULT BinaryProperty(IMAPIProp* object, ULONG tag, Bytes* bytes) {
  bytes->clear();
  LPSPropValue value = nullptr;
  const HRESULT hr = HrGetOneProp(object, tag, &value);
  if (hr == MAPI_E_NOT_FOUND) return S_FALSE;
  if (FAILED(hr)) return hr;
  bytes->assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
  MAPIFreeBuffer(value);
  // A value of zero length counts as missing, so S_OK means there is at least one byte.
  return bytes->empty() ? S_FALSE : S_OK;
}

// Every failure gives an empty text, so a caller cannot tell a missing property from a failed
// read.
std::u16string TextProperty(IMAPIProp* object, ULONG tag) {
  std::u16string text;
  LPSPropValue value = nullptr;
  if (HrGetOneProp(object, tag, &value) == S_OK && value->Value.lpszW != nullptr) text = value->Value.lpszW;
  MAPIFreeBuffer(value);
  return text;
}

HRESULT SetTextProperty(IMAPIProp* object, ULONG tag, const std::u16string& text) {
  SPropValue value{};
  value.ulPropTag = tag;
  // The value borrows the string's buffer for the call, and the cast is needed only because the
  // field is not const. The text ends at its first null character.
  value.Value.lpszW = const_cast<LPWSTR>(text.c_str());
  return HrSetOneProp(object, &value);
}

}  // namespace vnoutlook

#include "object_model/mapi_entry.h"

namespace vnoutlook {

HRESULT OpenSessionStore(const HostCorePtr& core, const Bytes& storeId, IMsgStore** store) {
  *store = nullptr;
  Held<IMAPISession> session(core->Session());
  if (session.p == nullptr) return RPC_E_DISCONNECTED;
  return session.p->OpenMsgStore(0, static_cast<ULONG>(storeId.size()),
                                 reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(storeId.data())), nullptr,
                                 MDB_NO_DIALOG, store);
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
  return bytes->empty() ? S_FALSE : S_OK;
}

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
  value.Value.lpszW = const_cast<LPWSTR>(text.c_str());
  return HrSetOneProp(object, &value);
}

}  // namespace vnoutlook

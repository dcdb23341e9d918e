// The session's status table (one row per provider that called ModifyStatusRow) and the
// routing of entry identifiers to the logon that claimed their UID with SetProviderUID.
#include "mapi/runtime/runtime_internal.h"

#include "platform/mapi/tables/table.h"

namespace vn::mapirt {

std::shared_ptr<StoreLogon> SessionCore::Route(ULONG cb, const ENTRYID* entryId) {
  MAPIUID uid;
  if (!ProviderUidOf(cb, entryId, &uid)) return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (loggedOff) return nullptr;
  const auto route = routes.find(UidKey(uid));
  if (route == routes.end()) return nullptr;
  for (const auto& logon : logons)
    if (logon->logon != nullptr && IsEqualMAPIUID(&logon->providerUid, &route->second)) return logon;
  for (const auto& logon : logons)
    if (IsEqualMAPIUID(&logon->providerUid, &route->second)) return logon;
  return nullptr;
}

HRESULT SessionCore::ModifyStatusRow(const MAPIUID& providerUid, const WideString& dllName, ULONG count,
                                     const SPropValue* values, ULONG flags) {
  // The table notifies its views as it changes: no lock of ours is held across that.
  LPTABLEDATA table = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (loggedOff || statusTable == nullptr) return MAPI_E_INVALID_OBJECT;
    table = statusTable;
    table->AddRef();
  }
  const HRESULT hr = ModifyRow(table, providerUid, dllName, count, values, flags);
  table->Release();
  return hr;
}

HRESULT SessionCore::ModifyRow(LPTABLEDATA statusTable, const MAPIUID& providerUid, const WideString& dllName,
                               ULONG count, const SPropValue* values, ULONG flags) {
  SPropValue key{};
  key.ulPropTag = PR_INSTANCE_KEY;
  key.Value.bin.cb = sizeof providerUid.ab;
  key.Value.bin.lpb = const_cast<LPBYTE>(providerUid.ab);
  RowBuilder row;
  LPSRow existing = nullptr;
  ULONG index = 0;
  const bool found = statusTable->HrQueryRow(&key, &existing, &index) == S_OK && existing != nullptr;
  // MAPI's own columns first, then the provider's values over them (and, on an update,
  // over the values the row held).
  std::vector<SPropValue> merged;
  const auto put = [&merged](const SPropValue& value) {
    for (SPropValue& held : merged) {
      if (PROP_ID(held.ulPropTag) == PROP_ID(value.ulPropTag)) {
        held = value;
        return;
      }
    }
    merged.push_back(value);
  };
  SPropValue fixed[4] = {};
  fixed[0] = key;
  fixed[1].ulPropTag = PR_PROVIDER_UID;
  fixed[1].Value.bin = key.Value.bin;
  fixed[2].ulPropTag = PR_OBJECT_TYPE;
  fixed[2].Value.l = MAPI_STATUS;
  fixed[3].ulPropTag = PR_PROVIDER_DLL_NAME_W;
  fixed[3].Value.lpszW = const_cast<LPWSTR>(dllName.c_str());
  for (const SPropValue& value : fixed) put(value);
  if (found && (flags & STATUSROW_UPDATE)) {
    for (ULONG i = 0; i < existing->cValues; ++i) put(existing->lpProps[i]);
  }
  for (ULONG i = 0; i < count; ++i) {
    if (PROP_ID(values[i].ulPropTag) == PROP_ID(PR_INSTANCE_KEY)) continue;  // the row's identity is MAPI's
    put(values[i]);
  }
  for (const SPropValue& value : merged) row.Value(value);
  if (existing != nullptr) {
    MAPIFreeBuffer(existing->lpProps);
    MAPIFreeBuffer(existing);
  }
  std::vector<MapiPtr<SPropValue>> storage = row.TakeStorage();
  std::vector<SPropValue> rowValues = row.Take();
  SRow newRow{0, static_cast<ULONG>(rowValues.size()), rowValues.data()};
  return statusTable->HrModifyRow(&newRow);
}

}  // namespace vn::mapirt

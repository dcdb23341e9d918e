/*
 * Reads and opens provider profile sections, fills in a store's identity properties and reports a
 * logon's status to MAPI. Sections and tables opened along the way are released at scope end
 * through Held.
 */
#include "msgstore_kit/profile_sections.h"

#include <cstring>

#include "msgstore_kit/held.h"

namespace msgstorekit {

HRESULT ReadOwnSection(LPMAPISUP support, ULONG tag, LPSPropValue* value) {
  Held<IProfSect> section;
  // A null UID asks for the provider's own section, and flags 0 opens it for reading only.
  const HRESULT hr = support->OpenProfileSection(nullptr, 0, &section.p);
  if (FAILED(hr)) return hr;
  return HrGetOneProp(section.p, tag, value);
}

// The tag must be a Unicode text property, since the value is read as lpszW. The text is copied
// before the buffer is freed.
std::u16string OwnSectionText(LPMAPISUP support, ULONG tag) {
  LPSPropValue value = nullptr;
  if (FAILED(ReadOwnSection(support, tag, &value))) return {};
  std::u16string text = value->Value.lpszW;
  MAPIFreeBuffer(value);
  return text;
}

HRESULT OpenProviderSection(LPPROVIDERADMIN admin, IProfSect** section) {
  Held<IMAPITable> table;
  HRESULT hr = admin->GetProviderTable(0, &table.p);
  if (FAILED(hr)) return hr;
  // With one column asked for, it is the first value of each row.
  SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
  LPSRowSet rows = nullptr;
  if (FAILED(hr = HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows)))
    return hr;
  MAPIUID provider{};
  // The row's tag and the length of 16 bytes are checked before copying, so an error value or an
  // odd size ends in MAPI_E_NOT_FOUND.
  const bool found = rows->cRows != 0 && rows->aRow[0].lpProps[0].ulPropTag == PR_PROVIDER_UID &&
                     rows->aRow[0].lpProps[0].Value.bin.cb == sizeof provider.ab;
  // Copied out because FreeProws frees the bytes that the row points to.
  if (found) std::memcpy(provider.ab, rows->aRow[0].lpProps[0].Value.bin.lpb, sizeof provider.ab);
  FreeProws(rows);
  if (!found) return MAPI_E_NOT_FOUND;
  return admin->OpenProfileSection(&provider, nullptr, MAPI_MODIFY, section);
}

void AddStoreIdentity(PropList& props, const MAPIUID& uid, const MAPIUID& mdbProvider) {
  props.Binary(PR_ENTRYID, MakeEntryId(uid, kKindStore, 0));
  props.Binary(PR_RECORD_KEY, Bytes(uid.ab, uid.ab + sizeof uid.ab));
  props.Binary(PR_MDB_PROVIDER, Bytes(mdbProvider.ab, mdbProvider.ab + sizeof mdbProvider.ab));
}

void ReportAvailable(LPMAPISUP support, const std::u16string& storeName, const char16_t* providerDisplay) {
  SPropValue status[4] = {};
  status[0].ulPropTag = PR_DISPLAY_NAME_W;
  status[0].Value.lpszW = const_cast<LPWSTR>(storeName.c_str());
  status[1].ulPropTag = PR_RESOURCE_METHODS;
  status[1].Value.l = 0;
  status[2].ulPropTag = PR_STATUS_CODE;
  status[2].Value.l = STATUS_AVAILABLE;
  status[3].ulPropTag = PR_PROVIDER_DISPLAY_W;
  status[3].Value.lpszW = const_cast<LPWSTR>(providerDisplay);
  support->ModifyStatusRow(4, status, 0);
}

}  // namespace msgstorekit

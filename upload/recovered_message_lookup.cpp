/*
 * Searches a folder one message after another: the contents table supplies the entry ids, and each
 * message is opened to compare its backup name until one matches. A message that cannot be opened
 * or lacks the property counts as no match, so it does not end the search.
 */
#include "upload/recovered_message_lookup.h"

namespace {

// Whether the message the row names carries `name`. Each message is opened: a contents
// table need not offer a column of a property it does not know.
bool CarriesName(IMAPIFolder* folder, const SBinary& id, const std::u16string& name) {
  ULONG type = 0;
  LPMESSAGE message = nullptr;
  if (FAILED(folder->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &type,
                               reinterpret_cast<LPUNKNOWN*>(&message))) ||
      !message)
    return false;
  LPSPropValue value = nullptr;
  // The comparison is exact, including case. The value is a separate MAPI allocation, so it is
  // freed apart from the message.
  const bool carries = HrGetOneProp(message, kBackupNameTag, &value) == S_OK && value->Value.lpszW &&
                       name == value->Value.lpszW;
  MAPIFreeBuffer(value);
  message->Release();
  return carries;
}

}  // namespace

HRESULT FindRecoveredMessage(IMAPIFolder* folder, const std::u16string& name) {
  if (!folder) return E_POINTER;
  if (name.empty()) return E_INVALIDARG;
  LPMAPITABLE contents = nullptr;
  HRESULT hr = folder->GetContentsTable(MAPI_UNICODE, &contents);
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(contents, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
  contents->Release();
  if (FAILED(hr)) return hr;
  HRESULT found = S_FALSE;
  for (ULONG i = 0; rows && i < rows->cRows && found == S_FALSE; ++i) {
    const SPropValue& id = rows->aRow[i].lpProps[0];
    // MAPI puts an error tag in a column it could not fill, and then the value holds no entry id
    // to open.
    if (id.ulPropTag == PR_ENTRYID && CarriesName(folder, id.Value.bin, name)) found = S_OK;
  }
  FreeProws(rows);
  return found;
}

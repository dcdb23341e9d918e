/*
 * Guards the shared MAPI session and the folders' icon pictures with one mutex, and finds a
 * session's default store. Attach and SetCustomIcon put counted references in, Session and
 * CustomIcon give out added ones, and Detach empties both. What a caller was given therefore stays
 * referenced after a Detach on another thread.
 */
#include "object_model/host_core.h"

namespace vnoutlook {

// The reference is added under the lock, so a Detach on another thread cannot release the session
// between the read and the AddRef.
LPMAPISESSION HostCore::Session() {
  std::lock_guard<std::mutex> guard(lock_);
  if (session_ != nullptr) session_->AddRef();
  return session_;
}

void HostCore::Attach(LPMAPISESSION session) {
  if (session != nullptr) session->AddRef();
  std::lock_guard<std::mutex> guard(lock_);
  if (session_ != nullptr) session_->Release();
  session_ = session;
}

bool HostCore::Attached() {
  std::lock_guard<std::mutex> guard(lock_);
  return session_ != nullptr;
}

void HostCore::Detach() {
  LPMAPISESSION session = nullptr;
  std::map<std::u16string, IUnknown*> icons;
  {
    std::lock_guard<std::mutex> guard(lock_);
    session = session_;
    session_ = nullptr;
    icons.swap(icons_);
  }
  // Released outside the lock: the mutex is not recursive, and a Release that led back into this
  // object would deadlock. A second Detach, such as the destructor's, finds nothing left.
  for (auto& icon : icons) icon.second->Release();
  if (session != nullptr) session->Release();
}

void HostCore::SetCustomIcon(const std::u16string& folderHex, IUnknown* picture) {
  if (picture != nullptr) picture->AddRef();
  IUnknown* previous = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = icons_.find(folderHex);
    if (found != icons_.end()) {
      previous = found->second;
      icons_.erase(found);
    }
    if (picture != nullptr) icons_[folderHex] = picture;
  }
  if (previous != nullptr) previous->Release();
}

IUnknown* HostCore::CustomIcon(const std::u16string& folderHex) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = icons_.find(folderHex);
  if (found == icons_.end()) return nullptr;
  found->second->AddRef();
  return found->second;
}

std::vector<std::u16string> HostCore::FoldersWithIcons() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::u16string> folders;
  for (const auto& icon : icons_) folders.push_back(icon.first);
  return folders;
}

HRESULT DefaultStoreId(IMAPISession* session, Bytes* storeId) {
  Held<IMAPITable> table;
  HRESULT hr = session->GetMsgStoresTable(0, table.out());
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DEFAULT_STORE}};
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
  if (FAILED(hr)) return hr;
  hr = MAPI_E_NOT_FOUND;
  for (ULONG i = 0; i < rows->cRows && hr == MAPI_E_NOT_FOUND; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    // MAPI returns the columns in the order asked and gives a missing one a tag of type PT_ERROR,
    // so both tags are checked before their values are read.
    if (rows->aRow[i].cValues < 2 || values[0].ulPropTag != PR_ENTRYID || values[1].ulPropTag != PR_DEFAULT_STORE ||
        !values[1].Value.b)
      continue;
    storeId->assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    hr = S_OK;
  }
  FreeProws(rows);
  return hr;
}

}  // namespace vnoutlook

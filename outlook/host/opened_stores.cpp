/*
 * Carries a session's message stores from opening to logoff and keeps a view of each for other
 * threads. OpenAll walks the session's store table and hands rows to Open, which opens the store,
 * reads its properties, advises a Sink on its IPM subtree and appends an Entry. CloseAll takes the
 * entries out, shuts the stores down and keeps only their views. The lock covers the two lists and
 * is not held over MAPI calls. CloseAll should therefore come after OpenAll has returned, since an
 * entry appended later stays open until the next close.
 */
#include "host/opened_stores.h"

#include <atomic>

namespace vnoutlook {
namespace {

// What Outlook watches in each store's folder tree.
constexpr ULONG kStoreEvents =
    fnevObjectCreated | fnevObjectDeleted | fnevObjectModified | fnevObjectMoved | fnevObjectCopied;
constexpr ULONG kMailboxOpenFlags = MDB_NO_DIALOG | MDB_WRITE;
constexpr ULONG kOtherStoreOpenFlags = MDB_NO_DIALOG | MDB_WRITE | MDB_NO_MAIL;

// The enumerators index the returned columns, so their order must match the tag array in OpenAll.
// The last one is the number of columns, 2.
enum StoreTableColumn : ULONG { kColumnEntryId, kColumnDefault, kStoreTableColumns };
enum StorePropIndex : ULONG { kPropDisplayName, kPropSupportMask, kPropIpmSubtree, kStorePropCount };

// Compares the whole tag, type included: MAPI returns a value it could not deliver with type
// PT_ERROR, which fails here before the wrong union member is read.
bool Holds(const SPropValue& value, ULONG tag) { return value.ulPropTag == tag; }

}  // namespace

// Counts the notifications of one store; Outlook would refresh the folders shown.
class OpenedStores::Sink final : public IMAPIAdviseSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIAdviseSink)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IMAPIAdviseSink*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION) override {
    notifications_ += count;
    return 0;
  }
  ULONG Notifications() const { return notifications_; }

 private:
  // Starts at 1 for the reference the Entry owns; CloseAll gives that one back.
  std::atomic<ULONG> references_{1};
  std::atomic<ULONG> notifications_{0};
};

HRESULT OpenedStores::OpenAll(IMAPISession* session) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_.clear();
  }
  LPMAPITABLE table = nullptr;
  HRESULT hr = session->GetMsgStoresTable(0, &table);
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(kStoreTableColumns, columns) = {kStoreTableColumns, {PR_ENTRYID, PR_DEFAULT_STORE}};
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
  table->Release();
  if (FAILED(hr)) return hr;
  // Only a failure of the default store ends the loop. With three rows and the default second, a
  // failure there leaves the third unopened and is returned, while the first stays in entries_
  // until CloseAll.
  for (ULONG i = 0; i < rows->cRows && SUCCEEDED(hr); ++i) {
    const SRow& row = rows->aRow[i];
    if (row.cValues < kStoreTableColumns || !Holds(row.lpProps[kColumnEntryId], PR_ENTRYID)) continue;
    const bool isDefault = Holds(row.lpProps[kColumnDefault], PR_DEFAULT_STORE) && row.lpProps[kColumnDefault].Value.b;
    const HRESULT opened = Open(session, row.lpProps[kColumnEntryId].Value.bin, isDefault);
    if (isDefault) hr = opened;
  }
  FreeProws(rows);
  return hr;
}

HRESULT OpenedStores::Open(IMAPISession* session, const SBinary& entryId, bool isDefault) {
  Entry entry;
  HRESULT hr = session->OpenMsgStore(0, entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), nullptr,
                                     isDefault ? kMailboxOpenFlags : kOtherStoreOpenFlags, &entry.store);
  if (FAILED(hr)) return hr;
  // A store that cannot make them shows no default folders; that is no reason not to start.
  if (isDefault) HrValidateIPMSubtree(entry.store, MAPI_FULL_IPM_TREE, nullptr, nullptr, nullptr);
  entry.view.entryId.assign(entryId.lpb, entryId.lpb + entryId.cb);
  entry.view.isDefault = isDefault;

  SizedSPropTagArray(kStorePropCount, tags) = {kStorePropCount,
                                               {PR_DISPLAY_NAME_W, PR_STORE_SUPPORT_MASK, PR_IPM_SUBTREE_ENTRYID}};
  ULONG count = 0;
  LPSPropValue props = nullptr;
  // Warnings leave the missing ones as errors, which the checks below pass over.
  if (SUCCEEDED(entry.store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &props)) &&
      count == kStorePropCount) {
    if (Holds(props[kPropDisplayName], PR_DISPLAY_NAME_W) && props[kPropDisplayName].Value.lpszW != nullptr)
      entry.view.displayName = props[kPropDisplayName].Value.lpszW;
    if (Holds(props[kPropSupportMask], PR_STORE_SUPPORT_MASK))
      entry.view.supportMask = static_cast<ULONG>(props[kPropSupportMask].Value.l);
    const SPropValue& subtree = props[kPropIpmSubtree];
    if (Holds(subtree, PR_IPM_SUBTREE_ENTRYID) && subtree.Value.bin.cb != 0 && subtree.Value.bin.lpb != nullptr) {
      entry.view.hasIpmSubtree = true;
      // Kept in the entry even when Advise fails, so CloseAll releases it either way; only a true
      // advised flag makes the connection number valid.
      entry.sink = new Sink;
      if (SUCCEEDED(entry.store->Advise(subtree.Value.bin.cb, reinterpret_cast<LPENTRYID>(subtree.Value.bin.lpb),
                                        kStoreEvents, entry.sink, &entry.connection)))
        entry.view.advised = true;
    }
  }
  // Freed only here, because the subtree identifier passed to Advise points into this buffer.
  MAPIFreeBuffer(props);
  std::lock_guard<std::mutex> guard(lock_);
  entries_.push_back(std::move(entry));
  return S_OK;
}

void OpenedStores::CloseAll() {
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> guard(lock_);
    entries.swap(entries_);
  }
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    // Unadvise comes first, while the store and its connection still exist.
    if (entry->view.advised) entry->store->Unadvise(entry->connection);
    ULONG flags = LOGOFF_ORDERLY;
    entry->view.logoffResult = entry->store->StoreLogoff(&flags);
    entry->view.logoffFlags = flags;
    entry->store->Release();
    entry->store = nullptr;
    // The count is read before Release, which may delete the sink.
    if (entry->sink != nullptr) {
      entry->view.notifications = entry->sink->Notifications();
      entry->sink->Release();
    }
    entry->view.closed = true;
  }
  std::lock_guard<std::mutex> guard(lock_);
  closed_.clear();
  for (const Entry& entry : entries) closed_.push_back(entry.view);
}

std::vector<StoreView> OpenedStores::Views() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Entries win over closed views. For open stores the count is taken from the sink at this
  // moment, as the stored view gets it only at closing.
  if (entries_.empty()) return closed_;
  std::vector<StoreView> views;
  for (const Entry& entry : entries_) {
    views.push_back(entry.view);
    if (entry.sink != nullptr) views.back().notifications = entry.sink->Notifications();
  }
  return views;
}

}  // namespace vnoutlook

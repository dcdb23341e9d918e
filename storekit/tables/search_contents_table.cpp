// The search-contents table: result files read through the desktop client's result object
// into search-result messages, announced as rows added in one call per file.
#include "storekit/tables/search_contents_table.h"

#include <cstring>
#include <new>

#include "storekit/tables/table_notifications.h"
#include "storekit/tables/table_restriction.h"
#include "support/data_folders.h"
#include "support/interface_refs.h"
#include "support/narrow_strings.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace {

// Answer of a result file with nothing to read.
constexpr HRESULT kNothingRead = 1;

// An exact match: lstrcmpW is case-sensitive, so paths that differ only in case count as
// different.
bool SamePathText(const WCHAR* a, const WCHAR* b) { return lstrcmpW(a, b) == 0; }

}  // namespace

// As in the folder tables, the caller's open flags are no state of the table.
MAPITableSearchContentsTable::MAPITableSearchContentsTable(MAPITableSearchFolder* searchFolder, ULONG)
    : MAPITable(searchFolder ? searchFolder->GetSupportForTables() : nullptr, 0), searchFolder_(searchFolder) {
  // The table holds its search folder for its whole life; the destructor gives this reference
  // back.
  if (searchFolder_) searchFolder_->AddRef();
  SetNotificationKey(kSearchContentsTableKeyPrefix, searchFolder ? searchFolder->GetObjectPath() : nullptr);
}

MAPITableSearchContentsTable::~MAPITableSearchContentsTable() {
  if (searchFolder_) {
    // Detach comes before Release, since ours may be the last reference and the folder must still
    // exist for the call.
    searchFolder_->DetachContentsTable(this);
    searchFolder_->Release();
  }
}

void MAPITableSearchContentsTable::TakePendingResults(CppObjList<WStringProp>& pending) {
  for (int i = 0; i < pending.GetCapacity(); ++i) {
    // Detach moves ownership out of the caller's list. An element that pending_ does not accept
    // belongs to no list, so it is deleted here.
    WStringProp* element = pending.Detach(i);
    if (element && FAILED(pending_.Add(element))) delete element;
  }
}

HRESULT MAPITableSearchContentsTable::ApplySort() {
  // Search results are messages: sort keys come from the row property provider first.
  SortOrder().contentsFlag = true;
  const HRESULT sorted = MAPITable::ApplySort();
  SortOrder().contentsFlag = false;
  return sorted;
}

// Reads one result file, drops its pending entry and deletes the file whether or not the read
// succeeded. The read's result is not passed on: the caller gets the answer of NotifyReload.
HRESULT MAPITableSearchContentsTable::LoadResultFile(const WCHAR* folderPath, const WCHAR* filePath) {
  ReadResultFile(folderPath, filePath);
  for (int i = 0; i < pending_.GetCapacity(); ++i) {
    WStringProp* element = pending_.GetAt(i);
    // Both paths must match, so an entry for the same file under another folder stays pending.
    if (element && SamePathText(element->folderPath.GetText(), folderPath) &&
        SamePathText(element->filePath.GetText(), filePath))
      pending_.RemoveAt(i);
  }
  // ReadResultFile deletes the file only when it runs to its end; this covers its early returns. A
  // root path is never passed to DeleteFileW.
  if (filePath && *filePath && !IsRootPath(filePath) && FileExists(filePath)) DeleteFileW(filePath);
  return NotifyReload(0);
}

// Turns each item of the file into a search message, adds it to the rows and collects one
// notification for it. The folder's item count is then raised and all notifications go out in one
// call.
HRESULT MAPITableSearchContentsTable::ReadResultFile(const WCHAR* folderPath, const WCHAR* filePath) {
  if (!filePath || !*filePath || IsRootPath(filePath) || !FileExists(filePath)) return kNothingRead;
  HeldRef<IItemCollection> results;
  HRESULT answer = CoCreateInstance(CLSID_ItemCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IItemCollection,
                                    reinterpret_cast<void**>(results.out()));
  if (FAILED(answer) || !results) return FAILED(answer) ? answer : E_FAIL;
  BSTR path = SysAllocString(filePath);
  LONG status = 0;
  LONG count = 0;
  answer = results->Load(vnclient::kLoadSearchResults, path, &status);
  // The file stays on disk on this path; LoadResultFile removes it.
  if (FAILED(answer) || status != 0 || FAILED(results->GetCount(&count)) || count <= 0) {
    SysFreeString(path);
    return kNothingRead;
  }

  HeldRef<IUnknown> server;
  IMAPIFolder* searched = nullptr;
  AString narrowPath;
  narrowPath.AssignWide(folderPath ? folderPath : u"");
  if (FAILED(searchFolder_->GetServerObject(server.out())) || !server ||
      FAILED(searchFolder_->OpenSearchedFolder(narrowPath.GetTextOrEmpty(), &searched)) || !searched) {
    SysFreeString(path);
    return E_FAIL;
  }

  // The trailing parentheses zero the array, so no entry starts with stray pointers.
  auto* notifications = new (std::nothrow) NOTIFICATION[static_cast<size_t>(count)]();
  ULONG added = 0;
  if (notifications) {
    // The result object's end flag decides when the reading stops, but never past the count
    // the array was made for.
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    results->AtEnd(&atEnd);
    while (!atEnd && added < static_cast<ULONG>(count)) {
      IItemObj* item = nullptr;
      if (FAILED(results->Next(&atEnd, &item)) || !item) break;
      item->BindToServerObject(server.get());
      HeldRef<IMessage> message;
      const HRESULT created = searchFolder_->CreateSearchMessage(searched, item, message.out());
      item->Release();
      // Leaving the loop here keeps the rows added so far, which are still counted and announced
      // below.
      if (FAILED(created) || !message) break;
      NOTIFICATION& notification = notifications[added];
      notification = MakeTableNotification(TABLE_ROW_ADDED);
      TABLE_NOTIFICATION& table = notification.info.tab;
      SPropValue key{};
      if (GetRowInstanceKey(message.get(), &key) == S_OK) table.propIndex = InstanceKeyValue(key.Value.bin);
      // Must be taken before the new row is added, or the row would name itself as its prior. With
      // three rows in the table, the first new one names row 2 and the next names the row just
      // added.
      const int last = Rows().GetCount() - 1;
      SPropValue prior{};
      if (last >= 0 && GetRowInstanceKey(Rows().GetAt(last), &prior) == S_OK)
        table.propPrior = InstanceKeyValue(prior.Value.bin);
      bool stop = false;
      if (Columns()) {
        const HRESULT read = message->GetProps(const_cast<LPSPropTagArray>(Columns()), kRowReadFlags,
                                               &table.row.cValues, &table.row.lpProps);
        // A failed read only sets a flag, so this row is still added and counted before the loop
        // ends. Partial results, reported as a warning, do not count as failure.
        stop = FAILED(read);
      }
      Rows().Add(message.get());  // the row keeps the key's bytes alive
      ++added;
      if (stop) break;
    }
  }

  if (added) {
    LONG known = searchFolder_->GetKnownItemCount();
    // A negative count is taken as 0: with 5 rows added, -1 becomes 5 and 12 becomes 17.
    known = (known < 0 ? 0 : known) + static_cast<LONG>(added);
    searchFolder_->SetKnownItemCount(known);
    SPropValue contentCount{};
    contentCount.ulPropTag = PR_CONTENT_COUNT;
    contentCount.Value.l = known;
    if (SUCCEEDED(searchFolder_->SetPropsAndSave(1, &contentCount))) {
      SizedSPropTagArray(1, changed) = {1, {PR_CONTENT_COUNT}};
      searchFolder_->NotifyObjectModified(reinterpret_cast<const SPropTagArray*>(&changed));
    }
    SendNotifications(added, notifications);
  }
  if (notifications) {
    // The column values must outlive SendNotifications, which is given them through the array.
    // Each row's block is freed on its own, as delete[] releases only the array.
    for (ULONG i = 0; i < added; ++i) FreeBuffer(notifications[i].info.tab.row.lpProps);
    delete[] notifications;
  }
  DeleteFileW(filePath);
  searched->Release();
  SysFreeString(path);
  return S_OK;
}

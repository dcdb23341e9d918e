// The contents and associated-contents tables of a server-backed folder.
#include "storekit/tables/contents_tables.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

#include "storekit/tables/contents_table_folder.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_values.h"
#include "storekit/provider_object.h"
#include "storekit/tables/row_message_entry.h"
#include "storekit/tables/row_prop_provider.h"
#include "storekit/tables/remembered_order_places.h"
#include "storekit/tables/table_notifications.h"
#include "storekit/tables/table_restriction.h"
#include "storekit/tables/table_row_cache.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"

namespace {

// How many entries ahead a fill fetches the head of an entry's item record: the records lie
// far apart (hundreds of bytes each), so each is a cache miss the next rows' work can hide.
constexpr int kRecordsAhead = 8;

// Message classes that always carry a delivery time.
constexpr WCHAR kNoteClassPrefix[] = u"IPM.Note";
constexpr size_t kNoteClassPrefixChars = sizeof kNoteClassPrefix / sizeof(WCHAR) - 1;

// Whether the cached row's values are the columns, one for one and in their order; a value
// the message lacks carries its column's identifier with an error type.
bool RowHoldsColumns(const SRow& row, const SPropTagArray* columns, ULONG columnCount) {
  if (row.cValues != columnCount) return false;
  for (ULONG c = 0; c < columnCount; ++c)
    if (PROP_ID(row.lpProps[c].ulPropTag) != PROP_ID(columns->aulPropTag[c])) return false;
  return true;
}

bool MemoryCacheMode() { return (CurrentOptions()->OptionWord3 & kOptions3MemoryCache) != 0; }

bool ClassBeginsWithNote(const WCHAR* messageClass) {
  if (!messageClass) return false;
  for (size_t i = 0; i < kNoteClassPrefixChars; ++i) {
    WCHAR c = messageClass[i];
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
    WCHAR p = kNoteClassPrefix[i];
    if (p >= u'a' && p <= u'z') p = static_cast<WCHAR>(p - u'a' + u'A');
    if (c != p) return false;
  }
  return true;
}

// The delivery time of a row's message from the row property provider; false without one.
bool RowDeliveryTime(IMAPIProp* row, FILETIME* time) {
  MAPIPropValues value(1);
  if (!value.Values() || MAPIRowPropProvider::GetComputedProp(row, PR_MESSAGE_DELIVERY_TIME, value) != S_OK)
    return false;
  *time = value.Values()[0].Value.ft;
  return true;
}

}  // namespace

// ---- Contents table ---------------------------------------------------------------------

MAPITableContentsTable::MAPITableContentsTable(ContentsTableFolder* folder, ULONG flags)
    : MAPITableOfVNFolder(folder, flags), folder_(folder) {
  SetNotificationKey(kContentsTableKeyPrefix, folder->GetObjectPath());
}

MAPITableContentsTable::~MAPITableContentsTable() {
  {
    // The folder announces row events through its open contents table; it must not find
    // this one any more once it goes.
    LibControlLock lock;
    folder_->DetachContentsTable(this);
  }
  // The directory this table gave the folder's child cache holds its messages, which hold
  // the folder: a table nobody unadvised lets the directory go as Unadvise would (the row
  // cache holds no messages and stays for the next table).
  if (holdsFolderCaches_ && CachesLinkedToTable()) {
    folder_->EnterStoreLock();
    folder_->ReleaseChildCache(TRUE);
    folder_->LeaveStoreLock();
  }
}

bool MAPITableContentsTable::CachesLinkedToTable() {
  return (CurrentOptions()->OptionWord3 & kOptions3ContentsCachesLinked) != 0;
}

void MAPITableContentsTable::TakeFolderColumnsIfNone() {
  if (Columns()) return;
  LPSPropTagArray kept = nullptr;
  if (SUCCEEDED(folder_->GetContentsColumns(&kept)) && kept) MAPITable::SetColumnsImpl(kept, 0);
  MAPIFreeBuffer(kept);
}

HRESULT MAPITableContentsTable::NotifyReload(ULONG reloadFlag) {
  if (reloadFlag & 1) SetFlags(table_flags::kContentsReload, 0);
  else SetFlags(0, table_flags::kContentsReload);
  for (int i = 0; i < Rows().GetCount(); ++i) {
    VNMapiMessageRow* message = GetRowMessageObject(Rows().GetAt(i));
    if (!message) continue;
    folder_->MarkForReread(message);
    message->Release();
  }
  return MAPITableOfVNFolder::NotifyReload(reloadFlag);
}

HRESULT MAPITableContentsTable::RemoveRowAt(int index, IMAPIProp* retired) {
  IMAPIProp* row = Rows().GetAt(index);
  if (row) row->AddRef();
  const HRESULT removed = MAPITableOfVNFolder::RemoveRowAt(index, retired);
  MAPITableRowCache* cache = folder_->GetContentsRowCache();
  if (removed == S_OK && cache && row) {
    // The message's slot may be its table index from an earlier renumbering; its own slot
    // is where the cache keeps its number.
    if (VNMapiMessageRow* message = GetRowMessageObject(row)) {
      message->SetCacheSlot(cache->IndexOf(message));
      message->Release();
    }
    cache->RemoveRowOfRow(row);
    RowsChanged(index);
  }
  if (row) row->Release();
  return removed;
}

void MAPITableContentsTable::ClearRows() {
  MAPITableOfVNFolder::ClearRows();
  if (MAPITableRowCache* cache = folder_->GetContentsRowCache()) cache->FreeRows(false);
}

HRESULT MAPITableContentsTable::OpenRowObject(MAPIEntry* entry, IMAPIProp** row) {
  return folder_->OpenChildMessage(entry, 0, row);
}

HRESULT MAPITableContentsTable::GetRowObject(int index, VNMapiMessageRow** message) {
  *message = nullptr;
  if (index < 0 || index >= Rows().GetCount()) return E_INVALIDARG;
  IMAPIProp* row = Rows().GetAt(index);
  if (!row) return E_INVALIDARG;
  return MAPIRowPropProvider::GetRowMessage(row, message);
}

HRESULT MAPITableContentsTable::GetRowProp(int index, ULONG tag, MAPIPropValues& out) {
  if (index < 0 || index >= Rows().GetCount()) return E_INVALIDARG;
  IMAPIProp* row = Rows().GetAt(index);
  if (!row) return E_INVALIDARG;
  return MAPIRowPropProvider::GetComputedProp(row, tag, out);
}

int MAPITableContentsTable::FindRowByName(const char* handle) {
  if (!handle) return -1;
  for (int i = 0; i < Rows().GetCount(); ++i) {
    VNMAPICommon* object = GetProviderObject(Rows().GetAt(i));
    if (!object) continue;
    const char* own = object->GetServerHandle();
    const bool same = own && std::strcmp(own, handle) == 0;
    object->Release();
    if (same) return i;
  }
  return -1;
}

int MAPITableContentsTable::NeedsLoad() {
  return folder_->GetContentsRowCache() && (Flags() & table_flags::kRowsLoaded) ? 0 : 1;
}

void MAPITableContentsTable::BeforeRowNotify(IMAPIProp* row, IMAPIProp* object) {
  if (row && object && row != object) {
    VNMapiMessageRow* to = GetRowMessageObject(row);
    VNMapiMessageRow* from = GetRowMessageObject(object);
    if (to && from && to != from) folder_->CopyMessageData(from, to);
    if (to) to->Release();
    if (from) from->Release();
  }
  MAPITableOfVNFolder::BeforeRowNotify(row, object);
}

void MAPITableContentsTable::BeforeSort() {
  childCacheHold_ = folder_->AcquireChildCache(TRUE);
  folder_->SetContentsRowSort(true);
}

void MAPITableContentsTable::AfterSort() {
  folder_->SetContentsRowSort(false);
  if (childCacheHold_ >= 0) folder_->ReleaseChildCache(FALSE);
  childCacheHold_ = E_NOTIMPL;
}

HRESULT MAPITableContentsTable::ApplySort() {
  if (Flags() & table_flags::kRowsInSortOrder) {
    SetFlags(0, table_flags::kRowsInSortOrder);
    // Rows loaded in the row cache's remembered order answer a sort for that order only; a
    // new table's first sort may ask for another.
    MAPITableRowCache* cache = folder_->GetContentsRowCache();
    if (!cache || cache->SameSortOrder(SortOrder().Held())) return S_OK;
  }
  if (!(Flags() & table_flags::kRowsLoaded)) {
    SetFlags(table_flags::kSortDeferred, 0);
    return S_OK;
  }
  BeforeSort();
  // Restricted rows are fewer than the cache's: its remembered order is the folder's, not theirs.
  const HRESULT sorted = SortOrder().SortContentsTable(*this, IsRestricted() ? nullptr : folder_->GetContentsRowCache());
  AfterSort();
  // A current row in the rows a partial sort ordered stays where it is until the sort finishes.
  const bool inOrdered = static_cast<size_t>(std::max(Position().index, 0)) < SortOrder().SortedPrefix();
  if (SUCCEEDED(sorted)) Position().Restore(inOrdered ? RowsAsTheyStand() : Rows());
  return sorted;
}

void MAPITableContentsTable::RowsChanged(int fromIndex) {
  MAPITableRowCache* cache = folder_->GetContentsRowCache();
  if (!cache || !Rows().inSortOrder || !SortOrder().Held()) return;
  if (cache->OrderList().GetCount() != Rows().GetCount()) {
    SetFlags(contents_flags::kCacheOutOfStep, 0);
    return;
  }
  (void)fromIndex;  // every row is renumbered: the order list stands for the whole table
  for (int i = 0; i < Rows().GetCount(); ++i) {
    VNMapiMessageRow* message = GetRowMessageObject(Rows().GetAt(i));
    if (!message) continue;
    message->SetCacheSlot(i);
    message->Release();
  }
  SetFlags(0, contents_flags::kCacheOutOfStep);
}

HRESULT MAPITableContentsTable::LoadRows() {
  if (folder_->GetTableMarks() & (folder_marks::kContentsChanged | folder_marks::kContentsRefreshRequest)) {
    folder_->ClearTableMarks(folder_marks::kContentsChanged | folder_marks::kContentsRefreshRequest);
    Reload();
    if (UnfilteredRowCount() != folder_->GetKnownItemCount()) {
      folder_->SetKnownItemCount(-1);
      SetFlags(0, table_flags::kRowsLoaded);
    }
  }
  if (Flags() & table_flags::kRowsLoaded) return S_OK;
  if (Position().index != 0) Position().Reset();
  SetFlags(0, contents_flags::kLoadCancelled);
  TakeFolderColumnsIfNone();
  MAPIDirectory* directory = nullptr;
  const int mode = (Flags() & table_flags::kContentsReload) ? kRefreshContentsFully : kRefreshContentsIfNeeded;
  const HRESULT refreshed = folder_->RefreshContents(this, &directory, mode);
  if (FAILED(refreshed) || !directory) {
    if (directory) directory->Release();
    ClearRows();
    SetFlags(table_flags::kRowsLoaded, 0);
    return refreshed == E_ABORT ? E_ABORT : 1;
  }
  if (refreshed == kContentsLoadCancelledPartWay) SetFlags(contents_flags::kLoadCancelled, 0);
  const bool held = folder_->SetChildCache(directory) == 1;
  if (held) holdsFolderCaches_ = true;
  int removed = 0;
  FillRows(directory, &removed);
  if (removed) directory->Save(0);
  if (held && !(CurrentOptions()->OptionWord3 & kOptions3ContentsCachesLinked)) folder_->UnlinkChildCacheEntries();
  directory->Release();
  ApplyDeferredSort();
  SetFlags(table_flags::kFreshLoad, 0);
  return S_OK;
}

void MAPITableContentsTable::ApplyDeferredSort() {
  if (!(Flags() & table_flags::kSortDeferred) || !SortOrder().Held()) return;
  SetFlags(0, table_flags::kSortDeferred);
  ApplySort();
}

HRESULT MAPITableContentsTable::Reload() {
  Position().Reset();
  int removed = 0;
  const HRESULT held = folder_->AcquireChildCache(TRUE);
  if (SUCCEEDED(held)) {
    MAPIDirectory* directory = folder_->GetChildCacheDirectory();
    const HRESULT filled = directory ? FillRows(directory, &removed) : E_UNEXPECTED;
    ApplyDeferredSort();
    folder_->ReleaseChildCache(FALSE);
    return filled;
  }
  if (held != E_NOTIMPL) return held;
  MAPIDirectory* directory = nullptr;
  const HRESULT opened = folder_->OpenChildDirectory(kChildMessageEntryType, TRUE, &directory);
  if (FAILED(opened)) return opened;
  if (!directory) return E_UNEXPECTED;
  const HRESULT filled = FillRows(directory, &removed);
  directory->Release();
  ApplyDeferredSort();
  return filled;
}

HRESULT MAPITableContentsTable::ReloadForDeletion() {
  SetFlags(contents_flags::kDeletionReload, 0);
  const HRESULT reloaded = Reload();
  SetFlags(0, contents_flags::kDeletionReload);
  return reloaded;
}

HRESULT MAPITableContentsTable::FillRows(MAPIDirectory* directory, int* removed) {
  MAPITableRows old;
  Rows().MoveTo(&old);
  int running = -1;
  int removedCount = 0;
  // 1: the cache keeps its rows, 0: a fresh cache sized for the entries, negative: none.
  const HRESULT cacheState = folder_->SyncContentsRowCache(this, FALSE);
  MAPITableRowCache* cache = cacheState >= 0 ? folder_->GetContentsRowCache() : nullptr;
  const ULONG openFlags = folder_->GetChildCacheDirectory() ? kOpenMessageFromEntryRecord : 0;
  const bool serverFolder = folder_->GetServerObjectId() != 0;
  const bool deletionReload = (Flags() & contents_flags::kDeletionReload) != 0;
  const bool slotsFollowEntries = cache && cacheState != 0 && !deletionReload;
  // A kept cache's remembered order places each row as it is made (see RememberedOrderPlaces).
  std::optional<RememberedOrderPlaces> places;
  if (slotsFollowEntries && UseCachedOrder()) places.emplace(*cache, SortOrder().Held());
  // The entry index of each row, whose slot it is unless the remembered order places it.
  std::vector<int> entryIndexOfRow;
  bool orderChanged = false;
  HRESULT answer = S_OK;
  constexpr HRESULT kNotAsked = -2;
  HRESULT homePageDisabled = kNotAsked;
  MAPIEntryList& entries = directory->Entries();
  MessageEntryRowMaker rowMaker(folder_, static_cast<size_t>(entries.GetCount()));
  for (int i = 0; i < entries.GetCapacity();) {
    if (const MAPIEntry* ahead = entries.GetAt(i + kRecordsAhead)) __builtin_prefetch(ahead->ItemRecordBytes());
    MAPIEntry* entry = entries.GetAt(i);
    if (!entry) {
      ++i;
      continue;
    }
    IMAPIProp* row = nullptr;
    MessageEntryRow* entryRow = nullptr;  // the row made here for the entry, when it is one
    bool linked = false;
    IUnknown* server = nullptr;
    if (SUCCEEDED(entry->GetLinkedServerObject(&server)) && server) {
      linked = SUCCEEDED(server->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&row))) && row;
      server->Release();
    }
    if (!linked && folder_->ListsMessageByEntry(entry, openFlags)) {
      // The row makes its message when something needs more than its number and slot.
      entryRow = rowMaker.Make(entry, openFlags);
      if (!entryRow) {
        answer = E_OUTOFMEMORY;
        ++i;
        continue;
      }
      FILETIME delivery{};
      if (folder_->GetSyncedDeliveryTime(entry->GetNumber(), &delivery)) entryRow->SeedDeliveryTime(delivery);
      row = entryRow;
    } else if (!linked) {
      const HRESULT opened = folder_->OpenChildMessage(entry, openFlags, &row);
      if (opened == MAPI_E_NOT_FOUND) {
        folder_->MarkMessageObjectGone();
        directory->RemoveEntryObject(entry, 1);  // the later entries move down to i
        ++removedCount;
        continue;
      }
      if (FAILED(opened) || !row) {
        answer = FAILED(opened) ? opened : E_UNEXPECTED;
        ++i;
        continue;
      }
    }
    // An entry row is its own message interface: no reference is taken for it.
    VNMapiMessageRow* message = entryRow ? entryRow : GetRowMessageObject(row);
    if (message && cache && cacheState == 0) cache->AppendRowFor(message);
    bool listed = true;
    if (!linked && serverFolder && !entryRow && !MessageEntryRow::Of(message)) {
      VNMAPICommon* object = GetProviderObject(row);
      if (object && object->GetServerObjectId() == 0) {
        // A message the provider made locally (the folder's home page) is shown only when the
        // folder does not use its home page.
        if (homePageDisabled == kNotAsked) homePageDisabled = folder_->IsHomePageDisabled();
        listed = homePageDisabled == 1;
      }
      if (object) object->Release();
    }
    bool appended = false;
    if (listed) {
      const int before = Rows().GetCount();
      Rows().AppendKeepingPosition(row, &old, &running);
      appended = Rows().GetCount() > before;
      if (appended && places) entryIndexOfRow.push_back(i);
    }
    if (message && slotsFollowEntries) {
      int slot = i;
      if (places && places->Placing() && listed) {
        // A listed row the order cannot place (or the table could not take) ends the placing.
        const int place = appended ? places->Place(message->GetObjectNumber(), row) : -1;
        if (place >= 0) slot = place;
        else places->GiveUp();
      }
      if (entryRow || message->GetCacheSlot() != slot) message->SetCacheSlot(slot);
      orderChanged = true;
    } else if (appended && places) {
      places->GiveUp();  // a listed row without a number
    }
    if (message && !entryRow) message->Release();
    row->Release();
    ++i;
  }
  if (orderChanged && cache && UseCachedOrder()) {
    IMAPIProp* const* ordered = places ? places->Ordered(Rows().GetCount()) : nullptr;
    if (ordered) {
      Rows().SetOrder(ordered, Rows().GetCount());
      Rows().inSortOrder = true;
      SetFlags(table_flags::kRowsInSortOrder, table_flags::kSortDeferred);
    } else {
      // The rows placed so far hold their entry's slot, as before a restore.
      if (places && places->PlacedAny()) GiveSlotsOfEntries(entryIndexOfRow);
      if (cache->RestoreRowOrder(Rows(), SortOrder().Held()) == S_OK)
        SetFlags(table_flags::kRowsInSortOrder, table_flags::kSortDeferred);
    }
  }
  if (cache) folder_->ClearContentsRowCache();
  folder_->ForgetSyncedDeliveryTimes();
  if (folder_->GetKnownItemCount() == -1) folder_->SetKnownItemCount(Rows().GetCount());
  SetFlags(table_flags::kRowsLoaded, 0);
  // The restriction in force holds for rebuilt rows too; the folder counted them all.
  FilterBuiltRows();
  if (removed) *removed = removedCount;
  if (FAILED(answer)) return answer;
  return removedCount ? 1 : S_OK;
}

void MAPITableContentsTable::GiveSlotsOfEntries(const std::vector<int>& entryIndexOfRow) {
  const int count = std::min(Rows().GetCount(), static_cast<int>(entryIndexOfRow.size()));
  for (int r = 0; r < count; ++r) {
    VNMapiMessageRow* message = GetRowMessageObject(Rows().GetAt(r));
    if (!message) continue;
    const LONG slot = entryIndexOfRow[static_cast<size_t>(r)];
    if (message->GetCacheSlot() != slot) message->SetCacheSlot(slot);
    message->Release();
  }
}

HRESULT MAPITableContentsTable::GetRowColumns(IMAPIProp* row, IItemObj* serverItem, ULONG* valueCount,
                                              LPSPropValue* values, int cacheIndex) {
  VNMapiMessageRow* message = MemoryCacheMode() ? GetRowMessageObject(row) : nullptr;
  if (!message) return MAPITableOfVNFolder::GetRowColumns(row, serverItem, valueCount, values, cacheIndex);
  const HRESULT read = folder_->ReadMessageColumns(message, serverItem, Columns(), valueCount, values);
  MAPITableRowCache* cache = folder_->GetContentsRowCache();
  if (SUCCEEDED(read) && cache && *values) {
    // The slot given must be the message's own; a table index is not always a cache slot.
    const IndexArray& slots = cache->SlotList();
    int slot = cacheIndex;
    if (slot < 0 || slot >= slots.GetCount() || static_cast<ULONG>(slots.GetAt(slot)) != message->GetObjectNumber())
      slot = cache->IndexOf(message);
    if (slot >= 0) cache->SetRowProps(slot, *valueCount, *values);
  }
  message->Release();
  return read;
}

HRESULT MAPITableContentsTable::FetchRows(ULONG count, ULONG flags, LPSRowSet* rows) {
  if (SUCCEEDED(folder_->AcquireChildCache(TRUE))) {
    bool handled = false;
    const HRESULT answer = FetchCachedRows(&handled, count, flags, rows);
    folder_->ReleaseChildCache(FALSE);
    if (handled) return answer;
  }
  return MAPITableOfVNFolder::FetchRows(count, flags, rows);
}

HRESULT MAPITableContentsTable::PrepareCachedRead(MAPITableRowCache* cache) {
  if (FAILED(cache->ResizeTo(*this))) return E_FAIL;
  // A first screen read within a partial sort's ordered rows leaves the rest of it pending.
  const int rowCount = RowsAsTheyStand().GetCount();
  const int slotCount = cache->SlotList().GetCount();
  const int orderCount = cache->OrderList().GetCount();
  if (slotCount != rowCount && slotCount == orderCount) {
    if (orderCount >= rowCount) {
      // The cache no longer describes the rows: Outlook is told to read the table again.
      NotifyReload(1);
      return E_UNEXPECTED;
    }
    // Rows the remembered order does not know leave the table.
    std::unordered_set<ULONG> ordered;
    for (int i = 0; i < orderCount; ++i) ordered.insert(static_cast<ULONG>(cache->OrderList().GetAt(i)));
    for (int i = 0; i < orderCount && i < Rows().GetCount(); ++i) {
      VNMapiMessageRow* message = GetRowMessageObject(Rows().GetAt(i));
      if (!message) continue;
      const bool known = ordered.count(message->GetObjectNumber()) != 0;
      message->Release();
      if (known) continue;
      Rows().RemoveAt(i);
      SetFlags(contents_flags::kCacheOutOfStep, 0);
    }
    Rows().Compact();
    if (FAILED(cache->ResizeTo(*this))) return E_FAIL;
  }
  if (Flags() & contents_flags::kCacheOutOfStep) RowsChanged(0);
  if (cache->ColumnCount() == 0 && Columns()) {
    cache->EnsureCapacity(0, Columns());
    cache->ForgetColumns();
  }
  return S_OK;
}

HRESULT MAPITableContentsTable::ReadRowInto(VNMapiMessageRow* message, IMAPIProp* row, ULONG i, ULONG count,
                                            SRow* answer) {
  BeforeRowRead(row, i, count);
  const HRESULT read = folder_->GetMessagePropsInternal(message, Columns(), &answer->cValues, &answer->lpProps);
  AfterRowRead(row, i, count);
  return read;
}

void MAPITableContentsTable::StampRowInstanceKey(IMAPIProp* row, SRow& out) {
  SPropValue key{};
  if (!out.lpProps || GetRowInstanceKey(row, &key) != S_OK || key.Value.bin.cb != kInstanceKeySize) return;
  for (ULONG v = 0; v < out.cValues; ++v) {
    SPropValue& column = out.lpProps[v];
    if (column.ulPropTag == PR_INSTANCE_KEY && column.Value.bin.cb == kInstanceKeySize) {
      std::memcpy(column.Value.bin.lpb, key.Value.bin.lpb, kInstanceKeySize);
    } else if (column.ulPropTag == PROP_TAG(PT_ERROR, PROP_ID(PR_INSTANCE_KEY))) {
      // A message that does not keep the column gets the key the table knows it by.
      void* bytes = nullptr;
      if (FAILED(MAPIAllocateMore(kInstanceKeySize, out.lpProps, &bytes))) continue;
      std::memcpy(bytes, key.Value.bin.lpb, kInstanceKeySize);
      column.ulPropTag = PR_INSTANCE_KEY;
      column.Value.bin.cb = kInstanceKeySize;
      column.Value.bin.lpb = static_cast<LPBYTE>(bytes);
    }
  }
}

HRESULT MAPITableContentsTable::FetchCachedRows(bool* handled, ULONG count, ULONG flags, LPSRowSet* rows) {
  *handled = false;
  *rows = nullptr;
  MAPITableRowCache* cache = folder_->GetContentsRowCache();
  if (!cache || !folder_->GetChildCacheDirectory()) return E_UNEXPECTED;
  // Restricted rows are fewer than the cache's: the cache is left as it is and the rows are
  // read the plain way.
  if (IsRestricted()) return E_UNEXPECTED;
  const HRESULT prepared = PrepareCachedRead(cache);
  if (prepared == E_FAIL) return prepared;
  *handled = true;
  if (FAILED(prepared)) return prepared;
  const SPropTagArray* columns = Columns();
  const ULONG columnCount = columns ? columns->cValues : 0;
  LPSRowSet set = NewRowSet(count);
  if (!set) return E_OUTOFMEMORY;
  const int start = Position().index;
  HRESULT failure = S_OK;
  for (ULONG i = 0; i < count && SUCCEEDED(failure); ++i) {
    const int t = start + static_cast<int>(i);
    IMAPIProp* row = RowsAsTheyStand().GetAt(t);
    VNMapiMessageRow* message = row ? GetRowMessageObject(row) : nullptr;
    if (!message) continue;
    const SRowSet* cached = cache->RowSet();
    const int cachedRows = cached ? static_cast<int>(cached->cRows) : 0;
    // While a sort is pending the rows are not the cache's order: slots are found by message.
    const bool inSortOrder = RowsAsTheyStand().inSortOrder;
    int slot = inSortOrder ? t : message->GetCacheSlot();
    if (inSortOrder) message->SetCacheSlot(t);
    if (slot < 0 || slot >= cachedRows || static_cast<ULONG>(cache->SlotList().GetAt(slot)) != message->GetObjectNumber()) {
      slot = cache->IndexOf(message);
      message->SetCacheSlot(slot);
    }
    SRow& out = set->aRow[set->cRows];
    if (slot < 0 || slot >= cachedRows) {
      // A row the cache does not hold is read from its message, never left out.
      failure = ReadRowInto(message, row, i, count, &out);
    } else {
      bool readNow = false;
      if (static_cast<ULONG>(cache->ColumnCount()) == columnCount && cached->aRow[slot].cValues == 0) {
        SRow fresh{};
        failure = ReadRowInto(message, row, i, count, &fresh);
        if (SUCCEEDED(failure)) {
          if (cache->RowSet() != cached) failure = E_UNEXPECTED;  // the cache was rebuilt meanwhile
          else failure = cache->SetRowProps(slot, fresh.cValues, fresh.lpProps);
        }
        // The row just read is what the cache now holds a copy of: it goes out itself rather
        // than as a second copy (a page-through reads every row so once).
        readNow = SUCCEEDED(failure) && RowHoldsColumns(fresh, columns, columnCount);
        if (readNow) out = fresh;
        else MAPIFreeBuffer(fresh.lpProps);
      }
      if (SUCCEEDED(failure) && !readNow) {
        // Another table on the folder may have filled the slot with other columns of the
        // same number: only a row holding exactly these columns is handed out whole.
        const SRow& source = cache->RowSet()->aRow[slot];
        if (RowHoldsColumns(source, columns, columnCount)) {
          failure = ScDupPropset(static_cast<int>(source.cValues), source.lpProps, MAPIAllocateBuffer, &out.lpProps);
          if (SUCCEEDED(failure)) out.cValues = source.cValues;
        } else if (FAILED(SelectRowColumns(columns, source, out))) {
          failure = ReadRowInto(message, row, i, count, &out);
        }
      }
    }
    if (SUCCEEDED(failure)) {
      StampRowInstanceKey(row, out);
      ++set->cRows;
    }
    message->Release();
  }
  if (FAILED(failure)) {
    FreeProws(set);
    return failure;
  }
  return HandOutRows(set, flags, rows);
}

LPSRowSet MAPITableContentsTable::NewRowSet(ULONG count) {
  const ULONG size = static_cast<ULONG>(CbNewSRowSet(count));
  void* block = nullptr;
  if (FAILED(AllocateRoutine()(size, &block))) return nullptr;
  std::memset(block, 0, size);
  return static_cast<LPSRowSet>(block);
}

HRESULT MAPITableContentsTable::HandOutRows(LPSRowSet set, ULONG flags, LPSRowSet* rows) {
  if (!(flags & TBL_NOADVANCE)) {
    Position().index += static_cast<int>(set->cRows);
    Position().Remember(RowsAsTheyStand());
  }
  *rows = set;
  return S_OK;
}

HRESULT MAPITableContentsTable::GetRowCountImpl(ULONG flags, ULONG* count) {
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) {
    *count = 0;
    return applied;
  }
  if (IsRestricted()) {
    // The restricted rows are fewer than the folder holds; the folder's count stays.
    folder_->ApplyRefreshedFolderNotes(this);
    if ((Flags() & table_flags::kRowsLoaded) && (folder_->GetTableMarks() & folder_marks::kContentsChanged)) {
      folder_->ClearTableMarks(folder_marks::kContentsChanged);
      Reload();
    }
    if (!(Flags() & table_flags::kRowsLoaded)) return MAPITableOfVNFolder::GetRowCountImpl(flags, count);
    *count = static_cast<ULONG>(Rows().GetCount());
    return S_OK;
  }
  if (folder_->GetKnownItemCount() == -1) return MAPITableOfVNFolder::GetRowCountImpl(flags, count);
  folder_->ApplyRefreshedFolderNotes(this);
  if (folder_->GetKnownItemCount() == -1) {
    *count = static_cast<ULONG>(Rows().GetCount());
    return S_OK;
  }
  if ((folder_->GetTableMarks() & folder_marks::kContentsChanged)) {
    folder_->ClearTableMarks(folder_marks::kContentsChanged);
    Reload();
  }
  return AnswerKnownCount(count);
}

HRESULT MAPITableContentsTable::AnswerKnownCount(ULONG* count) {
  const LONG known = folder_->GetKnownItemCount();
  const LONG rows = Rows().GetCount();
  if (!(Flags() & table_flags::kRowsLoaded) || rows == known) {
    *count = static_cast<ULONG>(known < 0 ? rows : known);
    return S_OK;
  }
  // The loaded rows are what the table shows: the folder's count follows them, quietly.
  if (known >= 0) folder_->AdjustContentCount(rows - known, FALSE);
  else folder_->SetKnownItemCount(rows);
  *count = static_cast<ULONG>(rows);
  return S_OK;
}

HRESULT MAPITableContentsTable::UnadviseImpl(ULONG connection) {
  if (CachesLinkedToTable()) {
    holdsFolderCaches_ = false;
    folder_->ReleaseChildCache(TRUE);
    folder_->DropContentsRowCache();
  }
  return MAPITableOfVNFolder::UnadviseImpl(connection);
}

HRESULT MAPITableContentsTable::RowMatches(int index, const SRestriction& restriction, IMAPIProp** rowOut) {
  if (rowOut) *rowOut = nullptr;
  const SRestriction* r = &restriction;
  if (r->rt == RES_NOT && r->res.resNot.lpRes && r->res.resNot.lpRes->rt == RES_PROPERTY) {
    IMAPIProp* row = index >= 0 && index < Rows().GetCount() ? Rows().GetAt(index) : nullptr;
    const HRESULT decided = row ? MatchNegatedDeliveryTime(row, r) : E_NOTIMPL;
    if (decided != E_NOTIMPL) {
      if (decided == S_OK && rowOut) {
        row->AddRef();
        *rowOut = row;
      }
      return decided;
    }
  } else if (IsNotExistDeliveryTimeRestriction(r)) {
    IMAPIProp* row = index >= 0 && index < Rows().GetCount() ? Rows().GetAt(index) : nullptr;
    VNMapiMessageRow* message = row ? GetRowMessageObject(row) : nullptr;
    if (!message) return E_UNEXPECTED;
    const FILETIME own = message->GetDeliveryTime();
    const bool hasClassTime = own.dwLowDateTime != 0 || ClassBeginsWithNote(message->GetMessageClassText());
    message->Release();
    if (hasClassTime) return S_FALSE;
    FILETIME time{};
    const bool matches = !RowDeliveryTime(row, &time) || time.dwLowDateTime == 0;
    if (matches && rowOut) {
      row->AddRef();
      *rowOut = row;
    }
    return matches ? S_OK : S_FALSE;
  } else if (IsExistNonZero85780003Restriction(r)) {
    IMAPIProp* row = index >= 0 && index < Rows().GetCount() ? Rows().GetAt(index) : nullptr;
    if (!row) return E_INVALIDARG;
    if (rowOut) {
      row->AddRef();
      *rowOut = row;
    }
    return S_OK;
  }
  return MAPITableOfVNFolder::RowMatches(index, restriction, rowOut);
}

// ---- Associated-contents table ------------------------------------------------------------

MAPITableAssocContentsTable::MAPITableAssocContentsTable(ContentsTableFolder* folder, ULONG flags)
    : MAPITableOfFolder(folder, flags), folder_(folder) {
  SetFlags(table_flags::kAssociatedContents, 0);
  SetNotificationKey(kAssocContentsTableKeyPrefix, folder->GetObjectPath());
}

HRESULT MAPITableAssocContentsTable::LoadRows() {
  if (Flags() & table_flags::kRowsLoaded) return S_OK;
  SetFlags(table_flags::kRowsLoaded, 0);
  ClearRows();
  MAPIDirectory* directory = nullptr;
  if (FAILED(folder_->OpenChildDirectory(kChildAssociatedEntryType, TRUE, &directory))) return 1;
  if (!directory) return 2;
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCapacity(); ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    IMAPIProp* message = nullptr;
    if (!entry || FAILED(folder_->OpenAssociatedMessage(entry, 1, &message)) || !message) continue;
    if (restriction_.Passes(this, message)) Rows().Add(message);
    message->Release();
  }
  directory->Release();
  return S_OK;
}

HRESULT MAPITableAssocContentsTable::SetColumnsImpl(LPSPropTagArray tags, ULONG flags) {
  MAPITableOfFolder::SetColumnsImpl(tags, flags);
  LoadRows();
  return S_OK;
}

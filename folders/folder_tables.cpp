// The tables a folder hands out: which table class it gets, the stale marks that make a
// server collection's first read load again, and the column sets the folder keeps for its
// tables.
#include <memory>
#include <new>

#include "folders/folder_object.h"
#include "storekit/tables/calendar_contents_table.h"
#include "storekit/tables/contents_tables.h"
#include "storekit/tables/hierarchy_tables.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"

namespace {

// Kinds above this one are server collections.
constexpr int kLastNonCollectionKind = kFolderKindMapped;

// The option is read on every call, so a change of mode shows with the next table made, while
// tables already handed out keep the marks they caused.
bool TableCacheInMemory() { return (CurrentOptions()->OptionWord3 & kOptions3MemoryCache) != 0; }

}  // namespace

// The content count decides whether a mark is needed: a count of 0 or more, an empty folder
// included, says the contents were loaded before and may be old. A count of -1 gets no mark, since
// no earlier load is known that could be stale.
HRESULT VNMAPIFolder::MakeContentsTable(ULONG flags, LPMAPITABLE* table) {
  MAPITableContentsTable* made = GetKind() == kFolderKindCalendar
                                     ? new (std::nothrow) MAPITableContentsCalendarTable(this, flags)
                                     : new (std::nothrow) MAPITableContentsTable(this, flags);
  if (!made) return E_OUTOFMEMORY;
  // In file mode the cache may be older than the server: the first read loads again.
  if (!TableCacheInMemory() && GetKind() > kLastNonCollectionKind && itemData_.GetContentCount() >= 0)
    AddTableMarks(folder_marks::kContentsChanged);
  {
    // The folder remembers the table without a reference of its own, so a table must be detached
    // before it is destroyed. The lock is the one TakeContentsTable and DetachContentsTable use. A
    // later contents table replaces the earlier one here.
    LibControlLock lock;
    contentsTable_ = made;
  }
  // The creation reference goes to the caller.
  *table = made;
  return S_OK;
}

// Unlike the contents table, this one is not remembered by the folder and sets no stale mark.
HRESULT VNMAPIFolder::MakeAssociatedContentsTable(ULONG flags, LPMAPITABLE* table) {
  MAPITableAssocContentsTable* made = new (std::nothrow) MAPITableAssocContentsTable(this, flags);
  if (!made) return E_OUTOFMEMORY;
  *table = made;
  return S_OK;
}

HRESULT VNMAPIFolder::MakeHierarchyTable(ULONG flags, LPMAPITABLE* table) {
  MAPITableHierarchyTable* made = GetKind() == kFolderKindIpmSubtree
                                      ? new (std::nothrow) MAPITableHierarchyIPMTopTable(this, flags)
                                      : new (std::nothrow) MAPITableHierarchyTable(this, flags);
  if (!made) return E_OUTOFMEMORY;
  // The same rule as for contents, judged by the subfolder count: 0 or more sets the mark, a
  // negative count does not.
  if (!TableCacheInMemory() && GetKind() > kLastNonCollectionKind && itemData_.GetSubfolderCount() >= 0)
    AddTableMarks(folder_marks::kSubfoldersChanged);
  *table = made;
  return S_OK;
}

MAPITable* VNMAPIFolder::TakeContentsTable() {
  LibControlLock lock;
  // The reference is added under the lock, so the table cannot be detached between the read and
  // the AddRef. The caller releases it; null means there is no contents table.
  if (contentsTable_) contentsTable_->AddRef();
  return contentsTable_;
}

void VNMAPIFolder::DetachContentsTable(MAPITable* table) {
  LibControlLock lock;
  // The comparison keeps a newer table in place when an older one detaches late.
  if (contentsTable_ == table) contentsTable_ = nullptr;
}

// The old set is dropped first, so null columns clear it and a failure leaves none. A null table,
// or one that is not a hierarchy table, uses the contents set.
HRESULT VNMAPIFolder::SetTableColumns(const SPropTagArray* columns, MAPITable* table) {
  std::unique_ptr<MAPIPropTagList>& kept = table && table->IsHierarchyTable() ? hierarchyColumns_ : contentsColumns_;
  kept.reset();
  if (!columns) return S_OK;
  kept.reset(new (std::nothrow) MAPIPropTagList(columns));
  // A list shorter than its source did not get all its tags, and is reported as lack of memory
  // instead of being kept in part.
  if (kept && kept->Count() != columns->cValues) kept.reset();
  return kept ? S_OK : E_OUTOFMEMORY;
}

HRESULT VNMAPIFolder::GetTableColumns(LPSPropTagArray* columns, MAPITable* table) {
  if (!columns) return E_POINTER;
  *columns = nullptr;
  const std::unique_ptr<MAPIPropTagList>& kept =
      table && table->IsHierarchyTable() ? hierarchyColumns_ : contentsColumns_;
  if (!kept || !kept->Tags()) return E_FAIL;
  const ULONG count = kept->Count();
  void* block = nullptr;
  // The size covers the count field and the tags: 3 tags take 4 + 3 * 4 = 16 bytes. The caller
  // gets its own copy, to be freed with MAPIFreeBuffer, so a later SetTableColumns does not affect
  // it.
  if (FAILED(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(count)), &block)) || !block)
    return E_OUTOFMEMORY;
  auto* copy = static_cast<LPSPropTagArray>(block);
  copy->cValues = count;
  for (ULONG i = 0; i < count; ++i) copy->aulPropTag[i] = kept->TagAt(i);
  *columns = copy;
  return S_OK;
}

// The null table selects the contents set.
HRESULT VNMAPIFolder::GetContentsColumns(LPSPropTagArray* columns) { return GetTableColumns(columns, nullptr); }

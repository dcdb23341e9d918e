/*
 * Lets successive contents tables of one folder share an open message directory and a set of
 * cached rows, both kept only while MemoryCacheModeFor says so. Acquire opens the directory
 * through the owning folder and counts holds; FindEntry and SyncContentsRowCache work only while
 * one is held. The sync sizes the rows by the directory's entries or, before an addition, by the
 * table's own rows. Rows being dropped pass through ParkedRows to the process-wide table cache if
 * they are a calendar's.
 */
#include "folders/folder_child_cache.h"

#include <cstdlib>

#include "folders/load/folder_load_support.h"
#include "folders/folder_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/tables/table_engine.h"
#include "storekit/tables/table_row_cache.h"
#include "storekit/tables/folder_table_cache.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"

namespace {

constexpr int kLastLocalFolderKind = 12;  // kinds above are server folders

// A row cache without a row set counts as zero rows, the same as no cache at all.
int CachedRows(const MAPITableRowCache* rows) { return rows && rows->RowSet() ? static_cast<int>(rows->RowSet()->cRows) : 0; }

bool MemoryCacheModeFor(VNMAPIFolder* folder) {
  return (CurrentOptions()->OptionWord3 & kOptions3MemoryCache) && folder->GetKind() > kLastLocalFolderKind;
}

// The folder's row cache as the process-wide folder table cache parks it.
class ParkedRows final : public FolderWithRowCache {
 public:
  // Refers to the holder's own pointer, so it must not outlive the Drop call that builds it.
  ParkedRows(VNMAPIFolder& folder, MAPITableRowCache*& rows) : folder_(folder), rows_(rows) {}
  VNMAPICommon& FolderObject() override { return folder_; }
  MAPITableRowCache* GetContentsRowCache() override { return rows_; }
  HRESULT ResetContentsRowCache() override { return E_NOTIMPL; }

 private:
  VNMAPIFolder& folder_;
  MAPITableRowCache*& rows_;
};

}  // namespace

// ---- VNMAPIFolderChildCache -------------------------------------------------------------

bool VNMAPIFolderChildCache::IsActive() const { return MemoryCacheModeFor(owner_); }

// Both 0 and 1 are successes that took a hold, so each needs its own Release. Two calls leave
// holds_ at 2, and the first Release only brings it to 1. A directory already held is shared
// whatever create says.
HRESULT VNMAPIFolderChildCache::Acquire(BOOL create) {
  if (!IsActive()) return E_NOTIMPL;
  if (directory_) {
    ++holds_;
    return 1;
  }
  MAPIDirectory* opened = nullptr;
  const HRESULT hr = owner_->OpenChildDirectory(kObjectType, create, &opened);
  if (FAILED(hr)) return hr;
  if (!opened) return MAPI_E_NOT_FOUND;
  directory_ = opened;
  holds_ = 1;
  return S_OK;
}

void VNMAPIFolderChildCache::Release(BOOL force) {
  if (!directory_) return;
  if (!force && --holds_ > 0) return;
  directory_->Save(0);  // answers 1 itself when nothing changed
  holds_ = 0;
  // The member is cleared before the reference goes, so nothing run by that Release can find the
  // directory here.
  MAPIDirectory* held = directory_;
  directory_ = nullptr;
  held->Release();
}

void VNMAPIFolderChildCache::ReleaseAndSave() {
  // With two holds the Release below would only count down, so the save is made here; with one,
  // Release saves by itself.
  if (directory_ && holds_ > 1) directory_->Save(0);
  Release(FALSE);
}

HRESULT VNMAPIFolderChildCache::Set(MAPIDirectory* directory) {
  if (!IsActive()) return 0;
  Release(TRUE);
  if (directory) {
    directory->AddRef();
    directory_ = directory;
    holds_ = 1;
  }
  return 1;
}

// Nothing is saved here, and a Release still owed by an earlier holder becomes a no-op.
MAPIDirectory* VNMAPIFolderChildCache::Take() {
  MAPIDirectory* held = directory_;
  directory_ = nullptr;
  holds_ = 0;
  return held;
}

HRESULT VNMAPIFolderChildCache::FindEntry(ULONG objectNumber, MAPIEntry** entry) {
  if (!entry) return E_POINTER;
  *entry = nullptr;
  if (!directory_) return E_NOTIMPL;
  MAPIEntryList& entries = directory_->Entries();
  for (int i = 0; i < entries.GetCount(); ++i) {
    MAPIEntry* candidate = entries.GetAt(i);
    if (candidate && candidate->GetNumber() == objectNumber) {
      candidate->AddRef();
      *entry = candidate;
      return S_OK;
    }
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT VNMAPIFolderChildCache::FindEntryByName(const char* name, MAPIEntry** entry) {
  if (!entry) return E_POINTER;
  *entry = nullptr;
  // Without the digit test strtoul would accept blanks and signs, and turn a name without a number
  // into object 0.
  if (!name || *name < '0' || *name > '9') return MAPI_E_NOT_FOUND;
  // An entry's name is its object number and the extension of its type (always messages here).
  return FindEntry(static_cast<ULONG>(std::strtoul(name, nullptr, 10)), entry);
}

void VNMAPIFolderChildCache::UnlinkEntries(MAPIDirectory* directory) {
  if (!directory) return;
  LibControlLock lock;
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCount(); ++i)
    if (MAPIEntry* entry = entries.GetAt(i)) entry->SetLinks(nullptr, nullptr);
}

// ---- The contents row cache -------------------------------------------------------------

FolderRowCacheHolder::~FolderRowCacheHolder() { Drop(); }

void FolderRowCacheHolder::Reset(MAPITableRowCache* rows) {
  Drop();
  rows_ = rows;
}

HRESULT FolderRowCacheHolder::Drop() {
  if (!rows_) return 1;
  // Parking comes before the delete because ParkedRows reads the live rows.
  if (owner_->Descriptor().GetTypeCode() == kServerClassCalendar && CachedRows(rows_) > 0) {
    ParkedRows parked(*owner_, rows_);
    SaveFolderRows(parked);
  }
  delete rows_;
  rows_ = nullptr;
  return S_OK;
}

// The old rows go first, so a failure leaves the folder with none.
HRESULT VNMAPIFolder::ResetContentsRowCache() {
  rowCache_.Drop();
  if (!MemoryCacheModeFor(this)) return E_NOTIMPL;
  auto* rows = new (std::nothrow) MAPITableRowCache();
  if (!rows) return E_OUTOFMEMORY;
  rowCache_.Reset(rows);
  return S_OK;
}

HRESULT VNMAPIFolder::DropContentsRowCache() {
  // The texts learnt for the rows go with them: the next rows learn the names anew.
  ForgetDocumentRowTexts();
  return rowCache_.Drop();
}

HRESULT VNMAPIFolder::SyncContentsRowCache(MAPITable* table, int adding) {
  if (!table) return E_POINTER;
  if (!childCache_.Held()) return E_POINTER;
  if (adding) {
    // The rows the table holds now: asking the table for its count would load it and apply
    // the folder's refresh notes in the middle of the change.
    const ULONG tableRows = static_cast<ULONG>(table->Rows().GetCount());
    MAPITableRowCache* rows = rowCache_.Get();
    // With 40 table rows, 40 cached rows are kept and room is made for 41; 39 cached rows are out
    // of step and dropped, and the call then ends in E_FAIL.
    if (rows && (CachedRows(rows) == 0 || static_cast<ULONG>(CachedRows(rows)) != tableRows)) rowCache_.Drop();
    rows = rowCache_.Get();
    if (!rows) return E_FAIL;
    return rows->EnsureCapacity(static_cast<int>(tableRows) + 1, table->Columns());
  }
  const int wanted = childCache_.Held()->Entries().GetCount();
  // Only the counts are compared; when equal, the rows stay as they are and 1 says nothing was
  // rebuilt.
  if (rowCache_.Get() && CachedRows(rowCache_.Get()) == wanted) return 1;
  const HRESULT hr = ResetContentsRowCache();
  if (FAILED(hr)) return hr;
  return rowCache_.Get()->AllocateFor(static_cast<ULONG>(wanted), table->Columns());
}

void VNMAPIFolder::ClearContentsRowCache() {
  if (MAPITableRowCache* rows = rowCache_.Get()) rows->ForgetColumns();
}

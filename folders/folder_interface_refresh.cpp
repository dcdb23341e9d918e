// IVNMapiFolder::Refresh: the folder's cached children are dropped so that the next read of
// its tables loads them from the server again. Contents drop the cached messages of a
// server folder (associated messages stay); the hierarchy drops the cached subfolders
// recursively, keeping the store's special folders in the IPM subtree.
#include <string>

#include "folders/folder_changes.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "folders/load/failed_folder_loads.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/cache/store_cache_root.h"
#include "messages/attachments/attachment_temp_files.h"
#include "storekit/tables/folder_table_cache.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "server/descriptor_store.h"
#include "server/entry_ids.h"

namespace {

const SizedSPropTagArray(3, kContentCountTags) = {3, {PR_CONTENT_COUNT, PR_CONTENT_UNREAD, PR_ASSOC_CONTENT_COUNT}};
const SizedSPropTagArray(2, kSubfolderTags) = {2, {PR_SUBFOLDERS, kPropSubfolderCount}};
const SizedSPropTagArray(2, kParentViewTags) = {2, {PR_SUBFOLDERS, PR_DISPLAY_NAME_W}};

LPSPropTagArray TagsOf(const void* sized) { return reinterpret_cast<LPSPropTagArray>(const_cast<void*>(sized)); }

// The folder as the process's folder table cache keys parked rows: by its identity alone.
class FolderRowsKey final : public FolderWithRowCache {
 public:
  explicit FolderRowsKey(VNMAPIFolder& folder) : folder_(folder) {}
  VNMAPICommon& FolderObject() override { return folder_; }
  MAPITableRowCache* GetContentsRowCache() override { return nullptr; }
  HRESULT ResetContentsRowCache() override { return E_NOTIMPL; }

 private:
  VNMAPIFolder& folder_;
};

}  // namespace

HRESULT VNMAPIFolder::DeleteCachedProps(LPSPropTagArray tags) {
  return WithCached(FALSE, false, [tags](MAPIObject* cached) {
    const HRESULT hr = cached->DeleteProps(tags, nullptr);
    return FAILED(hr) ? hr : cached->SaveChanges(KEEP_OPEN_READWRITE);
  });
}

HRESULT VNMAPIFolder::DeleteChildEntries(MAPIDirectory& directory, const std::function<HRESULT(MAPIEntry&)>& before) {
  MAPICacheStore* cache = GetStore();
  StoreCacheRoot* root = cache ? cache->GetCacheRoot() : nullptr;
  if (!root) return E_UNEXPECTED;
  HRESULT result = S_OK;
  MAPIEntryList& entries = directory.Entries();
  for (int i = 0; i < entries.GetCapacity(); ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    if (!entry) continue;
    HRESULT hr = before ? before(*entry) : S_OK;
    if (hr == S_FALSE) continue;  // kept
    if (FAILED(hr)) return hr;
    BYTE* entryId = nullptr;
    hr = NewChildEntryId(entry->GetName(), &entryId);
    if (SUCCEEDED(hr)) {
      hr = root->DeleteObject(entryId, 0, nullptr);
      MAPIFreeBuffer(entryId);
    }
    if (SUCCEEDED(hr) || hr == STG_E_FILENOTFOUND) {
      directory.RemoveEntryObject(entry, 0);
      hr = S_OK;
    }
    result = hr;
    if (FAILED(hr) && before) return hr;  // the hierarchy walk ends at its first failure
  }
  entries.Compact();
  return result;
}

HRESULT VNMAPIFolder::DropCachedMessages() {
  // Only server folders keep messages the server gives again.
  if (GetKind() < kFolderKindMapped) return kRefreshNothingDropped;
  MAPIDirectory* directory = nullptr;
  HRESULT hr = OpenChildDirectory(MAPI_MESSAGE, TRUE, &directory);
  if (FAILED(hr) || !directory) return FAILED(hr) ? hr : S_OK;
  hr = DeleteChildEntries(*directory, nullptr);
  const HRESULT saved = directory->Save(0);
  directory->Release();
  return FAILED(hr) ? hr : saved;
}

HRESULT VNMAPIFolder::DropCachedSubfolders() {
  MAPIDirectory* directory = nullptr;
  HRESULT hr = OpenChildDirectory(MAPI_FOLDER, TRUE, &directory);
  if (FAILED(hr) || !directory) return FAILED(hr) ? hr : S_OK;
  VNDescriptorStore* store = GetDescriptorStore();
  const bool ipmSubtree = GetKind() == kFolderKindIpmSubtree;
  hr = DeleteChildEntries(*directory, [&](MAPIEntry& entry) -> HRESULT {
    BYTE* entryId = nullptr;
    HRESULT step = NewChildEntryId(entry.GetName(), &entryId);
    if (FAILED(step)) return step;
    ULONG tag = 0;
    // The store's own folders in the IPM subtree (inbox, views...) are no server children.
    const bool special = ipmSubtree && store && SUCCEEDED(store->FindSpecialFolderByEntryId(entryId, &tag));
    VNMAPIFolder* child = nullptr;
    step = special ? S_FALSE : OpenChildFolderFromEntry(entryId, &child);
    MAPIFreeBuffer(entryId);
    if (special) return S_FALSE;
    if (step == MAPI_E_NOT_FOUND) return S_OK;
    if (FAILED(step)) return step;
    step = child->DropCachedSubfolders();
    static_cast<IVNMapiFolder*>(child)->Release();
    return FAILED(step) ? step : S_OK;
  });
  const HRESULT saved = directory->Save(0);
  directory->Release();
  return FAILED(hr) ? hr : saved;
}

HRESULT VNMAPIFolder::RefreshBody(ULONG flags) {
  MAPICacheStore* cache = GetStore();
  StoreCacheRoot* root = cache ? cache->GetCacheRoot() : nullptr;
  HRESULT result = S_OK;
  if (flags & kRefreshContents) {
    LoadGlobalOptions();
    DeleteCachedProps(TagsOf(&kContentCountTags));
    {
      LibControlLock lock;
      DropContentsRowCache();
    }
    LibControlLock lock;
    result = DropCachedMessages();
    if (result == S_OK && root) result = root->Commit();
  }
  bool tellParent = false;
  if (flags & kRefreshHierarchy) {
    tellParent = parent_ && (itemData_.GetHasSubfolders() == 0 || itemData_.GetSubfolderCount() == -1);
    DeleteCachedProps(TagsOf(&kSubfolderTags));
    LibControlLock lock;
    // The hierarchy's result is not the caller's: what it could not drop loads again anyway.
    if (SUCCEEDED(DropCachedSubfolders()) && root) root->Commit();
  }
  if (flags & kRefreshContents) {
    DeleteAllAttachmentTempFiles();
    tableNotices_->NoteRefreshed(*this, kRefreshedContents);
    {
      LibControlLock lock;
      FolderRowsKey key(*this);
      RemoveFolderRows(key);
    }
    FailedFolderLoadList::Process().Remove(this);
  }
  if (flags & kRefreshHierarchy) {
    tableNotices_->NoteRefreshed(*this, kRefreshedHierarchy);
    if (tellParent) {
      if (store_) store_->NotifyObjectEvent(this, TagsOf(&kParentViewTags), fnevObjectModified);
      tableNotices_->ReloadTables(*parent_, kRefreshedHierarchy);
    }
  }
  return result;
}

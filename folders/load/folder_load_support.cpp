/*
 * Holds the helpers a folder load calls around its main work: reading server facts and strings,
 * passing notices to the store, visiting other open copies of a folder, recounting cached
 * children, trimming a server collection, and matching server objects to directory entries. The
 * notice helpers do nothing when the folder has no store or the store lacks the needed face.
 * Matching rests on the object id and class code in an item record: one function reads and
 * length-checks them, and the search and both key functions go through it.
 */
#include "folders/load/folder_load_support.h"

#include <cstring>

#include "folders/load/folder_load_children.h"
#include "folders/load/folder_load_store.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/tables/table_engine.h"
#include "storekit/tables/table_row_cache.h"
#include "store/open_object_list.h"
#include "server/entry_ids.h"
#include "server/item_prop_record_format.h"
#include "server/progress_ui.h"
#include "support/core_link.h"
#include "support/system_strings.h"
#include "support/wide_strings.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/progress_window.h"
#include "vnclient/server.h"

std::u16string LoadResourceFormat(UINT id) {
  WString text;
  if (!text.LoadString(VnsupGetResourceModule(), id)) return {};
  return text.GetTextOrEmpty();
}

// A failed GetServerObject, a null server object and a null name all come back as the empty
// string, so a caller cannot tell them apart.
std::u16string ServerNameOf(VNMAPIFolder* folder) {
  IServerObject* server = nullptr;
  if (FAILED(folder->GetServerObject(&server)) || !server) return {};
  BString name;
  server->GetName(name.Receive());
  server->Release();
  return name.GetText() ? std::u16string(name.GetText()) : std::u16string();
}

HRESULT ServerVersionOf(VNMAPIFolder* folder, ULONG* version) {
  *version = 0;
  IServerObject* server = nullptr;
  HRESULT hr = folder->GetServerObject(&server);
  // Success with a null object becomes E_FAIL, so no caller takes the 0 in *version for an answer
  // of the server.
  if (FAILED(hr) || !server) return FAILED(hr) ? hr : E_FAIL;
  hr = server->GetVersion(version);
  server->Release();
  return hr;
}

// A run-time cast to a face the store may not implement. A null store gives null too, so callers
// need one check for both cases.
VNFolderLoadStore* LoadStoreOf(VNFolderStore* store) { return dynamic_cast<VNFolderLoadStore*>(store); }

void SendLoadNotice(VNMAPIFolder* folder, UINT id, const WCHAR* text) {
  if (VNFolderStore* store = folder->GetFolderStore()) store->SendStatusNotice(id, text);
}

void SendLoadNoticeNumber(VNMAPIFolder* folder, UINT id, int number) {
  if (MAPICacheStore* store = folder->GetStore()) store->NotifyStatus(id, number);
}

void SendLoadNoticeText(VNMAPIFolder* folder, const WCHAR* text) {
  if (VNFolderLoadStore* store = LoadStoreOf(folder->GetFolderStore())) store->SendLoadNoticeText(text);
}

IUnknown* ProgressWindowObject(VNClientProgressUI* progress) { return progress ? progress->GetWindowObject() : nullptr; }

// Walks the open-object list with a cursor that FindByEntryId moves on; 0 starts the walk, and 0
// after a find ends it. The visitor gets a borrowed pointer, released right after it returns, so
// it must AddRef a folder it keeps.
void ForEachTwinFolder(VNMAPIFolder* folder, const std::function<void(VNMAPIFolder*)>& visit) {
  OpenObjectList* open = folder->GetFolderStore() ? folder->GetFolderStore()->GetOpenFolders() : nullptr;
  if (!open) return;
  ULONG_PTR resume = 0;
  for (;;) {
    VNMAPICommon* found = nullptr;
    if (open->FindByEntryId(folder->Descriptor().EntryId(), kEntryIdBytes, &found, &resume) != S_OK || !found)
      break;
    auto* twin = dynamic_cast<VNMAPIFolder*>(found);
    // The cast gives null for an object that is not a folder; it is passed over, yet its reference
    // is still released below.
    if (twin && twin != folder) visit(twin);
    found->Release();
    if (resume == 0) break;
  }
}

// Notes the counts before the recount and compares them afterwards, so it relies on the Recount
// calls updating ItemData. A directory reference passed in empty is filled here and stays with the
// caller. With kRefreshNoCounts the recount still runs, but nothing is written or tagged.
HRESULT RecountFromCache(VNMAPIFolder* folder, ULONG selector, DirectoryRef& folders, DirectoryRef& messages,
                         MAPIPropTagList& tags) {
  FolderItemData& data = folder->ItemData();
  const ULONG hadSubfolders = data.GetHasSubfolders();
  const LONG subfolders = data.GetSubfolderCount();
  const LONG contents = data.GetContentCount();
  const LONG unread = data.GetUnreadCount();
  const int prune = (selector & kRefreshPruneMissing) != 0;
  HRESULT hr = S_OK;
  if (selector & kRefreshSubfolders) {
    if (!folders) folder->OpenChildDirectory(MAPI_FOLDER, TRUE, folders.out());
    hr = folder->RecountSubfolders(folders.get(), prune);
  }
  if (SUCCEEDED(hr) && (selector & kRefreshContents)) {
    if (!messages) folder->OpenChildDirectory(kChildMessages, TRUE, messages.out());
    hr = folder->RecountMessages(messages.get(), prune);
  }
  if (FAILED(hr) || (selector & kRefreshNoCounts)) return hr;
  // Four slots suffice for the four properties tested below. If messages go from 10 to 12 with 3
  // still unread and subfolders are unchanged, count ends at 1 and one property is saved.
  SPropValue values[4] = {};
  ULONG count = 0;
  if (selector & kRefreshContents) {
    if (data.GetContentCount() != contents) {
      values[count].ulPropTag = PR_CONTENT_COUNT;
      values[count++].Value.l = data.GetContentCount();
      tags.Append(PR_CONTENT_COUNT);
    }
    if (data.GetUnreadCount() != unread) {
      values[count].ulPropTag = PR_CONTENT_UNREAD;
      values[count++].Value.l = data.GetUnreadCount();
      tags.Append(PR_CONTENT_UNREAD);
    }
  }
  if (selector & kRefreshSubfolders) {
    if (data.GetSubfolderCount() != subfolders) {
      values[count].ulPropTag = kPropSubfolderCount;
      values[count++].Value.l = data.GetSubfolderCount();
    }
    if (data.GetHasSubfolders() != hadSubfolders) {
      values[count].ulPropTag = PR_SUBFOLDERS;
      values[count++].Value.b = static_cast<unsigned short>(data.GetHasSubfolders());
      tags.Append(PR_SUBFOLDERS);
    }
  }
  // Without a change there is no save at all.
  return count ? folder->SetPropsAndSave(count, values) : S_OK;
}

void SizeRowCacheFor(VNMAPIFolder* folder, IItemCollection* children, MAPITable* table) {
  MAPITableRowCache* rows = folder->ContentsRowCache();
  LONG count = 0;
  // A negative count is refused before the cast, where -1 would become 4294967295 rows.
  if (!rows || !children || FAILED(children->GetCount(&count)) || count < 0) return;
  rows->AllocateFor(static_cast<ULONG>(count), table ? table->Columns() : nullptr);
}

namespace {

// A server object's key: its class code above its 32-bit object id.
constexpr int kServerObjectKeyClassShift = 32;

// 0 stands for a null item or a failed call. It is neither container code, so KeepContainersOnly
// drops such a child.
LONG ItemClassCode(IItemObj* item) {
  LONG code = 0;
  return item && SUCCEEDED(item->GetClassCode(&code)) ? code : 0;
}

bool IsContainerClassCode(LONG code) { return code == kServerClassCollection || code == kServerClassWorkspace; }

}  // namespace

// Drops every child that is neither a collection nor a workspace.
void KeepContainersOnly(IItemCollection* children) {
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  // Unwanted children are gathered first and removed after the walk, so Remove never runs while
  // Next is stepping through the collection. Each keeps the reference Next gave until it has been
  // removed.
  std::vector<IItemObj*> dropped;
  children->Reset(&atEnd);
  for (;;) {
    IItemObj* child = nullptr;
    if (FAILED(children->Next(&atEnd, &child)) || !child) break;
    if (!IsContainerClassCode(ItemClassCode(child))) dropped.push_back(child);
    else child->Release();
  }
  for (IItemObj* child : dropped) {
    children->Remove(child);
    child->Release();
  }
  // Rewinds, so the next reader starts at the first child left.
  children->Reset(&atEnd);
}


HRESULT FindDirectoryEntryOfItem(MAPIDirectory* directory, IItemObj* item, MAPIEntry** entry) {
  if (!directory || !item || !entry) return E_POINTER;
  *entry = nullptr;
  ULONG objectId = 0;
  LONG classCode = 0;
  // Id 0 names no object, so it is refused before the scan could match it with a record holding 0.
  if (FAILED(item->GetObjectId(&objectId)) || objectId == 0) return MAPI_E_NOT_FOUND;
  item->GetClassCode(&classCode);
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCount(); ++i) {
    MAPIEntry* candidate = entries.GetAt(i);
    ULONG storedId = 0;
    USHORT storedClass = 0;
    if (!candidate || !ItemRecordServerObject(candidate->GetItemRecord(), &storedId, &storedClass)) continue;
    // The record keeps 16 bits of class code, so the item's LONG is cut to the same width before
    // comparing.
    if (storedId == objectId && storedClass == static_cast<USHORT>(classCode)) {
      candidate->AddRef();
      *entry = candidate;
      return S_OK;
    }
  }
  return MAPI_E_NOT_FOUND;
}

bool ItemRecordServerObject(const BYTE* record, ULONG* objectId, USHORT* classCode) {
  if (!record) return false;
  ULONG length = 0;
  // The size field is read before any check, so a non-null record must reach at least past it.
  // memcpy copes with a record at any alignment.
  std::memcpy(&length, record + item_record::kTotalSizeOffset, sizeof length);
  if (length < item_record::kObjectIdOffset + sizeof(ULONG)) return false;
  std::memcpy(objectId, record + item_record::kObjectIdOffset, sizeof *objectId);
  std::memcpy(classCode, record + item_record::kClassCodeOffset, sizeof *classCode);
  return true;
}

uint64_t EntryServerObjectKey(const MAPIEntry& entry) {
  const BYTE* record = entry.ItemRecordBytes();
  const ULONG length = entry.GetRecord().itemRecordLength;
  // The object id is the last of the fields the key reads.
  constexpr size_t kKeyEnd = item_record::kObjectIdOffset + sizeof(ULONG);
  static_assert(item_record::kTotalSizeOffset + sizeof(ULONG) <= kKeyEnd &&
                item_record::kClassCodeOffset + sizeof(USHORT) <= kKeyEnd);
  // The entry's stored length is checked before the record's own size field is read;
  // ItemRecordServerObject then checks that field as well.
  if (!record || length < kKeyEnd) return 0;
  return ItemRecordServerObjectKey(record);
}

uint64_t ItemRecordServerObjectKey(const BYTE* record) {
  ULONG objectId = 0;
  USHORT classCode = 0;
  if (!ItemRecordServerObject(record, &objectId, &classCode) || objectId == 0) return 0;
  // Class 2 with object 0x1234 gives 0x0000000200001234. The widening must come before the shift,
  // since a 32-bit value cannot be shifted by 32. Id 0 was turned away above, so a key of 0 never
  // stands for an object.
  return (static_cast<uint64_t>(classCode) << kServerObjectKeyClassShift) | objectId;
}

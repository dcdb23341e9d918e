// Writing fetched children into the cache: every child becomes a child folder or a message
// whose cache entry is marked seen; entries left unmarked vanished from the server and are
// removed, unless the walk was cut short (a cancel or a failure), in which case nothing is
// removed and no counts are written, since an unreached child is not a vanished one.
#include <algorithm>
#include <new>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "folders/load/folder_load_children.h"
#include "folders/load/folder_load_store.h"
#include "folders/load/folder_load_support.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "folders/load/folder_sync_marker.h"
#include "folders/load/folder_sync_reply_entries.h"
#include "folders/load/folder_sync_takeover.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/cache/store_cache_root.h"
#include "messages/message_object.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "server/message_classes.h"
#include "server/object_handles.h"
#include "server/reply_objects.h"
#include "server/progress_ui.h"
#include "support/wide_strings.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/progress_window.h"

namespace {

constexpr int kKindLastLocal = 12;
constexpr LONG kServerClassDocument = 3;
constexpr LONG kServerClassUrl = 7;
constexpr LONG kServerClassBulletin = 8;
constexpr LONG kServerClassSavedQuery = 9;
constexpr LONG kServerClassEvent = 10;
constexpr LONG kServerClassMailMessage = 19;
constexpr LONG kSyncProgressStart = 50;
constexpr LONG kSyncProgressEnd = 100;
constexpr ULONG kStatusBitsFolderQuery = 0xC0000040;
constexpr ULONG kStatusNotFolderLike = 0x40;
constexpr const WCHAR* kFolderConversionFailed = u"VN_TO_MAPI_FOLDER_CONV_FAIL";
constexpr const WCHAR* kObjectConversionFailed = u"VN_TO_MAPI_OBJECT_CONV_FAIL";
constexpr LONGLONG kFileTimeUnixEpoch = 116444736000000000LL;
constexpr LONGLONG kSyncAgeTicksPerSecond = 10000000LL;

// Collections are folder-like unless their status bits say otherwise.
bool IsFolderLike(IItemObj* item) {
  LONG code = 0;
  if (!item || FAILED(item->GetClassCode(&code))) return false;
  switch (code) {
    case kServerClassCalendar:
    case kServerClassBoard:
    case kServerClassWorkspace:
    case kServerClassWiki:
    case kServerClassWeblog: return true;
    case kServerClassCollection: {
      VARIANT request;
      VariantInit(&request);
      V_VT(&request) = VT_I4;
      request.lVal = static_cast<LONG>(kStatusBitsFolderQuery);
      ULONG bits = 0;
      if (FAILED(item->GetStatusBits(request, &bits))) return true;
      return !(bits & kStatusNotFolderLike);
    }
    default: return false;
  }
}

// Of the custom classes only weblog entries become messages. Once the client knows the
// server's custom classes an entry answers the class's own code; before that it answers the
// custom-object code, which CreateMessageForItem sorts out by the base code.
bool IsMessageClass(IItemObj* item) {
  LONG code = 0;
  if (!item || FAILED(item->GetClassCode(&code))) return false;
  return code == kServerClassDocument || code == kServerClassUrl || code == kServerClassBulletin ||
         code == kServerClassEvent || code == kServerClassMailMessage || code == kServerClassCustomObject ||
         IsWeblogEntryTypeCode(code, GetWeblogEntryTypeCode());
}

// Seconds since 1970 now, in the system's clock.
LONGLONG NowSeconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const LONGLONG ticks = (static_cast<LONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - kFileTimeUnixEpoch) / kSyncAgeTicksPerSecond;
}

LONGLONG OleDateSeconds(DATE date) {
  SYSTEMTIME system{};
  FILETIME file{};
  if (!VariantTimeToSystemTime(date, &system) || !SystemTimeToFileTime(&system, &file)) return 0;
  const LONGLONG ticks = (static_cast<LONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  return static_cast<LONGLONG>(static_cast<ULONG>((ticks - kFileTimeUnixEpoch) / kSyncAgeTicksPerSecond));
}

// The item was modified (else created) longer ago than `seconds`; an item without dates is not.
bool IsOlderThan(IItemObj* item, LONGLONG seconds) {
  DATE date = 0;
  item->SetOptions(vnclient::kOptionsSet | vnclient::kOptionDateForm);
  HRESULT hr = item->GetModificationDate(&date);
  if (FAILED(hr) || date == 0) hr = item->GetCreationDate(&date);
  item->SetOptions(vnclient::kOptionsClear | vnclient::kOptionDateForm);
  if (FAILED(hr) || date == 0) return false;
  return NowSeconds() - OleDateSeconds(date) > seconds;
}

void ClearSeenMarks(MAPIDirectory* directory) {
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCount(); ++i)
    if (MAPIEntry* entry = entries.GetAt(i)) entry->SetLoadMark(kEntryUnseen);
}

// Whether the entry keeps the item's record as the server gives it now.
bool EntryRecordMatches(MAPIEntry* entry, IItemObj* item) {
  VARIANT record;
  VariantInit(&record);
  if (FAILED(item->GetPropRecord(&record)) || V_VT(&record) != (VT_UI1 | VT_BYREF) || !record.pbVal) return false;
  return entry->GetItemRecord() && entry->CompareItemRecord(record.pbVal) == 0;
}

// The classes a reply's object is a folder of.
bool IsReplyFolderClass(int code) {
  switch (code) {
    case kServerClassCollection:
    case kServerClassCalendar:
    case kServerClassBoard:
    case kServerClassSavedQuery:
    case kServerClassWorkspace:
    case kServerClassWiki:
    case kServerClassWeblog: return true;
    default: return false;
  }
}

// Marks an entry seen and gives it the item's current record when that differs.
HRESULT RefreshEntryRecord(MAPIEntry* entry, IItemObj* item) {
  entry->SetLoadMark(kEntrySeen);
  VARIANT record;
  VariantInit(&record);
  if (FAILED(item->GetPropRecord(&record)) || V_VT(&record) != (VT_UI1 | VT_BYREF) || !record.pbVal) return S_OK;
  if (entry->CompareItemRecord(record.pbVal) == 0) return S_OK;
  ULONG length = 0;
  std::memcpy(&length, record.pbVal, sizeof length);
  return entry->SetItemRecord(record.pbVal, length);
}

// Saves the open cached object of every seen entry without committing the cache root: the
// number saved.
int SaveSeenObjects(MAPIDirectory* directory) {
  int saved = 0;
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCount(); ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    if (!entry || (entry->GetLoadMark() & kEntryLoadMarkMask) != kEntrySeen) continue;
    MAPIEntryUser* linked = nullptr;
    if (entry->GetLinkedObject(&linked) != S_OK || !linked) continue;
    IMAPIProp* object = nullptr;
    if (SUCCEEDED(linked->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&object))) && object) {
      if (SUCCEEDED(object->SaveChanges(kSaveChangesDeferred))) ++saved;
      object->Release();
    }
    linked->Release();
  }
  return saved;
}

// Removes every unmarked entry with its cached object, from the last to the first: the
// number removed.
int RemoveUnseen(VNMAPIFolder* folder, MAPIDirectory* directory) {
  int removed = 0;
  StoreCacheRoot* root = folder->GetStore() ? folder->GetStore()->GetCacheRoot() : nullptr;
  MAPIEntryList& entries = directory->Entries();
  for (int i = entries.GetCount() - 1; i >= 0; --i) {
    MAPIEntry* entry = entries.GetAt(i);
    if (!entry || (entry->GetLoadMark() & kEntryLoadMarkMask) == kEntrySeen) continue;
    BYTE* entryId = nullptr;
    const bool named = SUCCEEDED(folder->NewChildEntryId(entry->GetName(), &entryId)) && entryId;
    entry->AddRef();
    directory->RemoveEntryAt(i);
    if (named && root) {
      const HRESULT deleted = root->DeleteObject(entryId, 0, nullptr);
      if (SUCCEEDED(deleted) || deleted == STG_E_FILENOTFOUND) ++removed;
    } else {
      ++removed;
    }
    entry->Release();
    MAPIFreeBuffer(entryId);
  }
  return removed;
}

bool IsProgressCancelled(VNClientProgressUI* progress) {
  IProgressWindow* window = progress ? progress->GetWindowObject() : nullptr;
  VARIANT_BOOL cancelled = VARIANT_FALSE;
  return window && SUCCEEDED(window->IsCancelled(&cancelled)) && cancelled != VARIANT_FALSE;
}

// The content count of a sync (every listed message is read: none unread), announced.
void AddContentCounts(SPropValue* values, ULONG& count, LONG loaded, MAPIPropTagList* tags) {
  values[count].ulPropTag = PR_CONTENT_COUNT;
  values[count++].Value.l = loaded;
  values[count].ulPropTag = PR_CONTENT_UNREAD;
  values[count++].Value.l = 0;
  if (tags) tags->Append(PR_CONTENT_COUNT);
}

LONG CollectionCount(IItemCollection* children) {
  LONG count = 0;
  return children && SUCCEEDED(children->GetCount(&count)) ? count : 0;
}

}  // namespace

bool VNMAPIFolder::SyncWalkState::Stepped(VNClientProgressUI* progress, LONG number) {
  if (!progress) return false;
  progress->Step(number, expected);
  if (!IsProgressCancelled(progress)) return false;
  cancelled = cutShort = true;
  return true;
}

HRESULT VNMAPIFolder::SyncChildrenFromItems(ULONG selector, IItemCollection* children, VNClientProgressUI* progress,
                                            MAPIDirectory* folderDirectory, MAPIDirectory* messageDirectory,
                                            MAPIPropTagList* tags) {
  if (!children) return E_POINTER;
  MAPITableRowCache* const rowsAtStart = rowCache_.Get();
  auto walk = [&](MAPIDirectory* folders, MAPIDirectory* messages, SyncWalkState& state) {
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    children->Reset(&atEnd);
    for (LONG number = 1;; ++number) {
      IItemObj* item = nullptr;
      if (FAILED(children->Next(&atEnd, &item)) || !item) return;
      ItemRef held(item);
      HRESULT hr = S_OK;
      if ((selector & kRefreshSubfolders) && IsFolderLike(item)) {
        hr = CreateSubfolderForItem(item, folders, nullptr);
        if (hr == S_OK) ++subfoldersLoaded_;
      } else if ((selector & kRefreshContents) && IsMessageClass(item)) {
        // A contents table that started anew meanwhile holds other rows: the walk ends.
        if (rowCache_.Get() != rowsAtStart) return state.CutShort(S_OK);
        hr = CreateMessageForItem(item, messages, rowCache_.Get());
        if (hr == S_OK) ++messagesLoaded_;
      }
      // A child that cannot be made ends the walk; a skipped one (1) does not.
      if (FAILED(hr)) return state.CutShort(hr);
      state.result = hr;
      if (state.Stepped(progress, number)) return;
    }
  };
  return SyncWalk(selector, CollectionCount(children), progress, folderDirectory, messageDirectory, tags, walk);
}

HRESULT VNMAPIFolder::SyncChildrenFromReply(ULONG selector, const std::vector<VnXmlObject>& objects,
                                            VNClientProgressUI* progress, MAPIDirectory* folderDirectory,
                                            MAPIDirectory* messageDirectory, MAPIPropTagList* tags) {
  auto walk = [&](MAPIDirectory*, MAPIDirectory* messages, SyncWalkState& state) {
    // In the memory cache mode the records go straight into the entries (no message is made).
    std::optional<ReplyEntryWriter> entries;
    if ((selector & kRefreshContents) && messages && SyncWritesReplyEntries()) entries.emplace(*this, *messages, objects.size());
    // Otherwise (the file mode) entries already made for the listed objects are kept where
    // they still hold the listed record.
    std::optional<ReplyEntryTakeover> existing;
    if (!entries) existing.emplace(messages);
    const int32_t parentId = static_cast<int32_t>(descriptor_.GetObjectId());
    LONG number = 0;
    for (const VnXmlObject& object : objects) {
      ++number;
      HRESULT hr = S_OK;
      if (IsReplyFolderClass(object.ClassCode())) {
        // Folders are never made from a reply: the item way lists them.
        if (selector & kRefreshSubfolders) hr = RecordClientError(E_NOTIMPL, kFolderConversionFailed);
      } else if (selector & kRefreshContents) {
        if (entries) {
          hr = entries->Write(object);
          if (FAILED(hr)) hr = RecordClientError(hr, kObjectConversionFailed);
        } else if (!existing->TakeOver(object, parentId, childCache_.IsActive())) {
          hr = CreateMessageFromReply(const_cast<VnXmlObject*>(&object), messages, rowCache_.Get());
        }
        if (hr == S_OK) ++messagesLoaded_;
      }
      // A reply object that cannot be converted is left out; the others are listed.
      state.result = hr;
      if (state.Stepped(progress, number)) return;
    }
  };
  return SyncWalk(selector, static_cast<LONG>(objects.size()), progress, folderDirectory, messageDirectory, tags, walk);
}

HRESULT VNMAPIFolder::SyncWalk(ULONG selector, LONG expected, VNClientProgressUI* progress,
                               MAPIDirectory* folderDirectory, MAPIDirectory* messageDirectory, MAPIPropTagList* tags,
                               const std::function<void(MAPIDirectory*, MAPIDirectory*, SyncWalkState&)>& walk) {
  subfoldersLoaded_ = messagesLoaded_ = 0;
  // The client names a record's people as the server names them now: a sender text the rows
  // learnt before this sync may be stale even where the records stay as they were.
  if (selector & kRefreshContents) ForgetDocumentRowTexts();
  DirectoryRef openedFolders, openedMessages;
  // The directory the walk fills, its seen marks cleared: the given one, else opened here.
  auto prepare = [this](ULONG objectType, MAPIDirectory*& directory, DirectoryRef& opened) {
    if (!directory) {
      if (FAILED(OpenChildDirectory(objectType, TRUE, opened.out())) || !opened) {
        SendLoadNotice(this, IDS_LOAD_INTERNAL_ERROR, nullptr);
        return false;
      }
      directory = opened.get();
    }
    ClearSeenMarks(directory);
    return true;
  };
  if ((selector & kRefreshContents) && !prepare(kChildMessages, messageDirectory, openedMessages)) return MAPI_E_NOT_FOUND;
  if ((selector & kRefreshSubfolders) && !prepare(MAPI_FOLDER, folderDirectory, openedFolders)) return MAPI_E_NOT_FOUND;
  if (progress) {
    LONG shown = expected;
    if (selector & kRefreshContents) shown = std::max<LONG>(shown, messageDirectory->Entries().GetCount());
    if (selector & kRefreshSubfolders) shown = std::max<LONG>(shown, folderDirectory->Entries().GetCount());
    progress->RestartFormatted(kSyncProgressStart, kSyncProgressEnd, shown,
                               LoadResourceFormat(IDS_SYNC_GENERATING).c_str(), static_cast<int>(shown));
  }

  // One sync of a store at a time.
  MAPICacheStore* cache = GetStore();
  VNFolderLoadStore* loadStore = LoadStoreOf(store_);
  StoreSyncClaim claim(cache);
  const HRESULT claimed = claim.Claim([this](int seconds) { SendLoadNoticeNumber(this, IDS_SYNC_WAITED, seconds); });
  if (claimed != S_OK) {
    SendLoadNotice(this, IDS_SYNC_GAVE_UP, nullptr);
    return claimed == MAPI_E_BUSY ? MAPI_E_BUSY : E_ABORT;
  }
  if (loadStore) loadStore->AddLoadStoreFlags(kLoadStoreSavingDeferred);

  SyncWalkState state;
  state.expected = expected;
  walk(folderDirectory, messageDirectory, state);
  HRESULT hr = state.result;

  {
    LibControlLock lock;
    bool commitDue = false;
    if (loadStore) {
      const ULONG flags = loadStore->ClearLoadStoreFlags(kLoadStoreSavingDeferred | kLoadStoreDeferredSaveHappened);
      commitDue = (flags & kLoadStoreDeferredSaveHappened) != 0;
    }
    if ((selector & kRefreshSubfolders) && SaveSeenObjects(folderDirectory) > 0) commitDue = true;
    if ((selector & kRefreshContents) && !childCache_.IsActive() && SaveSeenObjects(messageDirectory) > 0)
      commitDue = true;
    claim.Release();
    // What the walk saved was learnt from the server: a memory-mode root, read by no other
    // process, keeps it for its next commit, as it keeps the walk's counts.
    StoreCacheRoot* cacheRoot = cache ? cache->GetCacheRoot() : nullptr;
    if (commitDue && cacheRoot && !cacheRoot->FetchedValuesMayWait()) cacheRoot->Commit();

    // A walk cut short saw only some children: the others did not vanish.
    if (!state.cutShort) {
      int removed = 0;
      if ((selector & kRefreshContents) && !(selector & kRefreshKeepMessages)) {
        const int messages = RemoveUnseen(this, messageDirectory);
        if (messages > 0) syncFlags_ |= kSyncRemovedMessages;
        removed += messages;
      }
      if ((selector & kRefreshSubfolders) && !(selector & kRefreshKeepFolders))
        removed += RemoveUnseen(this, folderDirectory);
      if (removed > 0 && cache && cache->GetCacheRoot()) cache->GetCacheRoot()->Commit();
    }
    if (openedFolders) openedFolders->Save(0);
    if (openedMessages) openedMessages->Save(0);

    if (!state.cutShort && !(selector & kRefreshNoCounts)) {
      SPropValue values[4] = {};
      ULONG count = 0;
      if (selector & kRefreshContents) {
        // Listed messages are read ones; the unread count is known with the content count
        // only, so a folder whose messages were never listed answers neither.
        itemData_.SetUnreadCount(0);
        itemData_.SetContentCount(messagesLoaded_);
        AddContentCounts(values, count, messagesLoaded_, tags);
      }
      if (selector & kRefreshSubfolders) {
        const LONG before = itemData_.GetSubfolderCount();
        values[count].ulPropTag = kPropSubfolderCount;
        values[count++].Value.l = subfoldersLoaded_;
        itemData_.SetSubfolderCount(subfoldersLoaded_);
        itemData_.SetHasSubfolders(subfoldersLoaded_ != 0);
        if (before != subfoldersLoaded_) {
          values[count].ulPropTag = PR_SUBFOLDERS;
          values[count++].Value.b = subfoldersLoaded_ != 0;
          if (tags) tags->Append(PR_SUBFOLDERS);
        }
      }
      if (count) {
        // Counts of the server's listing: in memory mode they wait for the root's next commit.
        const HRESULT written = SetPropsAndSave(count, values, kSaveFetchedValues);
        if (SUCCEEDED(hr)) hr = written;
      }
    }
  }
  if (state.cancelled) {
    SendLoadNotice(this, IDS_LOAD_CANCELLED, nullptr);
    return kLoadCancelled;
  }
  return hr == 1 ? S_OK : hr;
}

HRESULT VNMAPIFolder::SyncRootChildren(ULONG selector, IItemCollection* children, MAPIDirectory* folderDirectory,
                                       MAPIPropTagList* tags) {
  if (!children) return E_POINTER;
  DirectoryRef opened;
  if (!folderDirectory) {
    if (FAILED(OpenChildDirectory(MAPI_FOLDER, TRUE, opened.out())) || !opened) return MAPI_E_NOT_FOUND;
    folderDirectory = opened.get();
  }
  if (!(CurrentOptions()->OptionWord3 & kOptions3ExtendClassScope)) KeepContainersOnly(children);
  HRESULT hr = SyncChildrenFromItems(selector | kRefreshKeepFolders | kRefreshNoCounts, children, nullptr,
                                     folderDirectory, nullptr, tags);
  if (FAILED(hr) || hr == kLoadCancelled) return hr;
  if (selector & kRefreshSubfolders) {
    LibControlLock lock;
    // Folders of the store itself (the user's own folders below the root) stay.
    MAPIEntryList& entries = folderDirectory->Entries();
    for (int i = entries.GetCount() - 1; i >= 0; --i) {
      MAPIEntry* entry = entries.GetAt(i);
      if (!entry || (entry->GetLoadMark() & kEntryLoadMarkMask) == kEntrySeen) continue;
      VNMAPIFolder* child = nullptr;
      if (OpenChildFolder(entry->GetName(), &child) == S_OK && child) {
        // A folder of the store: a special one (kinds 1 to 12) or one the user made, which
        // has no kind of its own and no server class.
        const int kind = child->GetKind();
        const bool storeFolder = (kind >= 1 && kind <= kKindLastLocal) || child->Descriptor().GetTypeCode() == 0;
        static_cast<IVNMapiFolder*>(child)->Release();
        if (storeFolder) {
          entry->SetLoadMark(kEntrySeen);
          ++subfoldersLoaded_;
        }
      }
    }
    if (RemoveUnseen(this, folderDirectory) > 0 && GetStore() && GetStore()->GetCacheRoot())
      GetStore()->GetCacheRoot()->Commit();
  }
  if (opened) opened->Save(0);
  itemData_.SetHasSubfolders(subfoldersLoaded_ != 0);
  SPropValue values[4] = {};
  ULONG count = 0;
  if (selector & kRefreshContents) {
    itemData_.SetUnreadCount(0);
    AddContentCounts(values, count, messagesLoaded_, tags);
  }
  if (selector & kRefreshSubfolders) {
    itemData_.SetSubfolderCount(subfoldersLoaded_);
    values[count].ulPropTag = PR_SUBFOLDERS;
    values[count++].Value.b = subfoldersLoaded_ != 0;
    values[count].ulPropTag = kPropSubfolderCount;
    values[count++].Value.l = subfoldersLoaded_;
    if (tags) {
      tags->Append(PR_SUBFOLDERS);
      tags->Append(kPropSubfolderCount);
    }
  }
  return count ? SetPropsAndSave(count, values, kSaveFetchedValues) : S_OK;
}

HRESULT VNMAPIFolder::CreateSubfolderForItem(IItemObj* item, MAPIDirectory* directory, VNMAPIFolder** folder) {
  if (folder) *folder = nullptr;
  if (!item) return E_POINTER;
  // A child the cache holds already keeps its entry and with it its entry identifier, so
  // that Outlook's views of it stay valid; its record is brought up to date.
  MAPIEntry* existing = nullptr;
  if (!folder && directory && FindDirectoryEntryOfItem(directory, item, &existing) == S_OK) {
    const HRESULT kept = RefreshEntryRecord(existing, item);
    existing->Release();
    return kept;
  }
  VNMAPIFolder* child = IsAssociatedCollectionItem(item) ? new (std::nothrow) VNMAPIPersonalCollection(this)
                                                         : new (std::nothrow) VNMAPIFolder(this);
  if (!child) return E_OUTOFMEMORY;
  const HRESULT hr = child->LoadFromServerItem(item, directory, 0);
  if (FAILED(hr)) {
    static_cast<IVNMapiFolder*>(child)->Release();
    // A nesting or circular failure was recorded by the child as the user must see it.
    return hr == E_HANDLE ? hr : RecordClientError(hr, kFolderConversionFailed);
  }
  if (folder) *folder = child;
  else static_cast<IVNMapiFolder*>(child)->Release();
  return S_OK;
}

HRESULT VNMAPIFolder::CreateSubfolderForItem(IItemObj* item, IMAPIFolder** folder) {
  if (folder) *folder = nullptr;
  if (!item) return E_POINTER;
  // The child's entry goes into the folder's directory of child folders, so that the next
  // listing of the hierarchy finds it.
  MAPIDirectory* directory = nullptr;
  HRESULT hr = OpenChildDirectory(MAPI_FOLDER, TRUE, &directory);
  if (FAILED(hr) || !directory) return FAILED(hr) ? hr : E_FAIL;
  VNMAPIFolder* child = nullptr;
  hr = CreateSubfolderForItem(item, directory, &child);
  if (SUCCEEDED(hr)) directory->Save(0);
  directory->Release();
  if (FAILED(hr)) return hr;
  if (folder) *folder = static_cast<IVNMapiFolder*>(child);
  else static_cast<IVNMapiFolder*>(child)->Release();
  return S_OK;
}

HRESULT VNMAPIFolder::CreateSubfolderWithHandle(const char* handle, IItemObj* item, IMAPIFolder** folder) {
  if (folder) *folder = nullptr;
  if (!handle || !*handle || !item) return E_INVALIDARG;
  VNMAPIFolder* child = new (std::nothrow) VNMAPIFolder(this);
  if (!child) return E_OUTOFMEMORY;
  // A mapped object is known by the handle it was announced with, not by the item's own.
  child->descriptor_.SetServerReference(handle);
  child->descriptor_.SetLinkFlag(1);
  const HRESULT hr = child->LoadFromServerItem(item, nullptr, 0);
  if (FAILED(hr)) {
    static_cast<IVNMapiFolder*>(child)->Release();
    return RecordClientError(hr, kFolderConversionFailed);
  }
  if (folder) *folder = static_cast<IVNMapiFolder*>(child);
  else static_cast<IVNMapiFolder*>(child)->Release();
  return S_OK;
}

bool VNMAPIFolder::IsAssociatedCollectionItem(IItemObj* item) {
  if (GetKind() != kFolderKindIpmSubtree || !item) return false;
  BSTR name = SysAllocString(u"isAssociatedCollection");
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = item->GetProperty(name, vnclient::kKindBool, &value);
  SysFreeString(name);
  const bool associated = hr == S_OK && V_VT(&value) == VT_BOOL && value.boolVal != VARIANT_FALSE;
  VariantClear(&value);
  return associated;
}

HRESULT VNMAPIFolder::CreateMessageForItem(IItemObj* item, MAPIDirectory* directory, MAPITableRowCache* rowCache) {
  if (!item) return E_POINTER;
  LONG code = 0;
  item->GetClassCode(&code);
  if (code == kServerClassBulletin && itemData_.GetExpirySeconds() > 0 &&
      IsOlderThan(item, itemData_.GetExpirySeconds()))
    return 1;
  if (code == kServerClassCustomObject) {
    LONG base = 0;
    item->GetBaseClassCode(&base);
    if (base != GetWeblogEntryTypeCode()) return 1;
  }
  // An unchanged message the cache holds keeps its entry and with it its entry identifier;
  // a changed one is made anew (its old entry then vanishes with the others).
  MAPIEntry* existing = nullptr;
  if (directory && FindDirectoryEntryOfItem(directory, item, &existing) == S_OK) {
    const bool unchanged = EntryRecordMatches(existing, item);
    if (unchanged) existing->SetLoadMark(kEntrySeen);
    existing->Release();
    if (unchanged) return S_OK;
  }
  VNMAPIMessage* message = NewMessageObject();
  if (!message) return E_OUTOFMEMORY;
  const HRESULT hr = message->LoadFromServerItem(item, directory, rowCache);
  message->Release();
  return FAILED(hr) ? RecordClientError(hr, kObjectConversionFailed) : S_OK;
}

HRESULT VNMAPIFolder::CreateMessageFromReply(VnXmlObject* object, MAPIDirectory* directory, MAPITableRowCache* rowCache) {
  if (!object) return E_POINTER;
  VNMAPIMessage* message = NewMessageObject();
  if (!message) return E_OUTOFMEMORY;
  const HRESULT hr = message->LoadFromXmlObject(*object, directory, rowCache);
  message->Release();
  return FAILED(hr) ? RecordClientError(hr, kObjectConversionFailed) : S_OK;
}

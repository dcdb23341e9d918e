// The folder's children in the object cache: child directories, opening and finding child
// folders, and the creation of child folders (IMAPIFolder::CreateFolder up to its server
// side).
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/directory_stores.h"
#include "storekit/directories/object_directory.h"
#include "storekit/cache/store_cache_root.h"
#include "server/item_prop_record.h"
#include "server/object_handles.h"
#include "vnclient/item.h"

namespace {

// Attempts at a child directory that is denied, and the pause between them.
constexpr int kDirectoryOpenAttempts = 5;
constexpr DWORD kDirectoryRetryPauseMs = 50;

// The folder's own text arguments are UTF-16 with this flag, else ANSI.
std::u16string WideText(const void* text, ULONG flags) {
  // Null and empty text both come out empty, so a caller that must tell them apart has to test the
  // pointer itself.
  if (!text) return {};
  if (flags & kCreateChildWideTexts) return static_cast<const WCHAR*>(text);
  return WideOfAnsi(static_cast<const char*>(text));
}

}  // namespace

// Makes a single attempt, looking the directory up under this folder's entry id and the child
// type. The waiting on a denied directory is left to OpenChildDirectory.
HRESULT VNMAPIFolder::OpenDirectoryOnce(ULONG objectType, ULONG flags, MAPIDirectory** directory) {
  MAPICacheStore* cache = GetStore();
  // E_UNEXPECTED is not the denial the retry loop waits for, so a folder without a cache root
  // fails at once.
  if (!cache || !cache->GetCacheRoot()) return E_UNEXPECTED;
  return cache->GetCacheRoot()->OpenDirectoryFor(descriptor_.EntryId(), objectType, flags, directory);
}

HRESULT VNMAPIFolder::OpenChildDirectory(ULONG objectType, BOOL create, MAPIDirectory** directory) {
  if (!directory) return E_POINTER;
  *directory = nullptr;
  // Without create the open is read-only, so asking about children does not bring a directory into
  // being.
  const ULONG flags = create ? 0 : kOpenDirectoryReadOnly;
  HRESULT hr = OpenDirectoryOnce(objectType, flags, directory);
  // A directory another user holds is denied for a while: it is asked again, never made
  // anew, which would wipe the index it holds.
  for (int attempt = 1; hr == STG_E_ACCESSDENIED && attempt < kDirectoryOpenAttempts; ++attempt) {
    // The first try was made above, so a directory that stays denied costs four pauses, 4 x 50 =
    // 200 ms, spent on the calling thread.
    Sleep(kDirectoryRetryPauseMs);
    hr = OpenDirectoryOnce(objectType, flags, directory);
  }
  // Only a lasting denial is shown to the user. Other failures, such as a directory that is not
  // there, are left to the caller, who often takes them as nothing cached.
  if (hr == STG_E_ACCESSDENIED) ShowStatusNotice(IDS_INTERNAL_ERROR, nullptr);
  return hr;
}

// Whatever stops the directory from opening is answered as MAPI_E_NO_SUPPORT, and the count is
// then left untouched. The count pointer must not be null.
HRESULT VNMAPIFolder::CountCachedChildren(ULONG objectType, LONG* count) {
  MAPIDirectory* directory = nullptr;
  if (FAILED(OpenChildDirectory(objectType, FALSE, &directory)) || !directory) return MAPI_E_NO_SUPPORT;
  *count = directory->Entries().GetCount();
  directory->Release();
  return S_OK;
}

// Looks the message up by object number in the held directory if one can be had, else by entry id
// in a directory opened for this call. The two ways differ for an entry without a record: the
// first answers S_OK with a null record, the second MAPI_E_NOT_FOUND. A caller therefore has to
// test the record as well as the result.
HRESULT VNMAPIFolder::CopyChildItemRecord(VNMAPICommon* child, BYTE** record) {
  if (!record) return E_POINTER;
  *record = nullptr;
  if (!child) return E_INVALIDARG;
  MAPIEntry* entry = nullptr;
  HRESULT hr = S_OK;
  // Outside the memory cache mode, or when the directory cannot be opened, this fails and the
  // entry id way below is taken. On success one hold was taken, which the Release before the
  // return gives back.
  if (SUCCEEDED(childCache_.Acquire(FALSE))) {
    hr = childCache_.FindEntry(child->GetObjectNumber(), &entry);
    // An entry of the held list may keep no record yet: the message stays without one.
    const ULONG length = entry ? entry->GetRecord().itemRecordLength : 0;
    if (hr == S_OK && length && entry->GetItemRecord())
      hr = ItemPropRecord::Copy(entry->GetItemRecord(), record, length);
    if (entry) entry->Release();
    childCache_.Release(FALSE);
    return hr;
  }
  MAPIDirectory* directory = nullptr;
  hr = OpenChildDirectory(MAPI_MESSAGE, FALSE, &directory);
  // A folder that never cached a message has no directory: no entry either.
  if (hr == STG_E_FILENOTFOUND || hr == STG_E_PATHNOTFOUND || (SUCCEEDED(hr) && !directory)) hr = MAPI_E_NOT_FOUND;
  if (SUCCEEDED(hr)) {
    SBinary entryId{};
    child->GetEntryId(&entryId);
    // A message that has no entry id cannot be looked up, which counts as not found.
    hr = entryId.lpb ? directory->FindEntry(entryId.lpb, &entry) : MAPI_E_NOT_FOUND;
  }
  if (hr == S_OK) {
    const ULONG length = entry ? entry->GetRecord().itemRecordLength : 0;
    hr = length && entry->GetItemRecord() ? ItemPropRecord::Copy(entry->GetItemRecord(), record, length)
                                          : MAPI_E_NOT_FOUND;
  }
  if (entry) entry->Release();
  if (directory) directory->Release();
  return hr;
}

// Opens the folder with the class its place suggests and hands it over with one reference. The out
// pointer stays null unless the open answered exactly S_OK.
HRESULT VNMAPIFolder::OpenChildFolderFromEntry(const BYTE* entryId, VNMAPIFolder** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  // Every child of the search-folder container is a search folder.
  VNMAPIFolder* child = GetKind() == kFolderKindFinder ? new (std::nothrow) VNMAPISearchFolder(this)
                                                       : new (std::nothrow) VNMAPIFolder(this);
  if (!child) return E_OUTOFMEMORY;
  HRESULT hr = child->OpenFromCacheEntry(entryId);
  // The kind is known only once the entry has been read, and an object cannot change its class. A
  // personal collection is therefore opened twice: first as a plain folder, which is let go, then
  // as its own class.
  if (hr == S_OK && child->GetKind() == kFolderKindMyCollection && !dynamic_cast<VNMAPIPersonalCollection*>(child)) {
    static_cast<IVNMapiFolder*>(child)->Release();
    child = new (std::nothrow) VNMAPIPersonalCollection(this);
    if (!child) return E_OUTOFMEMORY;
    hr = child->OpenFromCacheEntry(entryId);
  }
  if (hr != S_OK) {
    static_cast<IVNMapiFolder*>(child)->Release();
    // Search folders are opened by their own kind only.
    return hr == kOpenedSearchFolder ? E_FAIL : hr;
  }
  *folder = child;
  return S_OK;
}

// The entry id is a buffer made for this call; it is freed whether or not the open succeeded.
HRESULT VNMAPIFolder::OpenChildFolder(const char* entryName, VNMAPIFolder** folder) {
  BYTE* entryId = nullptr;
  HRESULT hr = NewChildEntryId(entryName, &entryId);
  if (FAILED(hr)) return hr;
  hr = OpenChildFolderFromEntry(entryId, folder);
  MAPIFreeBuffer(entryId);
  return hr;
}

// Opens the children one after another until the predicate accepts one, so a miss costs an open of
// each child. The accepted child keeps its reference for the caller; the others are released at
// once, so the predicate must not keep the pointer it is given.
HRESULT VNMAPIFolder::FindChildFolder(const std::function<bool(VNMAPIFolder*)>& matches, VNMAPIFolder** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  MAPIDirectory* directory = nullptr;
  if (FAILED(OpenChildDirectory(MAPI_FOLDER, FALSE, &directory)) || !directory) return MAPI_E_NOT_FOUND;
  HRESULT result = MAPI_E_NOT_FOUND;
  MAPIEntryList& entries = directory->Entries();
  // The walk goes over the capacity, not the count, so empty slots are expected and skipped below.
  // A match changes result, which ends the loop.
  for (int i = 0; i < entries.GetCapacity() && result == MAPI_E_NOT_FOUND; ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    VNMAPIFolder* child = nullptr;
    // A child that cannot be opened is passed over; if no other one matches, the caller sees
    // MAPI_E_NOT_FOUND and not that child's error.
    if (!entry || FAILED(OpenChildFolder(entry->GetName(), &child))) continue;
    if (matches(child)) {
      *folder = child;
      result = S_OK;
    } else {
      static_cast<IVNMapiFolder*>(child)->Release();
    }
  }
  // Held until here because entries refers to the list inside the directory.
  directory->Release();
  return result;
}

// The name is compared in ANSI form and together with the type, so a search folder does not match
// a generic folder of the same name.
HRESULT VNMAPIFolder::FindChildFolderByName(ULONG folderType, const void* name, ULONG flags, VNMAPIFolder** folder) {
  const std::string wanted = AnsiOfWide(WideText(name, flags));
  return FindChildFolder(
      [&](VNMAPIFolder* child) { return child->descriptor_.CompareTypeAndName(static_cast<int>(folderType), wanted) == 0; },
      folder);
}

HRESULT VNMAPIFolder::CreateChildFolder(ULONG folderType, const void* name, const void* comment, ULONG flags,
                                        VNMAPIFolder** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  // Any outcome but a found folder, a failed lookup included, goes on to create one.
  if ((flags & kCreateChildOpenIfExists) && FindChildFolderByName(folderType, name, flags, folder) == S_OK)
    return S_OK;

  const int kind = GetKind();
  const int classCode = descriptor_.GetBaseTypeCode();
  bool newContainer = false;
  // Either flag skips the whole block, so newContainer stays false and the child gets neither the
  // new-container flag nor the tracking of its descriptor.
  if (!(flags & (kCreateChildNoContainerCheck | kCreateChildOpenIfExists))) {
    const bool calendarOrBoard = kind >= kFolderKindMapped && (classCode == kTypeCalendar ||
                                                               classCode == kTypeBulletinBoard);
    if (calendarOrBoard || kind == kFolderKindWastebasket || kind == kFolderKindSpecial ||
        kind == kFolderKindIpmSubtree) {
      return RecordError(MAPI_E_NO_SUPPORT, IDS_CONTAINER_NOT_ALLOWED);
    }
    // A child made in a mapped collection stands for a new container; below the mapped kinds it is
    // an ordinary local folder.
    newContainer = kind >= kFolderKindMapped && classCode == kTypeCollection;
  }
  VNMAPIFolder* child = folderType == FOLDER_SEARCH ? new (std::nothrow) VNMAPISearchFolder(this)
                                                    : new (std::nothrow) VNMAPIFolder(this);
  if (!child) return E_OUTOFMEMORY;
  // Set before CreateLocal, so the flag is already in place while the folder is being created.
  if (newContainer) child->flags_ |= kFolderFlagNewContainer;
  const std::u16string wideName = WideText(name, flags);
  const std::u16string wideComment = WideText(comment, flags);
  // The condition groups as (no-subfolders flag or search folder) ? 0 : 1, so a search folder gets
  // 0 whatever the flags say.
  const ULONG hasSubfolders = (flags & kCreateChildNoSubfolders) || folderType == FOLDER_SEARCH ? 0 : 1;
  // The comment's own pointer is tested, so an absent comment is passed on as null and not as
  // empty text.
  const HRESULT hr =
      child->CreateLocal(folderType, wideName.c_str(), comment ? wideComment.c_str() : nullptr, hasSubfolders);
  if (FAILED(hr)) {
    // The error is copied to this folder before the child goes, because the caller asks the parent
    // for its last error.
    lastError_.SetText(child->lastError_.Result(), child->lastError_.Text());
    static_cast<IVNMapiFolder*>(child)->Release();
    return hr;
  }
  // What the user writes on a new container goes to its server item.
  if (newContainer) child->descriptor_.SetFlags(child->descriptor_.GetFlags() | kDescriptorTracking);
  *folder = child;
  return hr;
}

HRESULT VNMAPIFolder::CreateFolderBody(ULONG folderType, const void* name, const void* comment, LPCIID lpInterface,
                                       ULONG flags, LPMAPIFOLDER* folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  const int classCode = descriptor_.GetBaseTypeCode();
  if (classCode == kTypeCalendar || classCode == kTypeBulletinBoard) return RecordError(E_FAIL, IDS_NO_SUBFOLDER_SUPPORT);
  // The store's validation of its standard folders makes every folder it asks for anew.
  if (store_ && store_->IsValidatingFolders()) {
    flags &= ~OPEN_IF_EXISTS;
  } else if (!(flags & OPEN_IF_EXISTS)) {
    // A name a child of that type holds is the caller's to open, not to make twice.
    VNMAPIFolder* existing = nullptr;
    if (FindChildFolderByName(folderType, name, flags, &existing) == S_OK) {
      // The existing folder was opened only to learn that it is there, so its reference is given
      // back before the collision is answered.
      static_cast<IVNMapiFolder*>(existing)->Release();
      return MAPI_E_COLLISION;
    }
  }
  VNMAPIFolder* child = nullptr;
  HRESULT hr = CreateChildFolder(folderType, name, comment, flags, &child);
  if (FAILED(hr)) return hr;
  // On success the interface asked for holds its own reference, so the one from the creation is
  // released in either case.
  hr = child->QueryInterface(lpInterface ? *lpInterface : IID_IMAPIFolder, reinterpret_cast<void**>(folder));
  static_cast<IVNMapiFolder*>(child)->Release();
  return hr;
}

HRESULT VNMAPIFolder::FindChildFolderByItemName(IItemObj* item, VNMAPIFolder** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  if (!item) return E_INVALIDARG;
  BSTR title = nullptr;
  HRESULT hr = item->GetDisplayName(&title);
  if (FAILED(hr)) return hr;
  const std::string wanted = AnsiOfWide(title ? title : u"");
  SysFreeString(title);
  // The children as the server lists them now.
  MAPIDirectory* directory = nullptr;
  // The refresh is wanted for its effect on the cached children, which the search below then
  // reads; the directory it hands back is not used.
  hr = RefreshHierarchy(nullptr, &directory);
  if (directory) directory->Release();
  if (FAILED(hr)) return hr;
  // The match is exact, letter case included, and takes no account of the type: the first child
  // with that name wins.
  return FindChildFolder([&wanted](VNMAPIFolder* child) { return child->GetNameA() == wanted; }, folder);
}


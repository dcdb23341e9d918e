// IMAPIContainer::OpenEntry of a folder: child folders are opened below this folder; what
// is not the folder's own goes to the store's OpenEntry.
#include <cstring>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "server/entry_ids.h"

namespace {

// Carried over from a folder to the folders opened through it.
constexpr ULONG kFolderFlagInherited = 0x20000000;
constexpr ULONG kShortEntryIdBytes = 64;

enum class EntryKind { kOther, kChildFolder, kMessage, kAssociatedMessage };

EntryKind KindOfEntry(const ProviderEntryId& id) {
  const bool providerSize = id.length == kEntryIdBytes || id.length == kShortEntryIdBytes;
  if (!providerSize || EntryIdKind(id.copy) != kEntryIdKindProvider) return EntryKind::kOther;
  const char* path = reinterpret_cast<const char*>(id.copy + kEntryIdPathOffset);
  if (!std::memchr(path, 0, kObjectPathBytes)) return EntryKind::kOther;
  if (path[0] >= '1' && path[0] <= '9' && std::strstr(path, ".fld")) return EntryKind::kChildFolder;
  if (std::strstr(path, ".msg")) return EntryKind::kMessage;
  if (std::strstr(path, ".ams")) return EntryKind::kAssociatedMessage;
  return EntryKind::kOther;
}

}  // namespace

HRESULT VNMAPIFolder::OpenEntryBody(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                    ULONG* objectType, LPUNKNOWN* object) {
  if (!objectType || !object) return E_POINTER;
  *objectType = 0;
  *object = nullptr;
  ProviderEntryId id;
  if (lpEntryID) id.Set(cbEntryID, reinterpret_cast<const BYTE*>(lpEntryID));
  switch (lpEntryID ? KindOfEntry(id) : EntryKind::kOther) {
    case EntryKind::kChildFolder: {
      VNMAPIFolder* child = new VNMAPIFolder(this);
      HRESULT hr = child->OpenFromCacheEntry(id.copy);
      if (hr == kOpenedSearchFolder && child->descriptor_.GetFolderType() == FOLDER_SEARCH) {
        static_cast<IVNMapiFolder*>(child)->Release();
        child = new VNMAPISearchFolder(this);
        hr = child->OpenFromCacheEntry(id.copy);
      }
      if (hr == S_OK) {
        child->flags_ |= flags_ & kFolderFlagInherited;
        hr = child->QueryInterface(lpInterface ? *lpInterface : IID_IMAPIFolder, reinterpret_cast<void**>(object));
        if (SUCCEEDED(hr)) *objectType = MAPI_FOLDER;
      }
      static_cast<IVNMapiFolder*>(child)->Release();
      return hr;
    }
    case EntryKind::kMessage:
    case EntryKind::kAssociatedMessage:
      // The folder does not serve messages yet.
      return MAPI_E_NO_SUPPORT;
    case EntryKind::kOther:
      break;
  }
  if (!store_) return E_UNEXPECTED;
  return store_->OpenStoreEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, objectType, object);
}

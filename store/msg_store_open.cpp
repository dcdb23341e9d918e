// IMsgStore::OpenEntry of the message store: the root, folders, messages and associated
// messages, the store itself, one-off messages of server items, and the store or its IPM
// subtree by the one-byte identifier; the parent folder of an identifier.
#include <cstring>

#include "folders/folder_object.h"
#include "store/msg_store.h"
#include "store/msg_store_open_messages.h"
#include "store/store_entry_ids.h"
#include "server/entry_ids.h"
#include "server/object_numbers.h"

namespace {

// The one-byte identifier that names the store or its IPM subtree.
constexpr ULONG kShortcutEntryIdBytes = 1;

enum class OpenedKind { kRoot, kFolder, kMessage, kAssociated, kStore, kOneOff, kShortcut, kOther };

// Accepts "12.fld" but not "012.fld", nor an empty path, whose first character is the terminator.
bool PathStartsWithNumber(const char* path) { return path[0] >= '1' && path[0] <= '9'; }

}  // namespace

// Works out the kind of identifier first, then opens it, all under the store lock. Once the lock
// is taken there is one way out, so no branch may return on its own. An identifier of no known
// kind leaves E_NOINTERFACE.
HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                                    ULONG ulFlags, ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  if (lpulObjType == nullptr || lppUnk == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lpulObjType = 0;
  *lppUnk = nullptr;
  EnterStoreLock();
  const BYTE* bytes = reinterpret_cast<const BYTE*>(lpEntryID);
  // A null pointer counts as no bytes whatever the count says, and no bytes means the root folder.
  const ULONG cb = bytes ? cbEntryID : 0;
  HRESULT result = E_NOINTERFACE;

  // The store's own identifier, as MAPI wrapped it.
  SBinary own{};
  GetEntryId(&own);
  ProviderEntryId id;
  if (cb != 0) id.Set(cb, bytes);
  // May be used as a string only when providerForm holds: memchr proves there that the text ends
  // within kObjectPathBytes, and the strstr calls below rely on it.
  const char* path = reinterpret_cast<const char*>(id.copy + kEntryIdPathOffset);
  const bool providerForm = (id.length == kEntryIdBytes || id.length == kOldEntryIdBytes) &&
                            EntryIdKind(id.copy) == kEntryIdKindProvider &&
                            std::memchr(path, 0, kObjectPathBytes) != nullptr;

  OpenedKind kind = OpenedKind::kOther;
  // The order of the tests decides: the store's own identifier is matched byte for byte before its
  // form is looked at, and the one-off test, which depends on the interface asked for, comes only
  // after the path forms.
  if (cb != 0 && own.cb == cb && std::memcmp(own.lpb, bytes, cb) == 0) {
    kind = OpenedKind::kStore;
  } else if (cb == 0 || (providerForm && IsRootOrEmpty(id.length, id.copy))) {
    kind = OpenedKind::kRoot;
  } else if (providerForm && PathStartsWithNumber(path) && std::strstr(path, ".fld")) {
    kind = OpenedKind::kFolder;
  } else if (providerForm && std::strstr(path, ".msg")) {
    kind = OpenedKind::kMessage;
  } else if (providerForm && std::strstr(path, ".ams")) {
    kind = OpenedKind::kAssociated;
  } else if (IsOneOffIdentifier(cb, bytes, lpInterface)) {
    kind = OpenedKind::kOneOff;
  } else if (cb == kShortcutEntryIdBytes && bytes[0] == 0) {
    kind = OpenedKind::kShortcut;
  }

  switch (kind) {
    case OpenedKind::kRoot:
    case OpenedKind::kFolder:
      result = OpenFolderEntry(kind == OpenedKind::kRoot ? nullptr : id.copy, lpInterface, lpulObjType, lppUnk);
      break;
    case OpenedKind::kStore:
      result = QueryInterface(lpInterface ? *lpInterface : IID_IMsgStore, reinterpret_cast<void**>(lppUnk));
      if (SUCCEEDED(result)) *lpulObjType = MAPI_STORE;
      break;
    case OpenedKind::kShortcut:
      // The single zero byte means two things, told apart by the interface: a store interface
      // gives the store, a folder interface or none gives the IPM subtree, and any other keeps
      // E_NOINTERFACE.
      if (lpInterface && (IsEqualIID(*lpInterface, IID_IMsgStore) || IsEqualIID(*lpInterface, IID_IVNMsgStore))) {
        result = QueryInterface(*lpInterface, reinterpret_cast<void**>(lppUnk));
        if (SUCCEEDED(result)) *lpulObjType = MAPI_STORE;
      } else if (!lpInterface || IsEqualIID(*lpInterface, IID_IMAPIFolder) ||
                 IsEqualIID(*lpInterface, IID_IVNMapiFolder)) {
        VNMAPIFolder* subtree = nullptr;
        // OpenIpmSubtree comes back into OpenEntry while the store lock is held, so the lock has
        // to let the same thread in twice.
        result = OpenIpmSubtree(&subtree);
        if (SUCCEEDED(result)) {
          result = subtree->QueryInterface(lpInterface ? *lpInterface : IID_IMAPIFolder,
                                           reinterpret_cast<void**>(lppUnk));
          if (SUCCEEDED(result)) *lpulObjType = MAPI_FOLDER;
          subtree->Release();
        }
      }
      break;
    case OpenedKind::kMessage: {
      // Messages are opened by their folders.
      VNMAPIFolder* parent = nullptr;
      if (FAILED(OpenParentFolder(id.copy, &parent))) break;
      result = parent->OpenMessageEntry(id.copy, lpInterface, ulFlags, lpulObjType, lppUnk);
      parent->Release();
      break;
    }
    case OpenedKind::kAssociated:
      result = OpenAssociatedMessageEntry(*this, id.copy, lpInterface, ulFlags, lpulObjType, lppUnk);
      break;
    case OpenedKind::kOneOff:
      result = OpenOneOffMessageEntry(*this, bytes, lpInterface, lpulObjType, lppUnk);
      break;
    case OpenedKind::kOther:
      break;
  }
  LeaveStoreLock();
  return result;
}

// A null entryId opens the root. A plain folder object is tried first; if it answers
// kOpenedSearchFolder, it is released and a search folder object opens the same entry.
HRESULT VNMAPIMsgStore::OpenFolderEntry(const BYTE* entryId, LPCIID iid, ULONG* objType, LPUNKNOWN* object) {
  VNMAPIFolder* folder = new (std::nothrow) VNMAPIFolder(static_cast<VNFolderStore*>(this));
  if (folder == nullptr) return E_OUTOFMEMORY;
  HRESULT result = folder->OpenFromCacheEntry(entryId);
  if (result == MAPI_E_NOT_FOUND) {
    // A missing root has no identifier to send a notice about and is answered with E_NOINTERFACE;
    // other missing folders keep MAPI_E_NOT_FOUND.
    if (entryId == nullptr) {
      result = E_NOINTERFACE;
    } else {
      // Gone from the cache: MAPI and Outlook hear that the folder was deleted.
      NotifyFolderGone(entryId);
    }
  } else if (result == kOpenedSearchFolder) {
    // A search folder is an object of its own kind.
    static_cast<IVNMapiFolder*>(folder)->Release();
    folder = new (std::nothrow) VNMAPISearchFolder(static_cast<VNFolderStore*>(this));
    if (folder == nullptr) return E_OUTOFMEMORY;
    result = folder->OpenFromCacheEntry(entryId);
  }
  if (result == S_OK) {
    result = folder->QueryInterface(iid ? *iid : IID_IMAPIFolder, reinterpret_cast<void**>(object));
    if (SUCCEEDED(result)) *objType = MAPI_FOLDER;
  }
  // The caller's reference comes from QueryInterface; this drops the one from new, so a folder
  // that could not be opened does not stay behind.
  static_cast<IVNMapiFolder*>(folder)->Release();
  return result;
}

// On S_OK the caller owns the reference in *folder. The parentId buffer is needed until the last
// attempt to open the parent, and each way out after its allocation has to free it.
HRESULT VNMAPIMsgStore::OpenParentFolder(const BYTE* entryId, VNMAPIFolder** folder) {
  *folder = nullptr;
  BYTE* parentId = nullptr;
  HRESULT result = AllocParentEntryId(this, entryId, &parentId);
  if (FAILED(result)) return result;
  // A parent path equal to the object's own marks the top of the tree; going on would open the
  // object as its own parent.
  if (std::strncmp(reinterpret_cast<const char*>(parentId + kEntryIdPathOffset),
                   reinterpret_cast<const char*>(entryId + kEntryIdPathOffset), kObjectPathBytes) == 0) {
    freeBuffer_(parentId);
    return MAPI_E_NOT_FOUND;  // a top-level object
  }
  VNMAPIFolder* parent = new (std::nothrow) VNMAPIFolder(static_cast<VNFolderStore*>(this));
  if (parent == nullptr) {
    freeBuffer_(parentId);
    return E_OUTOFMEMORY;
  }
  result = parent->OpenFromCacheEntry(parentId);
  if (result == kOpenedSearchFolder) {
    static_cast<IVNMapiFolder*>(parent)->Release();
    parent = new (std::nothrow) VNMAPISearchFolder(static_cast<VNFolderStore*>(this));
    result = parent ? parent->OpenFromCacheEntry(parentId) : E_OUTOFMEMORY;
    if (!parent) {
      freeBuffer_(parentId);
      return result;
    }
  }
  freeBuffer_(parentId);
  if (result == S_OK) {
    *folder = parent;
    return S_OK;
  }
  static_cast<IVNMapiFolder*>(parent)->Release();
  return result;
}

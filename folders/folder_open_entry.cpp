// IMAPIContainer::OpenEntry of a folder: child folders are opened below this folder; what
// is not the folder's own goes to the store's OpenEntry.
#include <cstring>
#include <new>

#include "folders/collected_folders.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/tables/row_message_entry.h"
#include "storekit/tables/table_engine.h"
#include "messages/associated_message.h"
#include "messages/message_object.h"
#include "messages/pages/summary_message.h"
#include "store/open_object_list.h"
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

// Messages open read-only unless the caller asks to write.
ULONG MessageOpenFlags(ULONG mapiFlags) {
  return (mapiFlags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) ? 0 : kOpenMessageReadOnly;
}

// In the memory cache mode the directory entry of a loaded message keeps the server's record
// of it and no stored properties: such a message takes its identity from that record.
// MAPI_E_NOT_FOUND outside that mode or for any other entry.
HRESULT OpenMessageFromEntryRecord(VNMAPIFolder& folder, const BYTE* entryId, ULONG openFlags,
                                   VNMAPIMessage** message) {
  if (FAILED(folder.AcquireChildCache(FALSE))) return MAPI_E_NOT_FOUND;
  MAPIDirectory* directory = folder.GetChildCacheDirectory();
  MAPIEntry* entry = nullptr;
  HRESULT hr = directory ? directory->FindEntry(entryId, &entry) : MAPI_E_NOT_FOUND;
  if (hr == S_OK && entry && entry->GetItemRecord() && !entry->GetPropertyImage()) {
    VNMAPIMessage* made = folder.NewMessageObject();
    hr = made ? made->OpenFromCacheEntry(entryId, openFlags | kOpenMessageIdentityOnly) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = made->UpdateFromEntryRecord(entry);
    if (SUCCEEDED(hr)) *message = made;
    else if (made) made->Release();
  } else if (SUCCEEDED(hr)) {
    hr = MAPI_E_NOT_FOUND;
  }
  if (entry) entry->Release();
  folder.ReleaseChildCache(FALSE);
  return hr;
}

}  // namespace

VNMAPIMessage* VNMAPIFolder::NewMessageObject() {
  if (GetKind() == kFolderKindSpecial) return new (std::nothrow) VNMAPIPostedMessage(this);
  return new (std::nothrow) VNMAPIMessage(this);
}

HRESULT VNMAPIFolder::CreateMessageObject(const BYTE* entryId, ULONG openFlags, VNMAPIMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  // A message of a record-only entry is made from the record: a full open would find no
  // stored identity.
  if (!(openFlags & kOpenMessageIdentityOnly)) {
    const HRESULT fromRecord = OpenMessageFromEntryRecord(*this, entryId, openFlags, message);
    if (fromRecord != MAPI_E_NOT_FOUND) return fromRecord;
  }
  VNMAPIMessage* made = NewMessageObject();
  if (!made) return E_OUTOFMEMORY;
  const HRESULT hr = made->OpenFromCacheEntry(entryId, openFlags);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *message = made;
  return hr;
}

MessageEntryRow* VNMAPIFolder::WaitingRowOfEntry(const BYTE* entryId) {
  // The number of the entry in a folder object's directory of messages; false when that
  // object cannot hold the directory or it has no such entry.
  const auto entryNumberIn = [entryId](VNMAPIFolder& folder, ULONG* number) {
    if (FAILED(folder.AcquireChildCache(FALSE))) return false;
    MAPIDirectory* directory = folder.GetChildCacheDirectory();
    MAPIEntry* entry = nullptr;
    const bool found = directory && directory->FindEntry(entryId, &entry) == S_OK && entry;
    if (found) *number = entry->GetNumber();
    if (entry) entry->Release();
    folder.ReleaseChildCache(FALSE);
    return found;
  };
  // Every object of the folder lists the same entries; the table of any of them may hold it.
  const CollectedFolders collected(this);
  ULONG number = 0;
  bool found = entryNumberIn(*this, &number);
  // Another object's table may hold the directory where this object cannot open it again:
  // the entry is looked up through the object that holds it.
  for (VNMAPIFolder* folder : collected.Folders())
    if (!found && folder != this && folder->GetChildCacheDirectory()) found = entryNumberIn(*folder, &number);
  if (!found) return nullptr;
  for (VNMAPIFolder* folder : collected.Folders()) {
    MAPITable* table = folder->TakeContentsTable();
    if (!table) continue;
    MessageEntryRow* row = MessageEntryRow::WaitingRowOf(*table, number);
    table->Release();
    if (row) return row;
  }
  return nullptr;
}

HRESULT VNMAPIFolder::OpenMessageEntry(const BYTE* entryId, LPCIID lpInterface, ULONG ulFlags, ULONG* objectType,
                                       LPUNKNOWN* object) {
  // A message open for writing is that very object.
  VNMAPICommon* open = nullptr;
  OpenObjectList* openMessages = store_ ? store_->GetOpenMessages() : nullptr;
  if (openMessages && SUCCEEDED(openMessages->FindByEntryId(entryId, kEntryIdBytes, &open, nullptr)) && open) {
    auto* message = dynamic_cast<VNMAPIMessage*>(open);
    HRESULT hr = message ? message->QueryInterface(lpInterface ? *lpInterface : IID_IMessage,
                                                   reinterpret_cast<void**>(object))
                         : E_NOINTERFACE;
    open->Release();
    if (SUCCEEDED(hr)) *objectType = MAPI_MESSAGE;
    return hr;
  }
  // A row of an open contents table that stands for the entry without its message makes it
  // and keeps it: the message lives as long as the row.
  // A row that cannot make it leaves the open to make its own, which says why it fails.
  if (MessageEntryRow* row = WaitingRowOfEntry(entryId)) {
    VNMapiMessageRow* made = row->Message();
    const HRESULT hr = made ? made->QueryInterface(lpInterface ? *lpInterface : IID_IMessage,
                                                   reinterpret_cast<void**>(object))
                            : E_FAIL;
    row->Release();
    if (SUCCEEDED(hr)) {
      *objectType = MAPI_MESSAGE;
      return hr;
    }
    if (made) return hr;
  }
  VNMAPIMessage* message = nullptr;
  HRESULT hr = CreateMessageObject(entryId, MessageOpenFlags(ulFlags), &message);
  if (FAILED(hr)) return hr;
  hr = message->QueryInterface(lpInterface ? *lpInterface : IID_IMessage, reinterpret_cast<void**>(object));
  if (SUCCEEDED(hr)) *objectType = MAPI_MESSAGE;
  message->Release();
  return hr;
}

HRESULT VNMAPIFolder::OpenEntryBody(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                    ULONG* objectType, LPUNKNOWN* object) {
  if (!objectType || !object) return E_POINTER;
  *objectType = 0;
  *object = nullptr;
  ProviderEntryId id;
  if (lpEntryID) id.Set(cbEntryID, reinterpret_cast<const BYTE*>(lpEntryID));
  switch (lpEntryID ? KindOfEntry(id) : EntryKind::kOther) {
    case EntryKind::kChildFolder: {
      VNMAPIFolder* child = new (std::nothrow) VNMAPIFolder(this);
      if (!child) return E_OUTOFMEMORY;
      HRESULT hr = child->OpenFromCacheEntry(id.copy);
      if (hr == kOpenedSearchFolder && child->descriptor_.GetFolderType() == FOLDER_SEARCH) {
        static_cast<IVNMapiFolder*>(child)->Release();
        child = new (std::nothrow) VNMAPISearchFolder(this);
        if (!child) return E_OUTOFMEMORY;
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
      return OpenMessageEntry(id.copy, lpInterface, ulFlags, objectType, object);
    case EntryKind::kAssociatedMessage: {
      VNMAPIAssociatedMessage* associated = nullptr;
      const bool readOnly = (MessageOpenFlags(ulFlags) & kOpenMessageReadOnly) != 0;
      HRESULT hr = OpenAssociatedMessageFromEntry(id.copy, readOnly, &associated);
      if (FAILED(hr)) return hr;
      hr = static_cast<IMessage*>(associated)->QueryInterface(lpInterface ? *lpInterface : IID_IMessage,
                                                              reinterpret_cast<void**>(object));
      if (SUCCEEDED(hr)) *objectType = kObjectTypeAssociatedMessage;
      associated->Release();
      return hr;
    }
    case EntryKind::kOther:
      break;
  }
  if (!store_) return E_UNEXPECTED;
  return store_->OpenStoreEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, objectType, object);
}

// The folder's way to the server: the desktop client's server object and item objects of
// the folder, the item record kept in the parent's directory, the binding of a shortcut
// folder to a server object, and the store's server session that tables and searches need.
#include <cstring>
#include <string>

#include "folders/folder_object.h"
#include "folders/load/folder_load_support.h"
#include "folders/folder_store.h"
#include "messages/message_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "support/interface_refs.h"
#include "state/lib_control_data.h"
#include "server/item_prop_record.h"
#include "server/object_handles.h"
#include "vnclient/item.h"
#include "vnclient/server.h"
#include "vnclient/status.h"

namespace {

// A server item of a folder is fetched with everything a folder shows.
constexpr ULONG kFolderItemFetchFlags = vnclient::kFetchDefaultNewItem;
constexpr ULONG kFolderItemOptions = vnclient::kOptionsSet | vnclient::kOptionKeepRendition;
// A shortcut's item is fetched with its properties and its container children.
constexpr ULONG kShortcutFetchFlags = 0x1010001;
// A mapped object is opened from the server's object map by its number.
constexpr LONG kMappedEntryKind = 0;
constexpr ULONG kMappedEntryFlags = 0x80000020;

BSTR NewBstr(const std::string& narrow) { return SysAllocString(WideOfAnsi(narrow).c_str()); }

}  // namespace

// ---- The server object and the folder's items ----------------------------------------------

HRESULT VNMAPIFolder::GetServerObject(IServerObject** server) {
  if (!server) return E_POINTER;
  *server = nullptr;
  if (!store_) return E_UNEXPECTED;
  IServerObject* storeServer = nullptr;
  HRESULT hr = store_->GetServerObject(&storeServer);
  if (FAILED(hr) || !storeServer) return FAILED(hr) ? hr : E_UNEXPECTED;
  ULONG mapNumber = 0;
  if (descriptor_.GetMapNumber(&mapNumber) != 0) {
    *server = storeServer;
    return S_OK;
  }
  // A mapped object is its own server object, found in the server's object map.
  IServerMapStore* map = nullptr;
  hr = storeServer->GetObjectMap(&map);
  storeServer->Release();
  if (FAILED(hr) || !map) return FAILED(hr) ? hr : E_UNEXPECTED;
  VARIANT key;
  VariantInit(&key);
  key.vt = VT_I4;
  key.lVal = static_cast<LONG>(mapNumber);
  hr = map->OpenEntry(key, kMappedEntryKind, kMappedEntryFlags, server);
  map->Release();
  return hr;
}

HRESULT VNMAPIFolder::NewServerItem(IItemObj** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (descriptor_.GetTypeCode() <= 0 && !(flags_ & kFolderFlagNewContainer)) return E_NOINTERFACE;
  IServerObject* server = nullptr;
  if (FAILED(GetServerObject(&server)) || !server) return E_NOINTERFACE;
  BSTR handle = NewBstr(descriptor_.GetServerReference());
  IItemObj* opened = nullptr;
  const HRESULT hr = server->OpenItem(handle, &opened);
  SysFreeString(handle);
  server->Release();
  if (FAILED(hr) || !opened) return E_NOINTERFACE;
  if (parent_ && !parent_->descriptor_.GetServerReference().empty()) {
    BSTR parentHandle = NewBstr(parent_->descriptor_.GetServerReference());
    opened->SetParentHandle(parentHandle);
    SysFreeString(parentHandle);
  }
  if (descriptor_.GetServerReference().empty()) {
    // An item still to be made: a new container takes its parent's class.
    if ((flags_ & kFolderFlagNewContainer) && parent_) {
      // The kind resolution of a folder below a collection may have given it the parent's
      // codes already; the item takes them either way, or the client would store the new
      // container as an item of no class of its own (a mail message).
      if (descriptor_.GetBaseTypeCode() == 0) {
        const VNObjectDescriptorFolder& above = parent_->descriptor_;
        descriptor_.SetServerIdentity(above.GetTypeCode(), above.GetBaseTypeCode(), descriptor_.GetObjectId());
      }
      opened->SetBaseClassCode(descriptor_.GetBaseTypeCode());
    } else {
      opened->SetBaseClassCode(0);
    }
  }
  opened->SetFetchFlags(kFolderItemFetchFlags);
  opened->SetOptions(kFolderItemOptions);
  *item = opened;
  return S_OK;
}

HRESULT VNMAPIFolder::NewServerItemWithProps(IItemObj** item) {
  HRESULT hr = NewServerItem(item);
  if (FAILED(hr)) return hr;
  CopyItemRecordToServerItem(*item);
  if (parent_ && !parent_->descriptor_.GetServerReference().empty()) {
    BSTR parentHandle = NewBstr(parent_->descriptor_.GetServerReference());
    (*item)->SetParentHandle(parentHandle);
    SysFreeString(parentHandle);
  }
  return S_OK;
}

HRESULT VNMAPIFolder::CreateServerChild(const WCHAR* className, IItemObj** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  IItemObj* own = nullptr;
  HRESULT hr = NewServerItem(&own);
  if (FAILED(hr)) return hr;
  BSTR name = SysAllocString(className ? className : u"");
  hr = own->CreateChild(name, child);
  SysFreeString(name);
  own->Release();
  if (SUCCEEDED(hr) && *child) (*child)->SetFetchFlags(kFolderItemFetchFlags);
  return hr;
}

// ---- The item record in the parent's directory -------------------------------------------

HRESULT VNMAPIFolder::WithOwnEntry(bool writable, const std::function<HRESULT(MAPIEntry&, MAPIDirectory&)>& use) {
  if (!parent_) return E_POINTER;
  LibControlLock lock;
  MAPIDirectory* directory = nullptr;
  HRESULT hr = parent_->OpenChildDirectory(MAPI_FOLDER, writable ? TRUE : FALSE, &directory);
  if (FAILED(hr) || !directory) return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
  hr = MAPI_E_NOT_FOUND;
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCapacity(); ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    if (entry && entry->GetNumber() == GetObjectNumber()) {
      hr = use(*entry, *directory);
      break;
    }
  }
  directory->Release();
  return hr;
}

HRESULT VNMAPIFolder::StoreItemRecord(IItemObj* item) {
  if (!item) return E_INVALIDARG;
  if (!parent_) return E_POINTER;
  VARIANT record;
  VariantInit(&record);
  HRESULT hr = item->GetPropRecord(&record);
  if (FAILED(hr)) return hr;
  if (V_VT(&record) != (VT_UI1 | VT_BYREF) || !record.pbVal) return E_UNEXPECTED;
  const BYTE* block = record.pbVal;
  // The record's own size field, bounded by its block.
  ULONG length = 0;
  const SIZE_T available = GlobalSize(const_cast<BYTE*>(block));
  if (available < sizeof length) return E_UNEXPECTED;
  std::memcpy(&length, block, sizeof length);
  if (length > available) return E_UNEXPECTED;
  return WithOwnEntry(true, [&](MAPIEntry& entry, MAPIDirectory& directory) {
    HRESULT stored = entry.SetItemRecord(block, length);
    if (SUCCEEDED(stored)) stored = directory.Save(0);
    return stored;
  });
}

HRESULT VNMAPIFolder::CopyItemRecordToServerItem(IItemObj* item) {
  if (!item) return E_INVALIDARG;
  return WithOwnEntry(false, [item](MAPIEntry& entry, MAPIDirectory&) {
    const BYTE* block = entry.GetItemRecord();
    if (!block) return S_FALSE;
    VARIANT record;
    VariantInit(&record);
    record.vt = VT_UI1 | VT_BYREF;
    record.pbVal = const_cast<BYTE*>(block);
    LONG result = 0;
    return item->SetPropRecord(record, &result);
  });
}

HRESULT VNMAPIFolder::GetChildItemCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return WithOwnEntry(false, [count](MAPIEntry& entry, MAPIDirectory&) {
    const BYTE* block = entry.GetItemRecord();
    if (!block) return E_UNEXPECTED;
    int32_t value = 0;
    const HRESULT hr = ItemPropRecord::GetIntById(block, kItemPropChildCount, &value);
    // A record that does not say how many children there are gives no count.
    if (hr != S_OK) return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    *count = value;
    return S_OK;
  });
}

bool VNMAPIFolder::HasExpirationDate() {
  const HRESULT hr = WithOwnEntry(false, [](MAPIEntry& entry, MAPIDirectory&) {
    const BYTE* block = entry.GetItemRecord();
    return block ? ItemPropRecord::HasNoExpirationDate(block) : S_FALSE;
  });
  // The record's reader answers S_OK when the expiration entry is there.
  return hr == S_OK;
}

// ---- Shortcuts ----------------------------------------------------------------------------

void VNMAPIFolder::NotifyServerItemRemoved() {
  const UINT notice = descriptor_.IsLinkObject() ? IDS_SHORTCUT_REMOVED : IDS_SERVER_CONTAINER_REMOVED;
  if (store_) store_->SendStatusNotice(notice, descriptor_.GetDisplayName().c_str());
}

HRESULT VNMAPIFolder::BindToServerObject(IUnknown* object) {
  if (!object) return E_INVALIDARG;
  HeldRef<IItemObj> item;
  HRESULT hr = object->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(item.out()));
  if (FAILED(hr) || !item) return FAILED(hr) ? hr : E_NOINTERFACE;
  ULONG fetchFlags = 0;
  item->GetFetchFlags(&fetchFlags);
  item->SetFetchFlags(fetchFlags | kShortcutFetchFlags);
  LONG status = vnclient::kStatusOk;
  hr = item->Fetch(&status);
  IServerObject* mapped = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IServerObject, reinterpret_cast<void**>(&mapped))) && mapped) {
    descriptor_.FormatMappedName(mapped);
    mapped->Release();
  }
  LONG httpStatus = 0;
  if (hr == S_FALSE && status == vnclient::kStatusHttpFailure && SUCCEEDED(item->GetHttpStatus(&httpStatus)) &&
      httpStatus == kHttpNotFound) {
    NotifyServerItemRemoved();
    return MAPI_E_NOT_FOUND;
  }
  if (SUCCEEDED(hr)) hr = LoadFromServerItem(item.get(), nullptr, 0);
  return hr;
}

// ---- The store's server session -----------------------------------------------------------

HRESULT VNMAPIFolder::EnsureServerSession() {
  if (!store_) return E_UNEXPECTED;
  HRESULT hr = store_->LoginServer();
  if (FAILED(hr)) {
    const UINT text = hr == E_FAIL ? IDS_INTERNAL_ERROR : hr == E_ACCESSDENIED ? IDS_AUTH_DATA_MISSING : IDS_LOGIN_REFUSED;
    return RecordError(hr, text);
  }
  if (hr != S_OK && hr != S_FALSE) return hr;
  hr = store_->OpenServerEventChannel();
  if (FAILED(hr)) {
    if (hr == E_INVALIDARG) {
      store_->SendStatusNotice(IDS_NO_CHANGE_NOTICES, nullptr);
    } else {
      RecordError(hr, IDS_CLIENT_LIBRARY_NOT_LOADED);
      store_->SendStatusNotice(IDS_CLIENT_LIBRARY_NOT_LOADED, nullptr);
    }
  }
  return hr;
}

void VNMAPIFolder::ShowStatusNotice(UINT id, const char* text) {
  if (!store_) return;
  if (!text) {
    store_->SendStatusNotice(id, nullptr);
    return;
  }
  const std::u16string wide = WideOfAnsi(text);
  store_->SendStatusNotice(id, wide.c_str());
}

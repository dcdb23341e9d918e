// A folder's associated messages: made by CreateMessage with MAPI_ASSOCIATED, opened by
// entry identifier (the folder's and the store's OpenEntry) and by directory entry (the rows
// of the associated contents table).
#include <new>

#include "folders/folder_object.h"
#include "storekit/directories/directory_entry.h"
#include "messages/associated_message.h"

HRESULT VNMAPIFolder::CreateAssociatedMessage(VNMAPIAssociatedMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  auto* made = new (std::nothrow) VNMAPIAssociatedMessage(this);
  if (!made) return E_OUTOFMEMORY;
  const HRESULT hr = made->CreateCacheEntry();
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *message = made;
  return hr;
}

HRESULT VNMAPIFolder::OpenAssociatedMessageFromEntry(const BYTE* entryId, bool readOnly,
                                                     VNMAPIAssociatedMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  if (!entryId) return E_INVALIDARG;
  auto* made = new (std::nothrow) VNMAPIAssociatedMessage(this);
  if (!made) return E_OUTOFMEMORY;
  const HRESULT hr = made->OpenFromCacheEntry(entryId, readOnly);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *message = made;
  return hr;
}

HRESULT VNMAPIFolder::OpenAssociatedMessage(MAPIEntry* entry, ULONG, IMAPIProp** message) {
  if (!entry || !message) return E_INVALIDARG;
  *message = nullptr;
  BYTE* entryId = nullptr;
  HRESULT hr = NewChildEntryId(entry->GetName(), &entryId);
  if (FAILED(hr)) return hr;
  // A table row reads; it never writes.
  VNMAPIAssociatedMessage* opened = nullptr;
  hr = OpenAssociatedMessageFromEntry(entryId, true, &opened);
  MAPIFreeBuffer(entryId);
  if (FAILED(hr)) return hr;
  hr = static_cast<IMessage*>(opened)->QueryInterface(IID_IMessage, reinterpret_cast<void**>(message));
  opened->Release();
  return hr;
}

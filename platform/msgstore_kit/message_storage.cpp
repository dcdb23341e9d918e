/*
 * Wraps the platform's message-on-storage calls: sessions, opening messages, checking for a saved
 * one, reading its header and making memory storages. ReadMessageHeader shows the full order:
 * session, message, properties, then release in reverse.
 */
#include "msgstore_kit/message_storage.h"

namespace msgstorekit {
namespace {

constexpr const WCHAR* kPropertiesStream = u"__properties_version1.0";
constexpr DWORD kMemoryStorageMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

}  // namespace

HRESULT OpenMessageSession(LPMSGSESS* session) {
  LPMALLOC malloc = nullptr;
  // The allocator reference belongs to this function, so it is released whether or not the session
  // opened.
  CoGetMalloc(MEMCTX_TASK, &malloc);
  const HRESULT hr = OpenIMsgSession(malloc, MAPI_UNICODE, session);
  if (malloc != nullptr) malloc->Release();
  return hr;
}

HRESULT OpenMessageOnStorage(LPMSGSESS session, LPMAPISUP support, IStorage* storage, MSGCALLRELEASE* released,
                             ULONG token, LPMESSAGE* message) {
  LPMALLOC malloc = nullptr;
  CoGetMalloc(MEMCTX_TASK, &malloc);
  const HRESULT hr = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc, support,
                                    storage, released, token, MAPI_UNICODE, message);
  if (malloc != nullptr) malloc->Release();
  return hr;
}

bool HasBeenSaved(IStorage* storage) {
  IStream* properties = nullptr;
  const bool saved =
      SUCCEEDED(storage->OpenStream(kPropertiesStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &properties));
  if (properties != nullptr) properties->Release();
  return saved;
}

void ReadMessageHeader(IStorage* storage, std::u16string* subject, std::u16string* messageClass) {
  LPMSGSESS session = nullptr;
  if (OpenMessageSession(&session) != S_OK) return;
  LPMESSAGE message = nullptr;
  if (OpenMessageOnStorage(session, nullptr, storage, nullptr, 0, &message) == S_OK) {
    SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT_W, PR_MESSAGE_CLASS_W}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (SUCCEEDED(message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values))) {
      // GetProps also succeeds, with a warning, when a property is absent; that slot then carries
      // an error tag. Comparing the tag keeps the caller's text in that case: a message with a
      // class but no subject changes only messageClass.
      if (values[0].ulPropTag == PR_SUBJECT_W) *subject = values[0].Value.lpszW;
      if (values[1].ulPropTag == PR_MESSAGE_CLASS_W) *messageClass = values[1].Value.lpszW;
      MAPIFreeBuffer(values);
    }
    message->Release();
  }
  CloseIMsgSession(session);
}

HRESULT CreateMemoryStorage(IStorage** storage) {
  LPLOCKBYTES bytes = nullptr;
  // TRUE ties the memory to the byte array, which frees it on its last release. The storage keeps
  // its own reference, so the one here can go right after the creation.
  HRESULT hr = CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes);
  if (FAILED(hr)) return hr;
  hr = StgCreateDocfileOnILockBytes(bytes, kMemoryStorageMode, 0, storage);
  bytes->Release();
  return hr;
}

}  // namespace msgstorekit

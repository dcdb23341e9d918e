/*
 * Opens associated messages from the cache and builds one-off messages from server items. The
 * store's OpenEntry picks the opener by the identifier's path or by IsOneOffIdentifier, and calls
 * it while holding the store lock. Both openers give the caller a reference taken by
 * QueryInterface and release their own objects before they return. The one-off route fetches the
 * item first, then sets an option bit in the current options for as long as the message is being
 * built.
 */
#include "store/msg_store_open_messages.h"

#include <cstring>
#include <new>

#include "folders/folder_object.h"
#include "messages/associated_message.h"
#include "messages/oneoff_message.h"
#include "state/global_options.h"
#include "store/msg_store.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"

namespace {

// Status notices stay off while the one-off message is made: the item is no folder's, and
// what fails is answered to the caller alone.
class StatusNoticesOff {
 public:
  // Notes whether the bit was set already, so that the destructor clears it only when this object
  // set it; a nested use leaves the outer one in force.
  StatusNoticesOff() : wasOff_((CurrentOptions()->OptionWord3 & kOptions3StatusNoticesOff) != 0) {
    if (!wasOff_) UpdateOptions([](VNOptionSet& options) { options.OptionWord3 |= kOptions3StatusNoticesOff; });
  }
  ~StatusNoticesOff() {
    if (!wasOff_) UpdateOptions([](VNOptionSet& options) { options.OptionWord3 &= ~kOptions3StatusNoticesOff; });
  }
  StatusNoticesOff(const StatusNoticesOff&) = delete;
  StatusNoticesOff& operator=(const StatusNoticesOff&) = delete;

 private:
  bool wasOff_;
};

// The desktop client's item of the identifier, read from the server.
HRESULT LoadItemOfIdentifier(const BYTE* itemId, IItemObj** item) {
  *item = nullptr;
  IItemObj* made = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                reinterpret_cast<void**>(&made));
  if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_NOINTERFACE;
  LONG status = 0;
  hr = made->LoadFromBinaryId(itemId, kItemIdentifierBytes);
  if (SUCCEEDED(hr)) hr = made->Fetch(&status);
  // Only S_OK with status 0 counts as loaded. S_FALSE, or S_OK with another status, becomes
  // E_FAIL, so the caller never gets a half-read item.
  if (hr != S_OK || status != 0) {
    made->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  *item = made;
  return S_OK;
}

}  // namespace

bool IsOneOffIdentifier(ULONG cb, const BYTE* bytes, LPCIID iid) {
  if (cb != kItemIdentifierBytes || !bytes || !iid || !IsEqualIID(*iid, IID_IVNMapiMessage)) return false;
  ULONG stated = 0;
  std::memcpy(&stated, bytes, sizeof stated);
  return stated == cb;
}

HRESULT OpenAssociatedMessageEntry(VNMAPIMsgStore& store, const BYTE* entryId, LPCIID iid, ULONG flags,
                                   ULONG* objType, LPUNKNOWN* object) {
  VNMAPIFolder* parent = nullptr;
  if (FAILED(store.OpenParentFolder(entryId, &parent))) return E_NOINTERFACE;
  // Either flag alone is enough for write access: MAPI_MODIFY or MAPI_BEST_ACCESS makes this
  // false, flags of 0 make it true.
  const bool readOnly = (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) == 0;
  VNMAPIAssociatedMessage* message = nullptr;
  HRESULT hr = parent->OpenAssociatedMessageFromEntry(entryId, readOnly, &message);
  static_cast<IVNMapiFolder*>(parent)->Release();
  if (FAILED(hr)) return hr;
  hr = static_cast<IMessage*>(message)->QueryInterface(iid ? *iid : IID_IMessage, reinterpret_cast<void**>(object));
  if (SUCCEEDED(hr)) *objType = kObjectTypeAssociatedMessage;
  message->Release();
  return hr;
}

HRESULT OpenOneOffMessageEntry(VNMAPIMsgStore& store, const BYTE* itemId, LPCIID iid, ULONG* objType,
                               LPUNKNOWN* object) {
  IItemObj* item = nullptr;
  if (FAILED(LoadItemOfIdentifier(itemId, &item))) return E_NOINTERFACE;
  HRESULT hr = E_NOINTERFACE;
  {
    // Success and failure both leave through the end of this scope, where the destructor restores
    // the notices.
    StatusNoticesOff quiet;
    auto* root = new (std::nothrow) VNMAPIFolder(static_cast<VNFolderStore*>(&store));
    if (root && root->OpenFromCacheEntry(nullptr) == S_OK) {
      auto* message = new (std::nothrow) VNMAPIMessageOneOff(root);
      // The first failure in this chain skips the rest and leaves E_NOINTERFACE in hr; the
      // releases after it drop whichever objects were made.
      if (message && SUCCEEDED(message->LoadFromServerItemEx(item, nullptr, nullptr)) &&
          SUCCEEDED(static_cast<IMessage*>(message)->QueryInterface(iid ? *iid : IID_IMessage,
                                                                     reinterpret_cast<void**>(object)))) {
        *objType = MAPI_MESSAGE;
        hr = S_OK;
      }
      if (message) static_cast<IMessage*>(message)->Release();
    }
    if (root) static_cast<IVNMapiFolder*>(root)->Release();
  }
  item->Release();
  return hr;
}

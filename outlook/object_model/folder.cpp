/*
 * Serves folders and items with one class that knows its identifiers as hexadecimal text and
 * records a Display instead of opening a window. OpenOutlookFolder and OpenOutlookItem both run
 * OpenShownEntry, which goes from the session to the store to the entry, checks the entry's type
 * and builds a ShownEntry. The identifiers are fixed at construction, so reading them later needs
 * no session. An item also keeps its open message for Display to read.
 */
#include "object_model/folder.h"

#include "object_model/entry_id_text.h"
#include "object_model/item_window.h"
#include "object_model/simulation_state.h"

namespace vnoutlook {
namespace {

constexpr DISPID kEntryId = 1;
constexpr DISPID kStoreId = 2;
constexpr DISPID kDisplay = 3;

const vnp::DispatchMember kFolderMembers[] = {
    {u"EntryID", kEntryId},
    {u"StoreID", kStoreId},
    {u"Display", kDisplay},
};
const vnp::DispatchMembers kFolderMemberTable(kFolderMembers);

// A folder or an item: the same members; Display records into the kind's own list.
class ShownEntry final : public OutlookObject {
 public:
  // message: an item's message, held while the item lives (null for folders).
  ShownEntry(const char16_t* objectName, ShownKind kind, HostCorePtr core, const Bytes& entryId, const Bytes& storeId,
             IMessage* message)
      : OutlookObject(objectName, kFolderMemberTable, std::move(core)),
        kind_(kind),
        entryIdHex_(BytesToHex(entryId)),
        storeIdHex_(BytesToHex(storeId)),
        message_(message) {}

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override {
    switch (member) {
      case kEntryId:
        return call.IsPropertyGet() ? call.ReturnString(entryIdHex_.c_str()) : DISP_E_MEMBERNOTFOUND;
      case kStoreId:
        return call.IsPropertyGet() ? call.ReturnString(storeIdHex_.c_str()) : DISP_E_MEMBERNOTFOUND;
      case kDisplay:
        if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
        // An item is recorded with what is read from its message at the time of the call; a folder
        // has no message, so its identifiers alone are recorded.
        if (kind_ == ShownKind::kItem) {
          sim::DisplayedItem shown;
          shown.entryIdHex = entryIdHex_;
          shown.storeIdHex = storeIdHex_;
          ReadShownMessage(message_.p, &shown);
          sim_state::RecordItemDisplay(std::move(shown));
        } else {
          sim_state::RecordDisplay(kind_, entryIdHex_, storeIdHex_);
        }
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  const ShownKind kind_;
  const std::u16string entryIdHex_;
  const std::u16string storeIdHex_;
  Held<IMessage> message_;
};

// The references taken on the way sit in Held objects, so an early return releases the session,
// store and entry. On failure *shown stays null.
HRESULT OpenShownEntry(const HostCorePtr& core, ShownKind kind, const Bytes& entryId, const Bytes& storeId,
                       IDispatch** shown) {
  *shown = nullptr;
  Held<IMAPISession> session(core->Session());
  if (session.p == nullptr) return RPC_E_DISCONNECTED;
  Held<IMsgStore> store;
  // MAPI takes identifiers through non-const pointers but only reads them, hence the const_cast.
  // MDB_NO_DIALOG keeps the provider from showing a logon dialog.
  HRESULT hr = session.p->OpenMsgStore(0, static_cast<ULONG>(storeId.size()),
                                       reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(storeId.data())), nullptr,
                                       MDB_NO_DIALOG, store.out());
  if (FAILED(hr)) return hr;
  ULONG type = 0;
  Held<IUnknown> opened;
  hr = store.p->OpenEntry(static_cast<ULONG>(entryId.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entryId.data())),
                          nullptr, 0, &type, opened.out());
  if (FAILED(hr)) return hr;
  // OpenEntry opens whatever the identifier names: a message's identifier given to
  // OpenOutlookFolder succeeds above with type MAPI_MESSAGE and is turned away here.
  if (type != (kind == ShownKind::kFolder ? MAPI_FOLDER : MAPI_MESSAGE)) return MAPI_E_NOT_FOUND;
  // The entry's own identifier, as Outlook shows it, rather than the one it was asked by.
  Bytes ownId = entryId;
  // A failed query, a missing property or an empty value leaves ownId as the caller's identifier.
  // The bytes are copied before MAPIFreeBuffer, which accepts a null pointer when nothing was
  // read.
  Held<IMAPIProp> properties;
  LPSPropValue value = nullptr;
  if (SUCCEEDED(opened.p->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(properties.out()))) &&
      HrGetOneProp(properties.p, PR_ENTRYID, &value) == S_OK && value->Value.bin.cb != 0)
    ownId.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
  MAPIFreeBuffer(value);
  // An item keeps its message, as Outlook's item does, for the item window that shows it.
  IMessage* message = nullptr;
  // QueryInterface adds a reference that the ShownEntry's Held takes over, so it is not released
  // here.
  if (kind == ShownKind::kItem &&
      FAILED(opened.p->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&message))))
    message = nullptr;
  *shown = new ShownEntry(kind == ShownKind::kFolder ? u"MAPIFolder" : u"Item", kind, core, ownId, storeId, message);
  return S_OK;
}

}  // namespace

HRESULT OpenOutlookFolder(const HostCorePtr& core, const Bytes& entryId, const Bytes& storeId, IDispatch** folder) {
  return OpenShownEntry(core, ShownKind::kFolder, entryId, storeId, folder);
}

HRESULT OpenOutlookItem(const HostCorePtr& core, const Bytes& entryId, const Bytes& storeId, IDispatch** item) {
  return OpenShownEntry(core, ShownKind::kItem, entryId, storeId, item);
}

}  // namespace vnoutlook

#include "object_model/folder.h"

#include "object_model/entry_id_text.h"
#include "object_model/simulation_state.h"

namespace vnoutlook {
namespace {

constexpr DISPID kEntryId = 1;
constexpr DISPID kStoreId = 2;
constexpr DISPID kDisplay = 3;

const vnp::DispatchMember kMembers[] = {
    {u"EntryID", kEntryId},
    {u"StoreID", kStoreId},
    {u"Display", kDisplay},
};
const vnp::DispatchMembers kMemberTable(kMembers);

class Folder final : public OutlookObject {
 public:
  Folder(HostCorePtr core, Bytes entryId, Bytes storeId)
      : OutlookObject(u"MAPIFolder", kMemberTable, std::move(core)),
        entryIdHex_(BytesToHex(entryId)),
        storeIdHex_(BytesToHex(storeId)) {}

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override {
    switch (member) {
      case kEntryId:
        return call.IsPropertyGet() ? call.ReturnString(entryIdHex_.c_str()) : DISP_E_MEMBERNOTFOUND;
      case kStoreId:
        return call.IsPropertyGet() ? call.ReturnString(storeIdHex_.c_str()) : DISP_E_MEMBERNOTFOUND;
      case kDisplay:
        if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
        sim_state::RecordDisplay(entryIdHex_, storeIdHex_);
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  const std::u16string entryIdHex_;
  const std::u16string storeIdHex_;
};

}  // namespace

HRESULT OpenOutlookFolder(const HostCorePtr& core, const Bytes& entryId, const Bytes& storeId, IDispatch** folder) {
  *folder = nullptr;
  Held<IMAPISession> session(core->Session());
  if (session.p == nullptr) return RPC_E_DISCONNECTED;
  Held<IMsgStore> store;
  HRESULT hr = session.p->OpenMsgStore(0, static_cast<ULONG>(storeId.size()),
                                       reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(storeId.data())), nullptr,
                                       MDB_NO_DIALOG, store.out());
  if (FAILED(hr)) return hr;
  ULONG type = 0;
  Held<IUnknown> opened;
  hr = store.p->OpenEntry(static_cast<ULONG>(entryId.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entryId.data())),
                          nullptr, 0, &type, opened.out());
  if (FAILED(hr)) return hr;
  if (type != MAPI_FOLDER) return MAPI_E_NOT_FOUND;
  // The folder's own identifier, as Outlook shows it, rather than the one it was asked by.
  Bytes ownId = entryId;
  Held<IMAPIProp> properties;
  LPSPropValue value = nullptr;
  if (SUCCEEDED(opened.p->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(properties.out()))) &&
      HrGetOneProp(properties.p, PR_ENTRYID, &value) == S_OK && value->Value.bin.cb != 0)
    ownId.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
  MAPIFreeBuffer(value);
  *folder = new Folder(core, std::move(ownId), storeId);
  return S_OK;
}

}  // namespace vnoutlook

/*
 * Answers the NameSpace members with a folder, an item, the top folders or nothing, or raises an
 * error. Member parts the one property from the methods; the method handlers turn their arguments
 * into a binary entry identifier and store identifier and pass both to ReturnEntry, which opens
 * the object. A wrong argument count or type returns its plain code, while a failure of the work
 * itself goes through Raise. The object adds no state of its own: the session is taken from the
 * core on each call that needs it.
 */
#include "object_model/name_space.h"

#include <new>

#include "object_model/default_folders.h"
#include "object_model/entry_id_text.h"
#include "object_model/folder.h"
#include "object_model/simulation_state.h"

namespace vnoutlook {
namespace {

constexpr DISPID kGetDefaultFolder = 1;
constexpr DISPID kPickFolder = 2;
constexpr DISPID kGetFolderFromId = 3;
constexpr DISPID kGetItemFromId = 4;
constexpr DISPID kTopFolders = 5;

const vnp::DispatchMember kNameSpaceMembers[] = {
    {u"GetDefaultFolder", kGetDefaultFolder},
    {u"PickFolder", kPickFolder},
    {u"GetFolderFromID", kGetFolderFromId},
    {u"GetItemFromID", kGetItemFromId},
    {u"Folders", kTopFolders},
};
const vnp::DispatchMembers kNameSpaceMemberTable(kNameSpaceMembers);

class NameSpace final : public OutlookObject {
 public:
  explicit NameSpace(HostCorePtr core) : OutlookObject(u"NameSpace", kNameSpaceMemberTable, std::move(core)) {}

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override {
    // Folders is the one property, so it is settled before the IsMethod test below, which would
    // turn a property read away.
    if (member == kTopFolders) {
      if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
      IDispatch* folders = nullptr;
      const HRESULT hr = NewTopFolders(Core(), &folders);
      if (FAILED(hr)) return Raise(call, hr);
      Held<IDispatch> held(folders);
      return call.ReturnDispatch(folders);
    }
    if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
    switch (member) {
      case kGetDefaultFolder:
        return GetDefaultFolder(call);
      case kPickFolder:
        return PickFolder(call);
      case kGetFolderFromId:
        return GetEntryFromId(call, ShownKind::kFolder);
      case kGetItemFromId:
        return GetEntryFromId(call, ShownKind::kItem);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  // Answers the folder or item object, or raises the failure.
  HRESULT ReturnEntry(vnp::DispatchCall& call, const Bytes& entryId, const Bytes& storeId,
                      ShownKind kind = ShownKind::kFolder) {
    // The kind picks the opener. It defaults to folder, so GetDefaultFolder and PickFolder leave
    // it out.
    IDispatch* shown = nullptr;
    const HRESULT hr = kind == ShownKind::kFolder ? OpenOutlookFolder(Core(), entryId, storeId, &shown)
                                                  : OpenOutlookItem(Core(), entryId, storeId, &shown);
    if (FAILED(hr)) return Raise(call, hr);
    Held<IDispatch> held(shown);
    return call.ReturnDispatch(shown);
  }

  HRESULT GetDefaultFolder(vnp::DispatchCall& call) {
    HRESULT hr = call.ExpectArguments(1, 1);
    LONG number = 0;
    // hr carries the first failure past the steps that follow; up to here it is returned plain,
    // and from the session on it is raised.
    if (SUCCEEDED(hr)) hr = call.GetLong(0, &number);
    if (FAILED(hr)) return hr;
    Held<IMAPISession> session(Core()->Session());
    if (session.p == nullptr) return Raise(call, RPC_E_DISCONNECTED);
    Bytes storeId;
    hr = DefaultStoreId(session.p, &storeId);
    Held<IMsgStore> store;
    // MDB_NO_DIALOG keeps the store from prompting, so a logon that needs input fails here and the
    // folder lookup is skipped.
    if (SUCCEEDED(hr))
      hr = session.p->OpenMsgStore(0, static_cast<ULONG>(storeId.size()), reinterpret_cast<LPENTRYID>(storeId.data()),
                                   nullptr, MDB_NO_DIALOG, store.out());
    Bytes entryId;
    if (SUCCEEDED(hr)) hr = DefaultFolderEntryId(store.p, number, &entryId);
    // S_FALSE is a success code and passes this test, so it needs its own check before entryId is
    // used.
    if (FAILED(hr)) return Raise(call, hr);
    // A default folder the store does not have: no folder.
    if (hr == S_FALSE) return call.ReturnDispatch(nullptr);
    return ReturnEntry(call, entryId, storeId);
  }

  HRESULT PickFolder(vnp::DispatchCall& call) {
    const HRESULT hr = call.ExpectArguments(0, 0);
    if (FAILED(hr)) return hr;
    std::u16string entryHex;
    std::u16string storeHex;
    // With nothing scripted the call succeeds with a null object, so a caller has to test the
    // result and not only the error.
    if (!sim_state::PickedFolder(&entryHex, &storeHex)) return call.ReturnDispatch(nullptr);
    Bytes entryId;
    Bytes storeId;
    if (!HexToBytes(entryHex, &entryId) || !HexToBytes(storeHex, &storeId)) return Raise(call, E_INVALIDARG);
    return ReturnEntry(call, entryId, storeId);
  }

  // GetFolderFromID and GetItemFromID: the entry identifier, then the store's (none: the
  // default store), both as hexadecimal texts.
  HRESULT GetEntryFromId(vnp::DispatchCall& call, ShownKind kind) {
    HRESULT hr = call.ExpectArguments(1, 2);
    BSTR entryText = nullptr;
    if (SUCCEEDED(hr)) hr = call.GetString(0, &entryText);
    if (FAILED(hr)) return hr;
    // The text is copied by its BSTR length, then freed at once, so the later returns have nothing
    // to release.
    const std::u16string entryHex(entryText, SysStringLen(entryText));
    SysFreeString(entryText);
    std::u16string storeHex;
    // An omitted store and an empty store text both leave storeHex empty, and so both mean the
    // default store.
    if (call.HasArgument(1)) {
      BSTR storeText = nullptr;
      if (FAILED(hr = call.GetString(1, &storeText))) return hr;
      storeHex.assign(storeText, SysStringLen(storeText));
      SysFreeString(storeText);
    }
    Bytes entryId;
    Bytes storeId;
    // Checked before the store, so a malformed entry identifier fails without touching the
    // session.
    if (!HexToBytes(entryHex, &entryId)) return Raise(call, E_INVALIDARG);
    if (storeHex.empty()) {
      Held<IMAPISession> session(Core()->Session());
      if (session.p == nullptr) return Raise(call, RPC_E_DISCONNECTED);
      if (FAILED(hr = DefaultStoreId(session.p, &storeId))) return Raise(call, hr);
    } else if (!HexToBytes(storeHex, &storeId)) {
      return Raise(call, E_INVALIDARG);
    }
    return ReturnEntry(call, entryId, storeId, kind);
  }
};

}  // namespace

// Null when memory runs out; the nothrow form keeps an exception from reaching the caller.
IDispatch* NewNameSpace(HostCorePtr core) { return new (std::nothrow) NameSpace(std::move(core)); }

}  // namespace vnoutlook

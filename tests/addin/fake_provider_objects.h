// Provider objects and Outlook items for the add-in's unit tests (over the stubs of
// mapi_stubs.h, on the stack, their reference count checked): a provider message standing for one client item,
// and an Outlook item or selection that hands them out the way Outlook's object model does.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "mapi_stubs.h"
#include "platform/mapi.h"
#include "platform/ole.h"
#include "storekit/vncms_interfaces.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnoutlook/object_model_ids.h"

namespace addintest {

// Every message method answering E_NOTIMPL; a fake overrides what its test needs.
class MessageStubs : public MapiPropStubs<IVNMapiMessage> {
 public:
  HRESULT GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override { return E_NOTIMPL; }
  HRESULT GetAttachmentTable(ULONG, LPMAPITABLE*) override { return E_NOTIMPL; }
  HRESULT OpenAttach(ULONG, LPCIID, ULONG, LPATTACH*) override { return E_NOTIMPL; }
  HRESULT CreateAttach(LPCIID, ULONG, ULONG*, LPATTACH*) override { return E_NOTIMPL; }
  HRESULT DeleteAttach(ULONG, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return E_NOTIMPL; }
  HRESULT GetRecipientTable(ULONG, LPMAPITABLE*) override { return E_NOTIMPL; }
  HRESULT ModifyRecipients(ULONG, LPADRLIST) override { return E_NOTIMPL; }
  HRESULT SubmitMessage(ULONG) override { return E_NOTIMPL; }
  HRESULT SetReadFlag(ULONG) override { return E_NOTIMPL; }
  HRESULT RefreshFromServerItem(ULONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetEntryIdHex(BSTR*, BSTR*) override { return E_NOTIMPL; }
  HRESULT DisplaySummary(ULONG) override { return E_NOTIMPL; }
  HRESULT GetOutlookItem(IDispatch**) override { return E_NOTIMPL; }
  HRESULT RegisterOpen(ULONG) override { return E_NOTIMPL; }
  HRESULT UnregisterOpen() override { return E_NOTIMPL; }
  HRESULT SetLock(LONG) override { return E_NOTIMPL; }
  HRESULT RunItemCommand() override { return E_NOTIMPL; }
};

// Every folder method answering E_NOTIMPL; a fake overrides what its test needs.
class FolderStubs : public ProviderFolderStubs<MapiPropStubs<IVNMapiFolder>> {
 public:
  HRESULT GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override { return E_NOTIMPL; }
};

// A new client item object (the simulated client's) pointing at the server object of a
// handle text ("Document-5"); null when it cannot be made.
inline IItemObj* NewClientItem(const char16_t* handle) {
  IItemObj* item = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                              reinterpret_cast<void**>(&item))))
    return nullptr;
  BSTR text = SysAllocString(handle);
  const HRESULT hr = item->SetHandle(text);
  SysFreeString(text);
  if (FAILED(hr)) {
    item->Release();
    return nullptr;
  }
  return item;
}

// A provider message whose client item is `item` (the provider hands out its server item).
// SetLock records its modes and answers lockResult.
class FakeProviderMessage final : public MessageStubs {
 public:
  explicit FakeProviderMessage(IUnknown* item) : item_(item) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(riid, IID_IItemObj)) {
      return item_ != nullptr ? item_->QueryInterface(riid, object) : E_NOINTERFACE;
    }
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIProp) && !IsEqualIID(riid, IID_IMessage) &&
        !IsEqualIID(riid, IID_IVNMapiMessage)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IVNMapiMessage*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT SetLock(LONG mode) override {
    lockModes.push_back(mode);
    cursorsAtLock.push_back(GetCursor());
    return lockResult;
  }

  std::vector<LONG> lockModes;
  std::vector<HCURSOR> cursorsAtLock;  // the cursor shown while each lock call ran
  HRESULT lockResult = S_OK;

 private:
  IUnknown* item_;
};

// An Outlook item answering one typed item interface (mail, document, post...) and its
// MAPIOBJECT (none: the member fails).
inline constexpr DISPID kItemMapiObjectMember = 1;
inline constexpr vnp::DispatchMember kOutlookItemMembers[] = {{u"MAPIOBJECT", kItemMapiObjectMember}};
inline const vnp::DispatchMembers kOutlookItemTable(kOutlookItemMembers);

class FakeOutlookItem final : public vnp::DispatchImpl<IDispatch>, public CountedObject {
 public:
  FakeOutlookItem(const IID& typed, IUnknown* mapiObject)
      : DispatchImpl(kOutlookItemTable), typed_(typed), mapiObject_(mapiObject) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) && !IsEqualIID(riid, typed_)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return Add(); }
  ULONG Release() override { return Drop(); }

 protected:
  HRESULT InvokeMember(DISPID, vnp::DispatchCall& call) override {
    return mapiObject_ != nullptr ? call.ReturnUnknown(mapiObject_) : DISP_E_MEMBERNOTFOUND;
  }

 private:
  IID typed_;
  IUnknown* mapiObject_;
};

// Application.ActiveExplorer.Selection over a list of items; each member can be made to fail.
inline constexpr DISPID kSelActiveExplorer = 1;
inline constexpr DISPID kSelSelection = 2;
inline constexpr DISPID kSelCount = 3;
inline constexpr DISPID kSelItem = 4;
inline constexpr vnp::DispatchMember kSelectionOutlookMembers[] = {{u"ActiveExplorer", kSelActiveExplorer},
                                                                   {u"Selection", kSelSelection},
                                                                   {u"Count", kSelCount},
                                                                   {u"Item", kSelItem}};
inline const vnp::DispatchMembers kSelectionOutlookTable(kSelectionOutlookMembers);

// One object plays the Application, the explorer and the selection: enough for code that
// only walks Application.ActiveExplorer.Selection.
class FakeSelectionOutlook final : public vnp::DispatchImpl<IDispatch>, public CountedObject {
 public:
  FakeSelectionOutlook() : DispatchImpl(kSelectionOutlookTable) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return Add(); }
  ULONG Release() override { return Drop(); }

  std::vector<IDispatch*> items;
  DISPID failing = 0;  // the member that fails with E_FAIL
  std::vector<LONG> asked;  // the indexes Item was called with

 protected:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override {
    if (member == failing) return E_FAIL;
    switch (member) {
      case kSelCount:
        return call.ReturnLong(static_cast<LONG>(items.size()));
      case kSelItem: {
        LONG index = 0;
        const HRESULT hr = call.GetLong(0, &index);
        if (FAILED(hr)) return hr;
        asked.push_back(index);
        if (index < 1 || static_cast<size_t>(index) > items.size()) return DISP_E_BADINDEX;
        return call.ReturnDispatch(items[static_cast<size_t>(index) - 1]);
      }
      default:
        return call.ReturnDispatch(this);
    }
  }
};

// A client item of the sample server by its handle text, fetched unless told otherwise
// (AddRef'd; null when the client cannot make one).
inline IItemObj* SampleServerItem(const WCHAR* handle, bool fetch = true) {
  IItemObj* item = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                              reinterpret_cast<void**>(&item)))) {
    return nullptr;
  }
  BSTR text = SysAllocString(handle);
  item->SetHandle(text);
  SysFreeString(text);
  LONG status = 0;
  if (fetch) item->Fetch(&status);
  return item;
}

}  // namespace addintest

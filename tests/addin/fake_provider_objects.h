// Provider objects and Outlook items for the add-in's unit tests: MAPI objects on the stack
// whose reference count the tests check, a provider message standing for one client item,
// and an Outlook item or selection that hands them out the way Outlook's object model does.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "platform/ole.h"
#include "storekit/vncms_interfaces.h"
#include "vnclient/ids.h"
#include "vnoutlook/object_model_ids.h"

namespace addintest {

class CountedObject {
 public:
  ULONG References() const { return references_; }

 protected:
  ULONG Add() { return ++references_; }
  ULONG Drop() { return --references_; }  // stack objects: the test checks the count instead

 private:
  std::atomic<ULONG> references_{1};
};

// The property methods no fake here needs, and the reference count of an object on the stack.
template <typename Interface>
class MapiPropStubs : public Interface, public CountedObject {
 public:
  ULONG AddRef() override { return Add(); }
  ULONG Release() override { return Drop(); }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return E_NOTIMPL; }
  HRESULT SaveChanges(ULONG) override { return E_NOTIMPL; }
  HRESULT GetPropList(ULONG, LPSPropTagArray*) override { return E_NOTIMPL; }
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return E_NOTIMPL; }
  HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return E_NOTIMPL; }
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return E_NOTIMPL; }
  HRESULT CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                 LPSPropProblemArray*) override {
    return E_NOTIMPL;
  }
  HRESULT CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override {
    return E_NOTIMPL;
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override { return E_NOTIMPL; }
  HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return E_NOTIMPL; }
};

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
    return lockResult;
  }

  std::vector<LONG> lockModes;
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

}  // namespace addintest

// Stubs of the MAPI property, folder and provider-folder methods the add-in's fakes do not
// need, and a reference count for fakes on the stack.
#pragma once

#include <atomic>

#include "platform/mapi.h"
#include "storekit/vncms_interfaces.h"

namespace addintest {

// The count starts at 1 for the test that owns the object, and reaching 0 deletes nothing. A fake
// may therefore live on the stack or in a smart pointer, and a test finds a leaked or surplus
// release by comparing the count with 1.
class CountedObject {
 public:
  // After balanced use this is 1 again; 2 means that one reference was kept.
  ULONG References() const { return references_; }

 protected:
  ULONG Add() { return ++references_; }
  ULONG Drop() { return --references_; }  // stack objects: the test checks the count instead

 private:
  // Atomic, so that references taken and dropped on different threads are still counted correctly.
  std::atomic<ULONG> references_{1};
};

// The property methods no fake here needs, and the reference count of an object on the stack.
template <typename Interface>
class MapiPropStubs : public Interface, public CountedObject {
 public:
  // Reference counting is the only behaviour supplied here. QueryInterface and GetProps are not
  // defined, so a fake has to write both before it can be instantiated.
  ULONG AddRef() override { return Add(); }
  ULONG Release() override { return Drop(); }
  // This and the stubs below leave their output parameters untouched, so a caller may read an
  // output only after checking the result.
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return E_NOTIMPL; }
  // Saving fails as well: a fake whose caller expects a save to succeed has to override this.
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

// The container, folder and provider-folder methods of IVNMapiFolder, each E_NOTIMPL; a fake
// overrides what it answers (GetProps is left to it).
template <typename Base>
class ProviderFolderStubs : public Base {
 public:
  // Base has to bring the interface itself, with its property methods and reference count, as
  // MapiPropStubs does. `override` makes the compiler refuse a Base that lacks one of these
  // methods or declares it with another signature.
  HRESULT OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) override { return E_NOTIMPL; }
  // No table is handed out, so code that lists a folder's contents or subfolders needs a fake with
  // an override here.
  HRESULT GetContentsTable(ULONG, LPMAPITABLE*) override { return E_NOTIMPL; }
  HRESULT GetHierarchyTable(ULONG, LPMAPITABLE*) override { return E_NOTIMPL; }
  HRESULT SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return E_NOTIMPL; }
  HRESULT GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override { return E_NOTIMPL; }
  HRESULT CreateMessage(LPCIID, ULONG, LPMESSAGE*) override { return E_NOTIMPL; }
  HRESULT CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return E_NOTIMPL; }
  HRESULT DeleteMessages(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return E_NOTIMPL; }
  HRESULT CreateFolder(ULONG, LPTSTR, LPTSTR, LPCIID, ULONG, LPMAPIFOLDER*) override { return E_NOTIMPL; }
  HRESULT CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    return E_NOTIMPL;
  }
  HRESULT DeleteFolder(ULONG, LPENTRYID, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return E_NOTIMPL; }
  HRESULT SetReadFlags(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return E_NOTIMPL; }
  HRESULT GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT SaveContentsSort(LPSSortOrderSet, ULONG) override { return E_NOTIMPL; }
  HRESULT EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return E_NOTIMPL; }
  // From here on come the methods IVNMapiFolder adds to those of IMAPIFolder. Their order in this
  // class is free, since an override takes the vtable slot its interface gave it.
  HRESULT Refresh(ULONG) override { return E_NOTIMPL; }
  HRESULT AddShortcutFolder(IUnknown*, LPVOID, ULONG, IVNMapiFolder**) override { return E_NOTIMPL; }
  HRESULT GetEntryIdHex(BSTR*, BSTR*) override { return E_NOTIMPL; }
  HRESULT OpenSpecialFolder(LPCWSTR, IVNMapiFolder**) override { return E_NOTIMPL; }
  HRESULT DisplayMessageSummary(ULONG, LPENTRYID, ULONG) override { return E_NOTIMPL; }
  HRESULT SetOutlookApplication(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetOutlookFolder(IDispatch**) override { return E_NOTIMPL; }
  HRESULT SetProcessFlag(LONG) override { return E_NOTIMPL; }
  HRESULT ClearProcessFlag() override { return E_NOTIMPL; }
};

}  // namespace addintest

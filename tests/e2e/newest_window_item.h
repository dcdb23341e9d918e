// How the whole-system tests reach the item shown in the message window Outlook opened last,
// through Outlook's automation interfaces.
#pragma once

#include "platform/ole.h"
#include "platform/ole/dispatch_helper.h"
#include "runtime_fixture.h"
#include "vnoutlook/registration.h"

namespace e2etest {

// The current item of the newest message window (call on Outlook's thread); S_OK with `item` set.
inline HRESULT LastInspectorItem(rttest::Ref<IDispatch>& item) {
  rttest::Ref<IUnknown> active;
  rttest::Ref<IDispatch> application;
  HRESULT hr = GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, active.out());
  if (hr == S_OK) hr = active->QueryInterface(IID_IDispatch, application.out_void());
  if (hr != S_OK) return hr;
  VARIANT inspectors, count, inspector, current;
  for (VARIANT* v : {&inspectors, &count, &inspector, &current}) VariantInit(v);
  hr = vnp::InvokeByName(application.p, u"Inspectors", DISPATCH_PROPERTYGET, nullptr, 0, &inspectors);
  if (hr == S_OK) hr = vnp::InvokeByName(inspectors.pdispVal, u"Count", DISPATCH_PROPERTYGET, nullptr, 0, &count);
  if (hr == S_OK) hr = vnp::InvokeByName(inspectors.pdispVal, u"Item", DISPATCH_METHOD, &count, 1, &inspector);
  if (hr == S_OK)
    hr = vnp::InvokeByName(inspector.pdispVal, u"CurrentItem", DISPATCH_PROPERTYGET, nullptr, 0, &current);
  if (hr == S_OK && current.vt == VT_DISPATCH && current.pdispVal != nullptr) {
    item.p = current.pdispVal;
    item.p->AddRef();
  } else if (hr == S_OK) {
    hr = E_UNEXPECTED;
  }
  for (VARIANT* v : {&inspectors, &count, &inspector, &current}) VariantClear(v);
  return hr;
}

}  // namespace e2etest

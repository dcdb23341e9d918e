// The add-in object's ribbon: its XML and the callbacks Office calls by name.
#include <string>

#include "addin/addin_module.h"
#include "addin/command_extension.h"
#include "addin/resource_string.h"
#include "addin/ribbon_state.h"
#include "addin/ribbon_xml.h"
#include "platform/win32/kernel/text.h"

namespace {

constexpr const WCHAR* kSelectedItemIndex = u"0";

// Even an empty text gives an allocated zero-length BSTR, so a null result here can only mean that
// memory ran out. The caller receives the string and has to free it.
HRESULT ReturnText(const std::u16string& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReturnState(bool state, VARIANT_BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = state ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

std::u16string AddinText(UINT id) {
  TResString text(id);
  return text.GetTextOrEmpty();
}

}  // namespace

HRESULT CCommandExtension::GetCustomUI(BSTR ribbonId, BSTR* xml) {
  if (xml == nullptr) return E_POINTER;
  *xml = nullptr;
  // A ribbon id other than the explorer's is answered with S_OK and an empty text rather than an
  // error. AddinText runs once for each placeholder while the XML is being built.
  return ReturnText(IsExplorerRibbon(ribbonId) ? RibbonXml(AddinText) : std::u16string(), xml);
}

HRESULT CCommandExtension::MapServer(IDispatch*) { return S_OK; }
HRESULT CCommandExtension::DisconnectMap(IDispatch*) { return S_OK; }
HRESULT CCommandExtension::CreateShortcut(IDispatch*) { return S_OK; }

HRESULT CCommandExtension::ChangeStateSelection(IDispatch* ribbonControl, VARIANT_BOOL isSelected) {
  std::u16string id;
  // The result can be ignored: RibbonControlId clears id first, so after a failure the comparison
  // below simply matches nothing.
  RibbonControlId(ribbonControl, &id);
  if (lstrcmpiW(id.c_str(), kLockStateCheckBoxId) == 0) SetSelectedDocumentLock(isSelected != VARIANT_FALSE);
  return S_OK;
}

HRESULT CCommandExtension::ChangeItemSelection(IDispatch* ribbonControl, BSTR*, LONG) {
  std::u16string id;
  RibbonControlId(ribbonControl, &id);
  return S_OK;
}

HRESULT CCommandExtension::GetImage(BSTR imageName, IDispatch** picture) {
  return LoadRibbonImage(AddinInstance(), imageName, picture);
}

// E_POINTER is the one failure passed on. When the text cannot be allocated, Office gets S_OK and
// a null string.
HRESULT CCommandExtension::GetLabelValue(IDispatch* ribbonControl, BSTR* newText) {
  std::u16string id;
  RibbonControlId(ribbonControl, &id);
  const HRESULT hr = ReturnText(RibbonLabelValue(id, selectedItem_), newText);
  return hr == E_POINTER ? hr : S_OK;
}

// The template names this method both for getEnabled and for the tools group's getVisible, so the
// same false answer greys out a button but hides the whole group. False is stored first, so that a
// control whose id cannot be read counts as disabled.
HRESULT CCommandExtension::GetEnabled(IDispatch* ribbonControl, VARIANT_BOOL* newState) {
  if (newState == nullptr) return E_POINTER;
  *newState = VARIANT_FALSE;
  std::u16string id;
  if (FAILED(RibbonControlId(ribbonControl, &id))) return S_OK;
  return ReturnState(RibbonControlEnabled(id, selectedItem_, IsClientToolInstalled), newState);
}

HRESULT CCommandExtension::GetSelectedItemIndex(IDispatch* ribbonControl, BSTR* itemIndex) {
  std::u16string id;
  RibbonControlId(ribbonControl, &id);
  return ReturnText(kSelectedItemIndex, itemIndex);
}

HRESULT CCommandExtension::GetPressed(IDispatch* ribbonControl, VARIANT_BOOL* newState) {
  if (newState == nullptr) return E_POINTER;
  *newState = VARIANT_FALSE;
  std::u16string id;
  if (FAILED(RibbonControlId(ribbonControl, &id))) return S_OK;
  return ReturnState(RibbonControlPressed(id, selectedItem_), newState);
}

// Keeps the reference QueryInterface returned, for OnShow and OnHide to use later. The previous
// ribbon is released only once the new one has been obtained, so a failed query leaves the old
// pointer usable.
HRESULT CCommandExtension::OnLoad(IDispatch* ribbonUi) {
  IRibbonUI* ribbon = nullptr;
  if (ribbonUi != nullptr &&
      SUCCEEDED(ribbonUi->QueryInterface(IID_IRibbonUI, reinterpret_cast<void**>(&ribbon))) && ribbon != nullptr) {
    if (ribbon_ != nullptr) ribbon_->Release();
    ribbon_ = ribbon;
  }
  return S_OK;
}

// Invalidates the whole ribbon, so the state callbacks run again against the current
// selectedItem_; OnHide limits itself to the tab.
HRESULT CCommandExtension::OnShow(IDispatch*) {
  if (ribbon_ != nullptr) ribbon_->Invalidate();
  return S_OK;
}

HRESULT CCommandExtension::OnHide(IDispatch*) {
  if (ribbon_ == nullptr) return S_OK;
  InvalidateRibbonControl(ribbon_, kRibbonTabId);
  return S_OK;
}

HRESULT CCommandExtension::SaveMailMessageInHTML(IUnknown*, IDispatch*, LONG, BSTR*) { return E_NOTIMPL; }

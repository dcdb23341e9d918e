/*
 * Works out what the ribbon's controls show, from the selected server item and the tools on disk.
 * RibbonControlId turns the control Office passes into an id, and the enabled, pressed and label
 * functions branch on that id. Those that depend on the item read it afresh through
 * ReadSelectedItemState on each call, so nothing is cached between callbacks. The rest supports
 * the callbacks: redrawing one control and loading its pictures.
 */
#include "addin/ribbon_state.h"

#include "addin/plain_files.h"
#include "addin/selected_items.h"
#include "support/client_data_location.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnoutlook/office_interfaces.h"

namespace {

constexpr size_t kProgramsFolderChars = 260;

// The last error of a failed load as an HRESULT; never success.
HRESULT LastLoadError() {
  const DWORD error = GetLastError();
  // Zero needs its own case, because HRESULT_FROM_WIN32(0) is S_OK and the caller would take a
  // failed load for a good one.
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Takes ownership of the BSTR: it is freed here and must not be used afterwards. Null gives an
// empty text.
std::u16string TakeText(BSTR text) {
  std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
  SysFreeString(text);
  return copy;
}

}  // namespace

bool IsClientToolInstalled(const WCHAR* name) {
  WCHAR folder[kProgramsFolderChars + 1] = {};
  if (name == nullptr || GetClientProgramsLocation(folder) != 0) return false;
  std::u16string path(folder);
  // Adds the separator only where it is missing, so a folder given with or without a trailing
  // backslash leads to the same path.
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += name;
  return IsExistingPlainFile(path.c_str());
}

SelectedItemState ReadSelectedItemState(IUnknown* selectedItem) {
  SelectedItemState state;
  IItemObj* item = ClientItemOf(selectedItem);
  if (item == nullptr) return state;
  // A failing call may still have written to the field, so the code is put back to 0, which
  // matches neither item kind.
  if (FAILED(item->GetClassCode(&state.typeCode))) state.typeCode = 0;
  LONG locked = 0;
  state.locked = SUCCEEDED(item->GetLockState(&locked)) && locked != 0;
  item->Release();
  return state;
}

// Searching from the right keeps brackets that belong to the name: "Sales (EU) (r1)" gives "Sales
// (EU)". For "Sales (r1)" the bracket is at 6 and the blank at 5, so the first five characters
// remain. A text that starts with its only bracket gives an empty name and still S_OK.
HRESULT LockOwnerName(const std::u16string& ownerText, std::u16string* name) {
  name->clear();
  if (ownerText.empty()) return E_FAIL;
  const size_t open = ownerText.rfind(u'(');
  if (open == std::u16string::npos) {
    *name = ownerText;
    return S_OK;
  }
  const size_t end = open > 0 && ownerText[open - 1] == u' ' ? open - 1 : open;
  *name = ownerText.substr(0, end);
  return S_OK;
}

HRESULT GetLockOwnerName(IUnknown* selectedItem, std::u16string* name) {
  name->clear();
  IItemObj* item = ClientItemOf(selectedItem);
  if (item == nullptr) return E_FAIL;
  BSTR owner = nullptr;
  const HRESULT hr = item->GetLockOwner(&owner);
  item->Release();
  if (FAILED(hr)) {
    // Frees whatever a failing call may have left in owner; SysFreeString accepts null.
    SysFreeString(owner);
    return E_FAIL;
  }
  return LockOwnerName(TakeText(owner), name);
}

// The ids are compared with case. The tools group shows as soon as one of the tools is present,
// while each button needs its own tool. The shared prefix covers the lock check box, checkout and
// route buttons, which need a selected document; an unknown id is disabled.
bool RibbonControlEnabled(const std::u16string& id, IUnknown* selectedItem, ToolCheck installed) {
  if (id == kToolsGroupId) return installed(kUploadToolName) || installed(kDownloadToolName);
  if (id == kImportButtonId) return installed(kUploadToolName);
  if (id == kExportButtonId) return installed(kDownloadToolName);
  if (id.starts_with(kDocumentControlPrefix)) {
    return selectedItem != nullptr && ReadSelectedItemState(selectedItem).typeCode == kDocumentTypeCode;
  }
  return false;
}

bool RibbonControlPressed(const std::u16string& id, IUnknown* selectedItem) {
  return id == kLockStateCheckBoxId && selectedItem != nullptr &&
         ReadSelectedItemState(selectedItem).IsLockedDocument();
}

std::u16string RibbonLabelValue(const std::u16string& id, IUnknown* selectedItem) {
  std::u16string name;
  if (id != kLockOwnerBoxId || selectedItem == nullptr || !ReadSelectedItemState(selectedItem).IsLockedDocument()) {
    return name;
  }
  if (FAILED(GetLockOwnerName(selectedItem, &name))) name.clear();
  return name;
}

HRESULT RibbonControlId(IDispatch* ribbonControl, std::u16string* id) {
  id->clear();
  if (ribbonControl == nullptr) return E_POINTER;
  IRibbonControl* control = nullptr;
  HRESULT hr = ribbonControl->QueryInterface(IID_IRibbonControl, reinterpret_cast<void**>(&control));
  // A query that succeeds without handing out a pointer is turned into a failure, so the call
  // below never goes through null.
  if (FAILED(hr) || control == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  BSTR text = nullptr;
  hr = control->get_Id(&text);
  control->Release();
  if (SUCCEEDED(hr)) {
    *id = TakeText(text);
  } else {
    SysFreeString(text);
  }
  return hr;
}

HRESULT InvalidateRibbonControl(IRibbonUI* ribbon, const WCHAR* control) {
  if (ribbon == nullptr) return E_POINTER;
  BSTR id = SysAllocString(control);
  if (id == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = ribbon->InvalidateControl(id);
  SysFreeString(id);
  return hr;
}

HRESULT LoadRibbonImage(HINSTANCE module, const WCHAR* name, IDispatch** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  if (name == nullptr) return E_NOTIMPL;
  const std::u16string_view text(name);
  PICTDESC description{};
  description.cbSizeofstruct = sizeof(description);
  // The name only has to contain the extension, and the bitmap test comes first: "a.bmp.ico" would
  // be loaded as a bitmap.
  if (text.find(u".bmp") != std::u16string_view::npos) {
    description.picType = PICTYPE_BITMAP;
    description.bmp.hbitmap = static_cast<HBITMAP>(LoadImageW(module, name, IMAGE_BITMAP, 0, 0, 0));
    if (description.bmp.hbitmap == nullptr) return LastLoadError();
  } else if (text.find(u".ico") != std::u16string_view::npos) {
    description.picType = PICTYPE_ICON;
    description.icon.hicon = static_cast<HICON>(LoadImageW(module, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    if (description.icon.hicon == nullptr) return LastLoadError();
  } else {
    return E_NOTIMPL;
  }
  // TRUE makes the picture the owner of the handle, which it destroys with itself. When no picture
  // was made the handle still belongs to this function, hence the clean-up below, with the call
  // that fits its kind.
  const HRESULT hr = OleCreatePictureIndirect(&description, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(picture));
  if (FAILED(hr)) {
    if (description.picType == PICTYPE_BITMAP) DeleteObject(description.bmp.hbitmap);
    if (description.picType == PICTYPE_ICON) DestroyIcon(description.icon.hicon);
  }
  return hr;
}

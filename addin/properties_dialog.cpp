/*
 * Shows the property pages of a server item in a modal dialog that hosts an OLE control.
 * ShowItemProperties starts from a client item; ShowFolderProperties first reads a handle and
 * server id from an Outlook folder and looks the item up through the server map store. On
 * initialisation the dialog creates the control, connects its events, sizes and activates it, and
 * only then hands it the item. A change event enables Apply, and Apply or OK passes the command to
 * the control. Dialog and control can hold references to each other, so the control is released
 * when the window is destroyed.
 */
#include "addin/properties_dialog.h"

#include <new>

#include "addin/addin_module.h"
#include "addin/outlook_helpers.h"
#include "addin/resource_string.h"
#include "addin/server_map.h"
#include "addin/service_sync.h"
#include "vnclient/server.h"

namespace {

// Rounds to the nearest unit: 100 pixels at 96 per inch give (254000 + 48) / 96 = 2646. The
// product is formed in 64 bits because 2540 times a large LONG would overflow.
LONG ScaleToHimetric(LONG pixels, int pixelsPerInch) {
  if (pixelsPerInch <= 0) return 0;
  const long long scaled = static_cast<long long>(pixels) * kHimetricPerInch;
  return static_cast<LONG>((scaled + pixelsPerInch / 2) / pixelsPerInch);
}

}  // namespace

SIZEL PixelsToHimetric(HDC dc, LONG width, LONG height) {
  const int mode = GetMapMode(dc);
  if (mode == MM_TEXT || mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC) {
    return SIZEL{ScaleToHimetric(width, GetDeviceCaps(dc, LOGPIXELSX)),
                 ScaleToHimetric(height, GetDeviceCaps(dc, LOGPIXELSY))};
  }
  // In the remaining modes GDI does the conversion: the context is switched to MM_HIMETRIC just
  // for this and then put back, since it belongs to the caller.
  SetMapMode(dc, MM_HIMETRIC);
  POINT extent{width, height};
  DPtoLP(dc, &extent, 1);
  SetMapMode(dc, mode);
  // HIMETRIC's y axis points up: an extent is a length either way.
  return SIZEL{extent.x < 0 ? -extent.x : extent.x, extent.y < 0 ? -extent.y : extent.y};
}

VNPropsDlg::VNPropsDlg(HWND parent, IItemObj* item) : HvnSimpleDlg(parent, kPropertiesDialogId), item_(item) {
  item_->AddRef();
}

VNPropsDlg::~VNPropsDlg() {
  // Harmless after OnDestroy, because ReleaseControl nulls each pointer it releases.
  ReleaseControl();
  item_->Release();
}

HRESULT VNPropsDlg::Create(HWND parent, IItemObj* item, VNPropsDlg** dialog) {
  if (dialog == nullptr) return E_POINTER;
  *dialog = nullptr;
  if (item == nullptr) return E_POINTER;
  *dialog = new (std::nothrow) VNPropsDlg(parent, item);
  return *dialog != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT VNPropsDlg::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Several bases derive from IUnknown, so one of them must stand for it: COM identity requires
  // the same pointer for each IUnknown request.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
    *object = static_cast<IOleClientSite*>(this);
  } else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceSite)) {
    *object = static_cast<IOleInPlaceSite*>(this);
  } else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, DIID_IPropertyControlEvents)) {
    *object = static_cast<IDispatch*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG VNPropsDlg::AddRef() { return ++references_; }

ULONG VNPropsDlg::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT VNPropsDlg::GetMoniker(DWORD /*assign*/, DWORD /*whichMoniker*/, IMoniker** moniker) {
  if (moniker != nullptr) *moniker = nullptr;
  return E_NOTIMPL;
}

HRESULT VNPropsDlg::GetContainer(IOleContainer** container) {
  if (container != nullptr) *container = nullptr;
  return E_NOINTERFACE;
}

HRESULT VNPropsDlg::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = Window();
  return *window != nullptr ? S_OK : E_FAIL;
}

HRESULT VNPropsDlg::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                     LPRECT clip, OLEINPLACEFRAMEINFO* frameInfo) {
  // No frame or document window is offered; the control gets the same rectangle for position and
  // clipping, the one PlaceControl computed.
  if (frame != nullptr) *frame = nullptr;
  if (document != nullptr) *document = nullptr;
  if (position != nullptr) *position = controlRect_;
  if (clip != nullptr) *clip = controlRect_;
  if (frameInfo != nullptr) *frameInfo = OLEINPLACEFRAMEINFO{};
  return S_OK;
}

HRESULT VNPropsDlg::Invoke(DISPID member, REFIID /*riid*/, LCID /*locale*/, WORD /*flags*/, DISPPARAMS* /*params*/,
                           VARIANT* /*result*/, EXCEPINFO* /*exception*/, UINT* /*argumentError*/) {
  if (member != vnclient::kPropertyControlChanged) return DISP_E_MEMBERNOTFOUND;
  SetApplyEnabled(true);
  return S_OK;
}

void VNPropsDlg::SetApplyEnabled(bool enabled) {
  applyEnabled_ = enabled;
  // The flag is kept even without a window, because Apply tests the flag and not the button.
  if (Window() != nullptr) EnableWindow(GetDlgItem(Window(), kApplyButtonId), enabled ? TRUE : FALSE);
}

HRESULT VNPropsDlg::Apply() {
  // With no pending change this is S_FALSE, a success code, so OK still closes the dialog.
  if (!applyEnabled_) return S_FALSE;
  if (control_ == nullptr) return E_UNEXPECTED;
  IPropertyControl* properties = nullptr;
  HRESULT hr = control_->QueryInterface(IID_IPropertyControl, reinterpret_cast<void**>(&properties));
  if (FAILED(hr)) return hr;
  hr = properties->Apply();
  properties->Release();
  // Only a plain S_OK clears the pending state; after another answer Apply can be tried again.
  if (hr == S_OK) SetApplyEnabled(false);
  return hr;
}

bool VNPropsDlg::CreateControl() {
  return SUCCEEDED(CoCreateInstance(CLSID_PropertyControl, nullptr, CLSCTX_INPROC_SERVER, IID_IOleControl,
                                    reinterpret_cast<void**>(&control_))) &&
         control_ != nullptr;
}

void VNPropsDlg::AdviseEvents() {
  IConnectionPointContainer* container = nullptr;
  if (FAILED(control_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) return;
  if (SUCCEEDED(container->FindConnectionPoint(DIID_IPropertyControlEvents, &eventPoint_)) && eventPoint_ != nullptr &&
      FAILED(eventPoint_->Advise(static_cast<IDispatch*>(this), &eventCookie_))) {
    // The point is dropped when the connection fails, so that ReleaseControl does not unadvise a
    // cookie it never got. The dialog still opens.
    ReleaseAndClear(eventPoint_);
    eventCookie_ = 0;
  }
  container->Release();
}

void VNPropsDlg::PlaceControl() {
  RECT client{};
  RECT dialog{};
  RECT ok{};
  GetClientRect(Window(), &client);
  GetWindowRect(Window(), &dialog);
  GetWindowRect(GetDlgItem(Window(), IDOK), &ok);
  controlRect_ = client;
  // Both values are screen coordinates, so their difference is the height kept for the buttons.
  // With a client height of 470, the dialog's bottom at 500 and OK's top at 460, the control ends
  // at 470 - (40 + 4) = 426.
  controlRect_.bottom -= (dialog.bottom - ok.top) + kControlGapPixels;
  HDC screen = GetDC(nullptr);
  controlExtent_ = PixelsToHimetric(screen, controlRect_.right - controlRect_.left,
                                    controlRect_.bottom - controlRect_.top);
  ReleaseDC(nullptr, screen);
  if (oleObject_ != nullptr) oleObject_->SetExtent(DVASPECT_CONTENT, &controlExtent_);
}

void VNPropsDlg::PassItem() {
  IPropertyControl* properties = nullptr;
  if (FAILED(control_->QueryInterface(IID_IPropertyControl, reinterpret_cast<void**>(&properties)))) return;
  properties->SetPageStyle(vnclient::kPropertyPageStyle);
  properties->SetTabStyle(vnclient::kPropertyTabStyle);
  properties->SetMode(mode_);
  // Starts null because the result of GetServerObject is not checked; without a server the control
  // is given null.
  IServerObject* server = nullptr;
  item_->GetServerObject(&server);
  properties->SetServerObject(server);
  if (server != nullptr) server->Release();
  properties->SetItem(item_);
  properties->Release();
  activated_ = true;
}

BOOL VNPropsDlg::OnInitDialog() {
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  if (!CreateControl()) {
    SetCursor(previous);
    // The dialog ends with -1, which ShowItemProperties hands on through its result argument while
    // itself returning S_OK.
    EndDialog(Window(), -1);
    return FALSE;
  }
  AdviseEvents();
  control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&oleObject_));
  control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlaceObject_));
  // The site is set before activation, because an OLE control asks it for its window and
  // rectangles while it activates in place.
  if (oleObject_ != nullptr) oleObject_->SetClientSite(this);
  PlaceControl();
  if (oleObject_ != nullptr &&
      SUCCEEDED(oleObject_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, Window(), &controlRect_))) {
    // The item goes only to an activated control; if activation fails the dialog stays open
    // without it.
    PassItem();
  }
  SetCursor(previous);
  // Done last, so that change events raised while the control is being filled do not leave Apply
  // enabled.
  SetApplyEnabled(false);
  return TRUE;
}

BOOL VNPropsDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) != kApplyButtonId) return HvnSimpleDlg::OnCommand(wParam, lParam);
  Apply();
  return TRUE;
}

void VNPropsDlg::OnOK() {
  if (FAILED(Apply())) return;  // the changes stay to be applied or cancelled
  EndDialog(Window(), IDOK);
}

void VNPropsDlg::ReleaseControl() {
  // The control is deactivated while its other interfaces are still held, and the event connection
  // is cut before the control's main pointer goes.
  if (inPlaceObject_ != nullptr) {
    inPlaceObject_->InPlaceDeactivate();
    ReleaseAndClear(inPlaceObject_);
  }
  ReleaseAndClear(oleObject_);
  if (eventPoint_ != nullptr) {
    eventPoint_->Unadvise(eventCookie_);
    ReleaseAndClear(eventPoint_);
    eventCookie_ = 0;
  }
  ReleaseAndClear(control_);
}

void VNPropsDlg::OnDestroy() {
  // Breaks the cycle of references between dialog and control. The destructor alone could not, as
  // it runs only once the count has reached zero.
  ReleaseControl();
  HvnSimpleDlg::OnDestroy();
}

HRESULT ShowItemProperties(HWND owner, IUnknown* clientItem, INT_PTR* result) {
  if (result != nullptr) *result = 0;
  if (clientItem == nullptr) return E_POINTER;
  IItemObj* item = nullptr;
  HRESULT hr = clientItem->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item));
  if (FAILED(hr) || item == nullptr) return E_NOINTERFACE;
  VNPropsDlg* dialog = nullptr;
  hr = VNPropsDlg::Create(owner, item, &dialog);
  item->Release();
  if (FAILED(hr)) return hr;
  const INT_PTR answer = dialog->DoModal();
  dialog->Release();
  if (result != nullptr) *result = answer;
  return S_OK;
}

namespace {

// The folder's server handle text and server id.
HRESULT ReadFolderServerItem(IDispatch* folder, BSTR* handle, ULONG* serverId) {
  IUnknown* mapiObject = nullptr;
  if (FAILED(GetMapiObject(folder, &mapiObject)) || mapiObject == nullptr) return E_POINTER;
  IVNMapiFolder* vnFolder = nullptr;
  HRESULT hr = mapiObject->QueryInterface(IID_IVNMapiFolder, reinterpret_cast<void**>(&vnFolder));
  mapiObject->Release();
  if (FAILED(hr) || vnFolder == nullptr) return E_POINTER;
  LPSPropValue value = nullptr;
  hr = HrGetOneProp(vnFolder, kFolderServerHandleTag, &value);
  if (SUCCEEDED(hr)) {
    *handle = SysAllocString(value->Value.lpszW);
    // The text belongs to the property's buffer, hence the copy into handle before this. If a
    // later step fails, the copy stays with the caller, who frees it.
    MAPIFreeBuffer(value);
    value = nullptr;
    hr = *handle != nullptr ? HrGetOneProp(vnFolder, PR_VNCMS_SERVER_ID, &value) : E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) {
    *serverId = static_cast<ULONG>(value->Value.l);
    MAPIFreeBuffer(value);
  }
  vnFolder->Release();
  return hr;
}

// The client item of the handle on the server of that id: the lookup's result.
HRESULT LookUpServerItem(IServerMapStore* store, ULONG serverId, BSTR handle, IItemObj** item) {
  LONG status = 0;
  HRESULT hr = store->Load(&status);
  if (FAILED(hr)) return hr;
  VARIANT key;
  VariantInit(&key);
  key.vt = VT_I4;
  key.lVal = static_cast<LONG>(serverId);
  IServerObject* server = nullptr;
  hr = store->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryNoLogin, &server);
  if (FAILED(hr)) return hr;
  if (server == nullptr) return MAPI_E_NOT_FOUND;
  hr = server->OpenItem(handle, item);
  server->Release();
  // A success without an item becomes MAPI_E_NOT_FOUND, so a successful result guarantees one.
  if (SUCCEEDED(hr) && *item == nullptr) hr = MAPI_E_NOT_FOUND;
  return hr;
}

}  // namespace

HRESULT ShowFolderProperties(IDispatch* folder) {
  BSTR handle = nullptr;
  ULONG serverId = 0;
  HRESULT hr = ReadFolderServerItem(folder, &handle, &serverId);
  if (SUCCEEDED(hr) && serverId == 0) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    // SysFreeString accepts null, so this serves failures both before and after the handle was
    // read.
    SysFreeString(handle);
    return hr;
  }
  IServerMapStore* store = nullptr;
  if (FAILED(OpenServerMapStore(&store)) || store == nullptr) {
    SysFreeString(handle);
    return E_UNEXPECTED;
  }
  IItemObj* item = nullptr;
  hr = LookUpServerItem(store, serverId, handle, &item);
  if (item == nullptr || FAILED(hr)) {
    ShowAddinMessage(kNotServerObjectId, MB_OK);
  } else {
    ShowItemProperties(GetActiveWindow(), item);
  }
  // A failed lookup shows two messages in turn, 12108 above and then 12113. The returned value is
  // the lookup's; the outcome of the dialog is not passed on.
  if (FAILED(hr)) ShowAddinMessage(kPropertiesFailedId, MB_OK);
  if (item != nullptr) item->Release();
  store->Release();
  SysFreeString(handle);
  return hr;
}

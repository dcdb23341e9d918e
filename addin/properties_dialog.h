// VNPropsDlg: the server properties of a client item in a modal dialog (template 12226)
// whose body is the desktop client's property control, hosted in place. The dialog is the
// control's client site, in-place site and event sink.
//
// The control may keep its site after the dialog's window is gone, so the dialog is a
// counted heap object: Create hands out the first reference, the control's references keep
// it alive, and the last Release deletes it.
#pragma once

#include <atomic>

#include "addin/simple_dialog.h"
#include "platform/mapi.h"
#include "platform/ole.h"
#include "vnclient/item.h"
#include "vnclient/property_control.h"

inline constexpr UINT kPropertiesDialogId = 12226;
inline constexpr int kApplyButtonId = 3;
// Between the control's bottom edge and the buttons' top edge, in pixels.
inline constexpr LONG kControlGapPixels = 4;
// HIMETRIC units (0.01 mm) per inch.
inline constexpr LONG kHimetricPerInch = 2540;

// Texts of the add-in's string table the properties commands show.
inline constexpr UINT kPropertiesFailedId = 12113;

// A server folder's handle text, read in Unicode (its server id is PR_VNCMS_SERVER_ID).
inline constexpr ULONG kFolderServerHandleTag = PROP_TAG(PT_UNICODE, 0x6612);

class VNPropsDlg final : public HvnSimpleDlg, public IOleClientSite, public IOleInPlaceSite, public IDispatch {
 public:
  // E_POINTER without an item or an output, E_OUTOFMEMORY; the dialog with one reference.
  static HRESULT Create(HWND parent, IItemObj* item, VNPropsDlg** dialog);

  // IUnknown: one count behind the site, in-place site and event interfaces.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IOleClientSite.
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD assign, DWORD whichMoniker, IMoniker** moniker) override;
  HRESULT GetContainer(IOleContainer** container) override;
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL /*show*/) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow and IOleInPlaceSite.
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(BOOL /*enterMode*/) override { return S_FALSE; }
  HRESULT CanInPlaceActivate() override { return S_OK; }
  HRESULT OnInPlaceActivate() override { return S_OK; }
  HRESULT OnUIActivate() override { return S_OK; }
  HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position, LPRECT clip,
                           OLEINPLACEFRAMEINFO* frameInfo) override;
  HRESULT Scroll(SIZE /*scrollExtent*/) override { return E_NOTIMPL; }
  HRESULT OnUIDeactivate(BOOL /*undoable*/) override { return S_OK; }
  HRESULT OnInPlaceDeactivate() override { return S_OK; }
  HRESULT DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT OnPosRectChange(LPCRECT /*position*/) override { return S_OK; }

  // IDispatch: the control's events.
  HRESULT GetTypeInfoCount(UINT* /*count*/) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT /*index*/, LCID /*locale*/, ITypeInfo** /*typeInfo*/) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID /*riid*/, LPOLESTR* /*names*/, UINT /*count*/, LCID /*locale*/,
                        DISPID* /*ids*/) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override;

  // 1 when Apply is not enabled; else the control's answer, which disables Apply on success.
  HRESULT Apply();

  bool ApplyEnabled() const { return applyEnabled_; }
  bool Activated() const { return activated_; }
  const RECT& ControlRect() const { return controlRect_; }
  // The control's extent as set for the content aspect, in HIMETRIC.
  const SIZEL& ControlExtent() const { return controlExtent_; }

 protected:
  BOOL OnInitDialog() override;
  void OnDestroy() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;

 private:
  VNPropsDlg(HWND parent, IItemObj* item);
  ~VNPropsDlg() override;

  bool CreateControl();
  void AdviseEvents();
  void PlaceControl();
  void PassItem();
  void ReleaseControl();
  void SetApplyEnabled(bool enabled);

  IItemObj* item_;
  IOleControl* control_ = nullptr;
  IOleObject* oleObject_ = nullptr;
  IOleInPlaceObject* inPlaceObject_ = nullptr;
  IConnectionPoint* eventPoint_ = nullptr;
  DWORD eventCookie_ = 0;
  bool applyEnabled_ = false;
  LONG mode_ = vnclient::kPropertyModeDefault;
  bool activated_ = false;
  std::atomic<ULONG> references_{1};
  RECT controlRect_{};
  SIZEL controlExtent_{};
};

// A rectangle's width and height in HIMETRIC on the screen's device context: scaled with the
// screen's pixels per inch in the text and the isotropic or anisotropic modes, converted
// through MM_HIMETRIC in the others.
SIZEL PixelsToHimetric(HDC dc, LONG width, LONG height);

// The properties dialog of a client item (IItemObj), owned by `owner`: the dialog's result,
// E_NOINTERFACE for an object that is no client item, E_OUTOFMEMORY.
HRESULT ShowItemProperties(HWND owner, IUnknown* clientItem, INT_PTR* result = nullptr);

// The context-menu command of an Outlook server folder: its server item's properties dialog,
// owned by the active window. E_POINTER without a provider folder, the failing property
// read, E_UNEXPECTED for server id 0 or without the server map store; else the item
// lookup's result (messages 12108 and, when negative, 12113 when it fails).
HRESULT ShowFolderProperties(IDispatch* folder);

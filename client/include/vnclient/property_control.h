// The property control: an in-place control that shows a server item's properties and lets
// the user change them. Its host creates it by class id (it answers IOleControl, IOleObject,
// IOleInPlaceObject and IConnectionPointContainer), activates it in place in a window of its
// own, hands it the item through IPropertyControl, and is told of each change through the
// event interface (dispatch id kPropertyControlChanged).
#pragma once

#include "platform/ole.h"

struct IItemObj;
struct IServerObject;

constexpr CLSID CLSID_PropertyControl = {0xB30D5D16, 0x4AEF, 0x4C7E, {0xB3, 0x95, 0x16, 0x3B, 0x88, 0x37, 0xAA, 0x9C}};
constexpr IID IID_IPropertyControl = {0xA05D46B6, 0x2935, 0x4EED, {0xB0, 0x8B, 0x27, 0xA6, 0xCA, 0x88, 0xF2, 0x31}};
constexpr IID DIID_IPropertyControlEvents = {0xC645CA2C, 0x3365, 0x4D70, {0x9C, 0x88, 0x14, 0x5C, 0xEA, 0x84, 0x58, 0x5F}};

namespace vnclient {

// The control's one event: the user changed a value.
constexpr DISPID kPropertyControlChanged = 1;
// The page styles a host passes first (SetPageStyle, then SetTabStyle).
constexpr LONG kPropertyPageStyle = 49;
constexpr LONG kPropertyTabStyle = 48;
// The only mode a host uses.
constexpr LONG kPropertyModeDefault = 0;
// The control's window class. Its window text is the item's properties, one "name: value"
// line each ("\r\n" between lines); a WM_SETTEXT with changed lines is a user's edit.
inline constexpr const WCHAR* kPropertyControlWindowClass = u"VNPropertyControl";

}  // namespace vnclient

struct IPropertyControl : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetPageStyle(LONG style) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTabStyle(LONG style) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMode(LONG mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetServerObject(IServerObject* server) = 0;
  // Loads the item's properties and shows them.
  virtual HRESULT STDMETHODCALLTYPE SetItem(IItemObj* item) = 0;
  // Writes the changed values to the server item: S_OK (also when nothing changed), or the
  // failure, with the changes kept for another try.
  virtual HRESULT STDMETHODCALLTYPE Apply() = 0;
};

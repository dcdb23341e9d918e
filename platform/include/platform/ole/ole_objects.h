// Embedded objects and controls: IOleObject, IOleClientSite, IOleWindow, IOleInPlaceSite,
// IOleInPlaceObject, IOleControl, IViewObject and IViewObject2, as far as the system hosts
// objects and draws them; OleLoad and OleDraw.
#pragma once

#include "platform/ole/dispatch.h"
#include "platform/ole/storage_interfaces.h"
#include "platform/win32/user/messages.h"
#include "platform/win32/user/windows.h"

constexpr IID IID_IViewObject = vnp::StandardGuid(0x0000010D);
constexpr IID IID_IOleObject = vnp::StandardGuid(0x00000112);
constexpr IID IID_IOleInPlaceObject = vnp::StandardGuid(0x00000113);
constexpr IID IID_IOleWindow = vnp::StandardGuid(0x00000114);
constexpr IID IID_IOleClientSite = vnp::StandardGuid(0x00000118);
constexpr IID IID_IOleInPlaceSite = vnp::StandardGuid(0x00000119);
constexpr IID IID_IViewObject2 = vnp::StandardGuid(0x00000127);
constexpr IID IID_IOleControl = {0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr CLSID CLSID_StaticMetafile = vnp::StandardGuid(0x00000315);
constexpr CLSID CLSID_StaticDib = vnp::StandardGuid(0x00000316);

// The rectangle IViewObject::Draw takes: a RECT with explicitly 32-bit fields.
struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef const RECTL* LPCRECTL;
typedef MSG* LPMSG;
struct LOGPALETTE;  // palettes are not part of this GDI

// Interfaces and structures the hosting interfaces name but nothing in the system uses.
struct IMoniker;
struct IDataObject;
struct IAdviseSink;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IOleContainer;
struct IOleInPlaceFrame;
struct IOleInPlaceUIWindow;
struct DVTARGETDEVICE;
struct CONTROLINFO;

// Standard clipboard formats an object's presentation cache keeps.
// The frame an in-place object is told of (a site without a frame zeroes it).
struct OLEINPLACEFRAMEINFO {
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  HANDLE haccel;
  UINT cAccelEntries;
};

constexpr DWORD CF_BITMAP = 2;
constexpr DWORD CF_METAFILEPICT = 3;
constexpr DWORD CF_DIB = 8;

constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD DVASPECT_THUMBNAIL = 2;
constexpr DWORD DVASPECT_ICON = 4;
constexpr DWORD DVASPECT_DOCPRINT = 8;

constexpr LONG OLEIVERB_PRIMARY = 0;
constexpr LONG OLEIVERB_SHOW = -1;
constexpr LONG OLEIVERB_OPEN = -2;
constexpr LONG OLEIVERB_HIDE = -3;
constexpr LONG OLEIVERB_UIACTIVATE = -4;
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;

constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;
constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

struct IOleClientSite : IUnknown {
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD whichMoniker, IMoniker** moniker) = 0;
  virtual HRESULT GetContainer(IOleContainer** container) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;
};
typedef IOleClientSite* LPOLECLIENTSITE;

struct IOleObject : IUnknown {
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) = 0;
  virtual HRESULT Close(DWORD saveOption) = 0;
  virtual HRESULT SetMoniker(DWORD whichMoniker, IMoniker* moniker) = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD whichMoniker, IMoniker** moniker) = 0;
  virtual HRESULT InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
  virtual HRESULT GetClipboardData(DWORD reserved, IDataObject** data) = 0;
  virtual HRESULT DoVerb(LONG verb, LPMSG message, IOleClientSite* activeSite, LONG index, HWND parent,
                         LPCRECT position) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** verbs) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
  virtual HRESULT GetUserType(DWORD form, LPOLESTR* userType) = 0;
  virtual HRESULT SetExtent(DWORD drawAspect, SIZEL* size) = 0;
  virtual HRESULT GetExtent(DWORD drawAspect, SIZEL* size) = 0;
  virtual HRESULT Advise(IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT Unadvise(DWORD connection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** advise) = 0;
  virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* palette) = 0;
};
typedef IOleObject* LPOLEOBJECT;

struct IOleWindow : IUnknown {
  virtual HRESULT GetWindow(HWND* window) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL enterMode) = 0;
};

struct IOleInPlaceSite : IOleWindow {
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  virtual HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                   LPRECT clip, OLEINPLACEFRAMEINFO* frameInfo) = 0;
  virtual HRESULT Scroll(SIZE scrollExtent) = 0;
  virtual HRESULT OnUIDeactivate(BOOL undoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  virtual HRESULT OnPosRectChange(LPCRECT position) = 0;
};

struct IOleInPlaceObject : IOleWindow {
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  virtual HRESULT SetObjectRects(LPCRECT position, LPCRECT clip) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;
};

struct IOleControl : IUnknown {
  virtual HRESULT GetControlInfo(CONTROLINFO* info) = 0;
  virtual HRESULT OnMnemonic(MSG* message) = 0;
  virtual HRESULT OnAmbientPropertyChange(DISPID id) = 0;
  virtual HRESULT FreezeEvents(BOOL freeze) = 0;
};

struct IViewObject : IUnknown {
  virtual HRESULT Draw(DWORD drawAspect, LONG index, void* aspect, DVTARGETDEVICE* targetDevice, HDC targetDc,
                       HDC drawDc, LPCRECTL bounds, LPCRECTL windowBounds, BOOL (*shouldContinue)(ULONG_PTR),
                       ULONG_PTR continueArgument) = 0;
  virtual HRESULT GetColorSet(DWORD drawAspect, LONG index, void* aspect, DVTARGETDEVICE* targetDevice,
                              HDC targetDc, LOGPALETTE** colorSet) = 0;
  virtual HRESULT Freeze(DWORD drawAspect, LONG index, void* aspect, DWORD* freeze) = 0;
  virtual HRESULT Unfreeze(DWORD freeze) = 0;
  virtual HRESULT SetAdvise(DWORD aspects, DWORD adviseFlags, IAdviseSink* sink) = 0;
  virtual HRESULT GetAdvise(DWORD* aspects, DWORD* adviseFlags, IAdviseSink** sink) = 0;
};

struct IViewObject2 : IViewObject {
  virtual HRESULT GetExtent(DWORD drawAspect, LONG index, DVTARGETDEVICE* targetDevice, LPSIZEL size) = 0;
};

// Loads the object a storage holds through the default handler, which answers IOleObject
// and IViewObject2 from the presentations the storage caches ("\2OlePres000"...): extent
// and drawing (a DIB, or a metafile that draws nothing; other views give VIEW_E_DRAW), and
// OLE_E_BLANK without a cached view. The object's own class is never created and its
// program never started, whatever class the storage names. STG_E_DOCFILECORRUPT for a
// malformed presentation stream.
HRESULT OleLoad(IStorage* storage, REFIID riid, IOleClientSite* site, LPVOID* object);
// Draws an object that implements IViewObject into bounds on dc.
HRESULT OleDraw(IUnknown* object, DWORD aspect, HDC dc, LPCRECT bounds);

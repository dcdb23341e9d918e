// The property control: a server item's properties as text lines in a child window of its
// host, edited by replacing the window's text, applied to the server item on request.
#pragma once

#include <string>
#include <vector>

#include "com/com_object.h"
#include "platform/ole.h"
#include "vnclient/item.h"
#include "vnclient/property_control.h"
#include "vnclient/server.h"

namespace vnclient::com {

// Ties the OLE embedding interfaces a host talks to with a property list kept in memory. The host
// hands in a site, a server object and an item; the properties become fields_, the fields become
// the window's text, and an edit returns through OnTextEdited as pending values beside the stored
// ones. Text the control writes itself must not take that way back, which is what showing_ marks.
// OLE services the control has no use for are answered inline with fixed results.
class PropertyControl : public ComObject<PropertyControl, IPropertyControl, IOleControl, IOleObject,
                                         IOleInPlaceObject, IConnectionPointContainer> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IPropertyControl;
  // Maps each further interface of the base list to its IID. The last return serves
  // IConnectionPointContainer by falling through, so an interface added to the list needs a line
  // of its own here, or it would be given that IID.
  template <class I>
  static const IID& IidOf() {
    if constexpr (std::is_same_v<I, IOleControl>) return IID_IOleControl;
    if constexpr (std::is_same_v<I, IOleObject>) return IID_IOleObject;
    if constexpr (std::is_same_v<I, IOleInPlaceObject>) return IID_IOleInPlaceObject;
    return IID_IConnectionPointContainer;
  }
  PropertyControl();
  ~PropertyControl() override;

  // IPropertyControl.
  HRESULT SetPageStyle(LONG style) override;
  HRESULT SetTabStyle(LONG style) override;
  HRESULT SetMode(LONG mode) override;
  HRESULT SetServerObject(IServerObject* server) override;
  HRESULT SetItem(IItemObj* item) override;
  HRESULT Apply() override;

  // IOleControl.
  HRESULT GetControlInfo(CONTROLINFO* info) override;
  HRESULT OnMnemonic(MSG* message) override;
  HRESULT OnAmbientPropertyChange(DISPID id) override;
  HRESULT FreezeEvents(BOOL freeze) override;

  // IOleObject.
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  // The names are ignored, but S_OK lets a host that sets them go on with the embedding.
  HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT Close(DWORD saveOption) override;
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** moniker) override;
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject** data) override;
  HRESULT DoVerb(LONG verb, LPMSG message, IOleClientSite* activeSite, LONG index, HWND parent,
                 LPCRECT position) override;
  HRESULT EnumVerbs(IEnumOLEVERB** verbs) override;
  HRESULT Update() override { return S_OK; }
  // S_OK tells the host that nothing is out of date; S_FALSE would ask it to call Update.
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID* clsid) override;
  HRESULT GetUserType(DWORD, LPOLESTR* userType) override;
  HRESULT SetExtent(DWORD drawAspect, SIZEL* size) override;
  HRESULT GetExtent(DWORD drawAspect, SIZEL* size) override;
  HRESULT Advise(IAdviseSink*, DWORD* connection) override;
  // Every connection number is answered as unknown, whatever the host passes.
  HRESULT Unadvise(DWORD) override { return OLE_E_NOCONNECTION; }
  HRESULT EnumAdvise(IEnumSTATDATA** advise) override;
  HRESULT GetMiscStatus(DWORD, DWORD* status) override;
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleWindow and IOleInPlaceObject.
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT InPlaceDeactivate() override;
  HRESULT UIDeactivate() override { return S_OK; }
  HRESULT SetObjectRects(LPCRECT position, LPCRECT clip) override;
  HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }

  // IConnectionPointContainer.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  // The window's text after an edit: changed editable lines become pending changes, and
  // the host hears of them.
  void OnTextEdited(const std::u16string& text);

 private:
  // The stored value stays beside the edited one, so the two can be compared and an edit can be
  // told from the original.
  struct Field {
    std::u16string name;
    std::u16string value;
    bool editable = false;
    std::u16string pending;  // the edited value while it differs
    // Needed beside pending: an empty pending text may be a property the user cleared or one never
    // touched, and only this flag tells them apart.
    bool changed = false;
  };

  void LoadFields();
  std::u16string Text() const;
  void ShowText();

  Ref<IItemObj> item_;
  Ref<IServerObject> server_;
  Ref<IOleClientSite> site_;
  LONG pageStyle_ = 0;
  LONG tabStyle_ = 0;
  LONG mode_ = 0;
  SIZEL extent_{};
  HWND window_ = nullptr;
  bool showing_ = false;  // the control writes its own text: no edit
  std::vector<Field> fields_;
  vnp::ConnectionPoint events_;
  vnp::ConnectionPointList points_;
};

}  // namespace vnclient::com

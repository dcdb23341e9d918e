/*
 * Shows an item's properties as lines of text in a child window and writes edits back to the item.
 * SetItem reads the fields and puts their text in the window; text set from outside comes back
 * through the window procedure, is parsed into pending values and fires a change event; Apply
 * stores the pending values. The window lives from DoVerb to InPlaceDeactivate, and the fields can
 * be loaded and applied without it. The rest answers the container's OLE calls, many of them with
 * a plain refusal.
 */
#include "com/property_control.h"

#include "platform/win32.h"

namespace vnclient::com {
namespace {

// Text joins the fields with these and OnTextEdited splits on them, so a change here affects both.
// A line reads "displayname: Plan".
constexpr const char16_t* kLineBreak = u"\r\n";
constexpr const char16_t* kNameSeparator = u": ";
// Not a verb this control knows.
constexpr HRESULT kUnknownVerb = static_cast<HRESULT>(0x80040000u);  // OLEOBJ_E_NOVERBS

constexpr const char16_t* kHandleField = u"handle";
constexpr const char16_t* kClassField = u"class";
constexpr const char16_t* kNameField = u"displayname";
constexpr const char16_t* kSummaryField = u"summary";
constexpr const char16_t* kOwnerField = u"owner";

// Takes over the string and frees it. The length comes from the BSTR and not from a terminator, so
// embedded nulls survive.
std::u16string TakeText(BSTR text) {
  std::u16string out = text != nullptr ? std::u16string(text, SysStringLen(text)) : std::u16string();
  SysFreeString(text);
  return out;
}

// A getter that fails gives an empty text, so one unreadable property leaves its line blank and
// does not stop the load.
template <class Getter>
std::u16string ReadText(IItemObj* item, Getter getter) {
  BSTR text = nullptr;
  if (FAILED((item->*getter)(&text))) {
    SysFreeString(text);
    return {};
  }
  return TakeText(text);
}

// Null until DoVerb stores the control in the window, and again once InPlaceDeactivate has cleared
// it.
PropertyControl* ControlOf(HWND window) {
  return reinterpret_cast<PropertyControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The default handling comes first, so the window already holds the new text when the control
  // reacts and fires its event.
  const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_SETTEXT) {
    PropertyControl* control = ControlOf(window);
    if (control != nullptr && lParam != 0) control->OnTextEdited(reinterpret_cast<const char16_t*>(lParam));
  }
  return result;
}

void EnsureWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = ControlWindowProc;
  windowClass.lpszClassName = kPropertyControlWindowClass;
  RegisterClassExW(&windowClass);  // fails harmlessly once registered
}

}  // namespace

// The event source is added to the connection points, where a container finds it to subscribe.
PropertyControl::PropertyControl() : events_(this, DIID_IPropertyControlEvents) { points_.Add(&events_); }

PropertyControl::~PropertyControl() {
  // A control released while still active takes its window along.
  if (window_ != nullptr) DestroyWindow(window_);
}

HRESULT PropertyControl::SetPageStyle(LONG style) { return pageStyle_ = style, S_OK; }
HRESULT PropertyControl::SetTabStyle(LONG style) { return tabStyle_ = style, S_OK; }
HRESULT PropertyControl::SetMode(LONG mode) { return mode_ = mode, S_OK; }

HRESULT PropertyControl::SetServerObject(IServerObject* server) {
  server_ = Ref<IServerObject>::AddRefOf(server);
  return S_OK;
}

HRESULT PropertyControl::SetItem(IItemObj* item) {
  if (item == nullptr) return E_POINTER;
  item_ = Ref<IItemObj>::AddRefOf(item);
  // Order matters: the window's text is built from the fields just loaded.
  LoadFields();
  ShowText();
  return S_OK;
}

// Replaces the whole list, so pending edits of an earlier item are dropped. Only the display name
// and the summary are editable, and Apply relies on that.
void PropertyControl::LoadFields() {
  IItemObj* item = item_.get();
  fields_ = {
      Field{kHandleField, ReadText(item, &IItemObj::GetHandle), false, {}, false},
      Field{kClassField, ReadText(item, &IItemObj::GetClassNameText), false, {}, false},
      Field{kNameField, ReadText(item, &IItemObj::GetDisplayName), true, {}, false},
      Field{kSummaryField, ReadText(item, &IItemObj::GetSummary), true, {}, false},
      Field{kOwnerField, ReadText(item, &IItemObj::GetOwner), false, {}, false},
  };
}

// A pending value is shown in place of the loaded one. Breaks go between fields only, as in
// "handle: 7", a break, "class: Doc".
std::u16string PropertyControl::Text() const {
  std::u16string text;
  for (const Field& field : fields_) {
    if (!text.empty()) text += kLineBreak;
    text += field.name + kNameSeparator + (field.changed ? field.pending : field.value);
  }
  return text;
}

void PropertyControl::ShowText() {
  if (window_ == nullptr) return;
  // SendMessageW returns only after the window procedure has run, so the flag is still up when
  // OnTextEdited is called. Without it the control would parse its own text as an edit.
  showing_ = true;
  const std::u16string text = Text();
  SendMessageW(window_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  showing_ = false;
}

// Reads the text line by line into the pending values of the editable fields. A field whose line
// is absent keeps its state, and lines with no separator, an unknown name or a read-only name are
// skipped.
void PropertyControl::OnTextEdited(const std::u16string& text) {
  if (showing_) return;
  bool edited = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    // Steps over the break. For "a: 1\nb: 2", 9 characters long, start goes 0, 5, 10, and 10 ends
    // the loop.
    start = end + 1;
    // The first separator splits the line, so a value may contain one: "summary: Re: plan" gives
    // the value "Re: plan".
    const size_t separator = line.find(kNameSeparator);
    if (separator == std::u16string::npos) continue;
    const std::u16string name = line.substr(0, separator);
    const std::u16string value = line.substr(separator + std::char_traits<char16_t>::length(kNameSeparator));
    for (Field& field : fields_) {
      if (field.name != name || !field.editable) continue;
      const bool changed = value != field.value;
      // Compares with the pending value too, so sending the same edited text twice fires the event
      // once.
      if (changed && (!field.changed || field.pending != value)) edited = true;
      field.changed = changed;
      // Typing the loaded value again drops the pending one, and Apply then has nothing to write
      // for this field.
      field.pending = changed ? value : std::u16string();
    }
  }
  // Fired once per text and after the fields are settled, so a listener that calls Apply finds the
  // complete edit.
  if (edited) events_.FireDispatch(kPropertyControlChanged, nullptr, 0);
}

// Sets the pending values on the item, then saves them with a single Update. The fields count as
// unchanged only after that succeeds, so an early return keeps them pending.
HRESULT PropertyControl::Apply() {
  if (!item_) return E_UNEXPECTED;
  bool any = false;
  for (const Field& field : fields_) {
    if (!field.changed) continue;
    any = true;
    BSTR value = SysAllocStringLen(field.pending.data(), static_cast<UINT>(field.pending.size()));
    if (value == nullptr) return E_OUTOFMEMORY;
    // A changed field that is not the name has to be the summary. Another editable field would
    // need its own branch here.
    const HRESULT hr = field.name == kNameField ? item_->SetDisplayName(value) : item_->SetSummary(value);
    SysFreeString(value);
    if (FAILED(hr)) return hr;
  }
  // With nothing pending, the item is not updated at all.
  if (!any) return S_OK;
  LONG status = 0;
  const HRESULT hr = item_->Update(&status);
  if (FAILED(hr)) return hr;
  // Update reports in two ways, and a successful HRESULT with a non-zero status is a failure as
  // well.
  if (status != 0) return E_FAIL;  // the changes stay pending for another try
  for (Field& field : fields_) {
    if (!field.changed) continue;
    // What was saved becomes the value that later edits are compared with.
    field.value = field.pending;
    field.pending.clear();
    field.changed = false;
  }
  ShowText();
  return S_OK;
}

HRESULT PropertyControl::GetControlInfo(CONTROLINFO* /*info*/) { return E_NOTIMPL; }
HRESULT PropertyControl::OnMnemonic(MSG* /*message*/) { return E_NOTIMPL; }
HRESULT PropertyControl::OnAmbientPropertyChange(DISPID /*id*/) { return S_OK; }
HRESULT PropertyControl::FreezeEvents(BOOL /*freeze*/) { return S_OK; }

HRESULT PropertyControl::SetClientSite(IOleClientSite* site) {
  site_ = Ref<IOleClientSite>::AddRefOf(site);
  return S_OK;
}

HRESULT PropertyControl::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = site_.get();
  // The caller gets its own reference and has to release it.
  if (*site != nullptr) (*site)->AddRef();
  return S_OK;
}

HRESULT PropertyControl::Close(DWORD /*saveOption*/) {
  // Has to come before the site is dropped, because deactivation tells the site through site_.
  InPlaceDeactivate();
  site_ = Ref<IOleClientSite>();
  return S_OK;
}

HRESULT PropertyControl::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker != nullptr) *moniker = nullptr;
  return E_NOTIMPL;
}

HRESULT PropertyControl::GetClipboardData(DWORD, IDataObject** data) {
  if (data != nullptr) *data = nullptr;
  return E_NOTIMPL;
}

// The four accepted verbs do the same thing: create the window inside the container and show the
// fields in it.
HRESULT PropertyControl::DoVerb(LONG verb, LPMSG /*message*/, IOleClientSite* activeSite, LONG /*index*/,
                                HWND parent, LPCRECT position) {
  if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_UIACTIVATE && verb != OLEIVERB_SHOW &&
      verb != OLEIVERB_PRIMARY) {
    return kUnknownVerb;
  }
  // When already active, a verb succeeds without using the new parent or position; SetObjectRects
  // moves the window.
  if (window_ != nullptr) return S_OK;
  if (parent == nullptr || position == nullptr) return E_INVALIDARG;
  // The site passed with the verb goes before the one from SetClientSite.
  IOleClientSite* site = activeSite != nullptr ? activeSite : site_.get();
  Ref<IOleInPlaceSite> inPlaceSite;
  if (site == nullptr ||
      FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(inPlaceSite.put())))) {
    return E_INVALIDARG;
  }
  // A site refuses with S_FALSE, which is a success code, so the test is against S_OK and not for
  // failure.
  if (inPlaceSite->CanInPlaceActivate() != S_OK) return E_FAIL;
  inPlaceSite->OnInPlaceActivate();
  EnsureWindowClass();
  // The rectangle gives edges, the call wants sizes: left 10 and right 110 make a width of 100.
  window_ = CreateWindowExW(0, kPropertyControlWindowClass, u"", WS_CHILD | WS_VISIBLE, position->left,
                            position->top, position->right - position->left, position->bottom - position->top,
                            parent, nullptr, nullptr, nullptr);
  if (window_ == nullptr) return E_FAIL;
  // Without this link, text set in the window would not reach OnTextEdited.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ShowText();
  return S_OK;
}

HRESULT PropertyControl::EnumVerbs(IEnumOLEVERB** verbs) {
  if (verbs != nullptr) *verbs = nullptr;
  return E_NOTIMPL;
}

HRESULT PropertyControl::GetUserClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID_PropertyControl;
  return S_OK;
}

HRESULT PropertyControl::GetUserType(DWORD, LPOLESTR* userType) {
  if (userType != nullptr) *userType = nullptr;
  // Tells the container to look up the type's name in the registry.
  return OLE_S_USEREG;
}

HRESULT PropertyControl::SetExtent(DWORD drawAspect, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  if (drawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  // Only remembered for GetExtent. The window's size comes from DoVerb and SetObjectRects.
  extent_ = *size;
  return S_OK;
}

HRESULT PropertyControl::GetExtent(DWORD drawAspect, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  if (drawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *size = extent_;
  return S_OK;
}

HRESULT PropertyControl::Advise(IAdviseSink*, DWORD* connection) {
  if (connection != nullptr) *connection = 0;
  return E_NOTIMPL;
}

HRESULT PropertyControl::EnumAdvise(IEnumSTATDATA** advise) {
  if (advise != nullptr) *advise = nullptr;
  return E_NOTIMPL;
}

HRESULT PropertyControl::GetMiscStatus(DWORD, DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = 0;
  return S_OK;
}

HRESULT PropertyControl::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = window_;
  // While inactive, the caller gets a null window along with E_FAIL.
  return window_ != nullptr ? S_OK : E_FAIL;
}

HRESULT PropertyControl::InPlaceDeactivate() {
  if (window_ == nullptr) return S_OK;
  // The link is cut first, so messages sent during destruction find no control.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
  // Cleared before the site is told, so a site that calls back in finds the control inactive.
  window_ = nullptr;
  Ref<IOleInPlaceSite> inPlaceSite;
  if (site_ && SUCCEEDED(site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(inPlaceSite.put())))) {
    inPlaceSite->OnInPlaceDeactivate();
  }
  return S_OK;
}

HRESULT PropertyControl::SetObjectRects(LPCRECT position, LPCRECT /*clip*/) {
  if (position == nullptr) return E_POINTER;
  // Before activation there is nothing to move, and the position is not kept; DoVerb gets its own.
  if (window_ != nullptr) {
    SetWindowPos(window_, nullptr, position->left, position->top, position->right - position->left,
                 position->bottom - position->top, SWP_NOZORDER);
  }
  return S_OK;
}

HRESULT PropertyControl::EnumConnectionPoints(IEnumConnectionPoints** points) {
  return points_.EnumConnectionPoints(points);
}

HRESULT PropertyControl::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  return points_.FindConnectionPoint(riid, point);
}

}  // namespace vnclient::com

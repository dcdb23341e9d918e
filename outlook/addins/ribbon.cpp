// The ribbon host. Every call into the add-in goes through GuardedAddinCall: a callback that throws
// ends here like one that fails, and the control keeps its last state.
#include "vnoutlook/ribbon.h"

#include <map>

#include "addins/addin_calls.h"
#include "addins/ribbon_objects.h"
#include "addins/ribbon_xml.h"
#include "platform/ole/type_libraries.h"
#include "platform/win32/kernel/utf.h"

namespace vnoutlook {
namespace {

// Marks a tab, which has no container; the walk up in Usable ends here.
constexpr size_t kNoParent = static_cast<size_t>(-1);
constexpr char16_t kMsoImagePrefix[] = u"mso:";

// The argument shapes Office calls ribbon callbacks with, as parameter types.
enum class Shape { kControl, kControlPressed, kControlOutBool, kControlOutText, kImage, kRibbonUi };

struct ShapeTypes {
  Shape shape;
  VARTYPE parameters[2];
  UINT count;
};
// VT_BYREF marks an output, and a shape that has one has it last; Resolve relies on that when it
// looks for the [retval] flag. Resolve also expects a row for the shape it is given, so a new
// enumerator needs one.
const ShapeTypes kShapes[] = {
    {Shape::kControl, {VT_DISPATCH}, 1},
    {Shape::kControlPressed, {VT_DISPATCH, VT_BOOL}, 2},
    {Shape::kControlOutBool, {VT_DISPATCH, VT_BOOL | VT_BYREF}, 2},
    {Shape::kControlOutText, {VT_DISPATCH, VT_BSTR | VT_BYREF}, 2},
    {Shape::kImage, {VT_BSTR, VT_DISPATCH | VT_BYREF}, 2},
    {Shape::kRibbonUi, {VT_DISPATCH}, 1},
};

bool HasOutput(Shape shape) {
  return shape == Shape::kControlOutBool || shape == Shape::kControlOutText || shape == Shape::kImage;
}

// Brings a pointer parameter to the VT_BYREF form used in kShapes: BSTR* is described as VT_PTR to
// VT_BSTR and becomes VT_BSTR | VT_BYREF. One pointer level is unwrapped.
VARTYPE ParameterType(const ELEMDESC& element) {
  if (element.tdesc.vt == VT_PTR && element.tdesc.lptdesc != nullptr) {
    return static_cast<VARTYPE>(element.tdesc.lptdesc->vt | VT_BYREF);
  }
  return element.tdesc.vt;
}

}  // namespace

// A callback the XML names, resolved.
struct RibbonCallback {
  DISPID id = DISPID_UNKNOWN;
  // Stays false without type information; the output is then asked for as the result of Invoke.
  bool outputAsArgument = false;  // the output is an [out] parameter, not the [retval]
};

struct RibbonItem {
  std::string element;
  std::map<std::string, std::string> attributes;
  // An index into State::items and not a pointer, because the vector moves its elements while
  // Flatten fills it.
  size_t parent = kNoParent;
  std::u16string id;
  bool enabled = true;
  bool visible = true;
  bool pressed = false;
  std::u16string text;
  // Holds one reference, dropped in ~State. It is set after the vector is filled, since RibbonItem
  // copies the bare pointer.
  IDispatch* picture = nullptr;
  // Starts true so that the Redraw at the end of Load draws the item once.
  bool dirty = true;
  std::map<std::string, RibbonCallback> callbacks;  // by attribute: onAction, getEnabled, ...
};

// Stays at one heap address when Load hands it to the Ribbon; the function given to the IRibbonUI
// object keeps that address.
struct Ribbon::State {
  IDispatch* callbacks = nullptr;
  ITypeInfo* typeInfo = nullptr;  // null: the add-in has none, shapes are not checked
  std::vector<RibbonItem> items;        // tabs, groups and controls in document order
  RibbonUiObject* ribbonUi = nullptr;
  std::vector<std::u16string> invalidations;

  ~State() {
    for (RibbonItem& item : items) {
      if (item.picture != nullptr) item.picture->Release();
    }
    // The add-in may still hold the IRibbonUI object, whose function points at this State. Cutting
    // it before the release turns later Invalidate calls into no-ops.
    if (ribbonUi != nullptr) {
      DetachRibbonUi(ribbonUi);
      RibbonUiInterface(ribbonUi)->Release();
    }
    if (typeInfo != nullptr) typeInfo->Release();
    if (callbacks != nullptr) callbacks->Release();
  }

  // The callback's DISPID by name, its shape checked against the type information.
  HRESULT Resolve(const std::string& name, Shape shape, RibbonCallback* callback, std::u16string* error) {
    std::u16string wide = vnp::Utf8ToUtf16(name);
    LPOLESTR names[] = {wide.data()};
    HRESULT hr = GuardedAddinCall([&] { return callbacks->GetIDsOfNames(IID_NULL, names, 1, 0, &callback->id); });
    if (FAILED(hr)) {
      *error = u"callback " + wide + u" not found";
      return E_INVALIDARG;
    }
    if (typeInfo == nullptr) return S_OK;
    const ShapeTypes* expected = nullptr;
    for (const ShapeTypes& known : kShapes) {
      if (known.shape == shape) expected = &known;
    }
    TYPEATTR* attributes = nullptr;
    // Type information that cannot be read counts as none: the name was found, so the callback is
    // accepted unchecked.
    if (FAILED(GuardedAddinCall([&] { return typeInfo->GetTypeAttr(&attributes); }))) return S_OK;
    const WORD functions = attributes->cFuncs;
    typeInfo->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < functions; ++i) {
      FUNCDESC* function = nullptr;
      if (FAILED(GuardedAddinCall([&] { return typeInfo->GetFuncDesc(i, &function); }))) continue;
      bool matches = function->memid == callback->id && static_cast<UINT>(function->cParams) == expected->count;
      for (UINT p = 0; matches && p < expected->count; ++p) {
        matches = ParameterType(function->lprgelemdescParam[p]) == expected->parameters[p];
      }
      // The first entry with the callback's DISPID decides; this is noted before the FUNCDESC is
      // released.
      const bool found = function->memid == callback->id;
      // For getText declared with an [out, retval] BSTR* the flag is set and the text comes back
      // as the result of Invoke; with a plain [out] it has to be passed as the second argument.
      if (matches && HasOutput(shape)) {
        callback->outputAsArgument =
            (function->lprgelemdescParam[expected->count - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL) == 0;
      }
      typeInfo->ReleaseFuncDesc(function);
      if (found) {
        if (matches) return S_OK;
        break;
      }
    }
    *error = u"callback " + wide + u" does not take the arguments Office passes";
    return E_INVALIDARG;
  }

  // Invoke(DISPATCH_METHOD) with arguments in natural order; an output comes back in result.
  HRESULT Call(const RibbonCallback& callback, std::vector<VARIANT> arguments, VARTYPE outputType, VARIANT* output) {
    VARIANT held;
    VariantInit(&held);
    // An [out] output travels as a VT_VARIANT | VT_BYREF argument pointing at held, and Invoke
    // then gets no result pointer. The copy back below hands the value over without clearing held,
    // so the caller clears output.
    if (output != nullptr && callback.outputAsArgument) {
      VARIANT reference;
      VariantInit(&reference);
      reference.vt = VT_VARIANT | VT_BYREF;
      reference.pvarVal = &held;
      arguments.push_back(reference);
    }
    HRESULT hr = GuardedAddinCall([&] {
      return vnp::InvokeById(callbacks, callback.id, DISPATCH_METHOD, arguments.data(),
                             static_cast<UINT>(arguments.size()), callback.outputAsArgument ? nullptr : output);
    }, u"add-in ribbon callback");
    if (output != nullptr && callback.outputAsArgument) {
      *output = held;
    }
    // The add-in may answer in another type: a VT_I4 of 1 becomes VARIANT_TRUE when VT_BOOL is
    // wanted. If the conversion fails, the original is still cleared and output is left VT_EMPTY.
    if (SUCCEEDED(hr) && output != nullptr && output->vt != outputType) {
      VARIANT converted;
      VariantInit(&converted);
      hr = VariantChangeType(&converted, output, 0, outputType);
      VariantClear(output);
      *output = converted;
    }
    return hr;
  }

  // Calls the item's callback for attribute with a fresh IRibbonControl in front of more. S_FALSE
  // means that the XML names no such callback; Draw takes that as nothing to update, Press and
  // Check as success.
  HRESULT CallWithControl(RibbonItem& item, const char* attribute, std::vector<VARIANT> more, VARTYPE outputType,
                          VARIANT* output) {
    auto it = item.callbacks.find(attribute);
    if (it == item.callbacks.end()) return S_FALSE;
    IRibbonControl* control = NewRibbonControl(item.id);
    if (control == nullptr) return E_OUTOFMEMORY;
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_DISPATCH;
    argument.pdispVal = control;
    // The VARIANT borrows the reference of control and is not cleared; the Release below drops it.
    more.insert(more.begin(), argument);
    const HRESULT hr = Call(it->second, std::move(more), outputType, output);
    control->Release();
    return hr;
  }

  // The get* callbacks of one item; a failing one leaves the state as it was.
  void Draw(RibbonItem& item) {
    const struct {
      const char* attribute;
      VARTYPE type;
    } gets[] = {{"getEnabled", VT_BOOL}, {"getVisible", VT_BOOL}, {"getPressed", VT_BOOL}, {"getText", VT_BSTR}};
    for (const auto& get : gets) {
      VARIANT value;
      VariantInit(&value);
      const HRESULT hr = CallWithControl(item, get.attribute, {}, get.type, &value);
      // S_OK and not SUCCEEDED, because S_FALSE stands for an item without this callback, with
      // value still empty.
      if (hr == S_OK) {
        const std::string name = get.attribute;
        if (name == "getEnabled") item.enabled = value.boolVal != VARIANT_FALSE;
        if (name == "getVisible") item.visible = value.boolVal != VARIANT_FALSE;
        if (name == "getPressed") item.pressed = value.boolVal != VARIANT_FALSE;
        if (name == "getText") item.text = value.bstrVal != nullptr ? value.bstrVal : u"";
      }
      VariantClear(&value);
    }
    // Cleared after a failure too, so a failing callback is asked again at the next invalidation
    // and not on each Redraw.
    item.dirty = false;
  }

  // With a repeated id the first item in document order is found.
  RibbonItem* Find(const std::u16string& id) {
    for (RibbonItem& item : items) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }

  // Shown only when it and every container above it are.
  bool Usable(const RibbonItem& item) const {
    // Visibility counts along the whole chain, enabled just for the item itself. An enabled,
    // visible button in a group whose getVisible answered false fails at the second step.
    for (const RibbonItem* at = &item;; at = &items[at->parent]) {
      if (!at->visible) return false;
      if (at->parent == kNoParent) return item.enabled;
    }
  }
};

namespace {

// Appends node before its children. A tab with one group holding one button gives indexes 0, 1, 2
// with parents kNoParent, 0, 1. Ribbon::Tabs depends on this order.
void Flatten(const RibbonXmlNode& node, size_t parent, std::vector<RibbonItem>* items) {
  RibbonItem item;
  item.element = node.element;
  item.attributes = node.attributes;
  item.parent = parent;
  // at() finds the id because ParseRibbonXml refuses an element without one.
  item.id = vnp::Utf8ToUtf16(node.attributes.at("id"));
  auto enabled = node.attributes.find("enabled");
  if (enabled != node.attributes.end()) item.enabled = enabled->second != "false";
  items->push_back(std::move(item));
  const size_t self = items->size() - 1;
  for (const RibbonXmlNode& child : node.children) Flatten(child, self, items);
}

// Gives the shape Resolve checks an item's callback against: onAction of a checkBox also takes the
// pressed state, and getEnabled, getVisible and getPressed fall through to the bool output. Load
// passes the shapes of loadImage and onLoad itself.
Shape ShapeOf(const RibbonItem& item, const std::string& attribute) {
  if (attribute == "onAction") return item.element == "checkBox" ? Shape::kControlPressed : Shape::kControl;
  if (attribute == "getText") return Shape::kControlOutText;
  return Shape::kControlOutBool;
}

}  // namespace

Ribbon::Ribbon(std::unique_ptr<State> state) : state_(std::move(state)) {}
Ribbon::~Ribbon() = default;

// Parses, takes the add-in's IDispatch and resolves the named callbacks before the first one runs.
// A missing or misshapen callback refuses the whole ribbon with the reason in error; a failing
// image, onLoad or get callback does not.
HRESULT Ribbon::Load(IDispatch* callbacks, const std::u16string& xml, std::unique_ptr<Ribbon>* ribbon,
                     std::u16string* error) {
  if (callbacks == nullptr || ribbon == nullptr || error == nullptr) return E_POINTER;
  ribbon->reset();
  RibbonXml parsed;
  std::string reason;
  if (!ParseRibbonXml(vnp::Utf16ToUtf8(xml), &parsed, &reason)) {
    *error = u"ribbon XML refused: " + vnp::Utf8ToUtf16(reason);
    return E_INVALIDARG;
  }
  auto state = std::make_unique<State>();
  // The callbacks' part of the add-in: its IDispatch.
  HRESULT hr = GuardedAddinCall([&] {
    return callbacks->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&state->callbacks));
  });
  if (FAILED(hr)) {
    // ~State releases what is not null, so nothing the failed call may have written can stay here.
    state->callbacks = nullptr;
    *error = u"the add-in has no IDispatch";
    return E_INVALIDARG;
  }
  UINT typeInfoCount = 0;
  // Type information is optional: a count of 0 or a failed call leaves typeInfo null.
  if (SUCCEEDED(GuardedAddinCall([&] { return state->callbacks->GetTypeInfoCount(&typeInfoCount); })) && typeInfoCount > 0 &&
      FAILED(GuardedAddinCall([&] { return state->callbacks->GetTypeInfo(0, 0, &state->typeInfo); }))) {
    state->typeInfo = nullptr;
  }
  for (const RibbonXmlNode& tab : parsed.tabs) Flatten(tab, kNoParent, &state->items);

  // Every callback the XML names must be there before anything is called.
  static const char* const kCallbackAttributes[] = {"onAction", "getEnabled", "getPressed", "getVisible", "getText"};
  for (RibbonItem& item : state->items) {
    for (const char* attribute : kCallbackAttributes) {
      auto named = item.attributes.find(attribute);
      if (named == item.attributes.end()) continue;
      RibbonCallback callback;
      if (FAILED(state->Resolve(named->second, ShapeOf(item, attribute), &callback, error))) return E_INVALIDARG;
      item.callbacks[attribute] = callback;
    }
  }
  RibbonCallback loadImage;
  RibbonCallback onLoad;
  if (!parsed.loadImage.empty() && FAILED(state->Resolve(parsed.loadImage, Shape::kImage, &loadImage, error))) {
    return E_INVALIDARG;
  }
  if (!parsed.onLoad.empty() && FAILED(state->Resolve(parsed.onLoad, Shape::kRibbonUi, &onLoad, error))) {
    return E_INVALIDARG;
  }

  // Images first, then onLoad, then the first draw.
  for (RibbonItem& item : state->items) {
    auto image = item.attributes.find("image");
    // Without loadImage the image name still appears in Tabs, but there is no picture.
    if (image == item.attributes.end() || parsed.loadImage.empty()) continue;
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(vnp::Utf8ToUtf16(image->second).c_str());
    VARIANT picture;
    VariantInit(&picture);
    if (SUCCEEDED(state->Call(loadImage, {name}, VT_DISPATCH, &picture)) && picture.pdispVal != nullptr) {
      item.picture = picture.pdispVal;
      // The item's own reference; the VariantClear below drops the one that came with the result.
      picture.pdispVal->AddRef();
    }
    VariantClear(&picture);
    VariantClear(&name);
  }
  if (!parsed.onLoad.empty()) {
    State* self = state.get();
    state->ribbonUi = NewRibbonUi([self](const std::u16string& id) {
      // Logs the call and marks items: all for an empty id, otherwise those that carry it. The get
      // callbacks wait for a Redraw and do not run inside the add-in's call.
      self->invalidations.push_back(id.empty() ? u"Invalidate" : u"InvalidateControl(" + id + u")");
      for (RibbonItem& item : self->items) {
        if (id.empty() || item.id == id) item.dirty = true;
      }
    });
    if (state->ribbonUi == nullptr) return E_OUTOFMEMORY;
    VARIANT ui;
    VariantInit(&ui);
    ui.vt = VT_DISPATCH;
    ui.pdispVal = RibbonUiInterface(state->ribbonUi);
    // The result is dropped, so an onLoad that fails leaves the ribbon in place. ui borrows the
    // reference State holds and is not cleared.
    state->Call(onLoad, {ui}, VT_EMPTY, nullptr);
  }
  ribbon->reset(new (std::nothrow) Ribbon(std::move(state)));
  if (*ribbon == nullptr) return E_OUTOFMEMORY;
  (*ribbon)->Redraw();
  return S_OK;
}

// An item that was not invalidated keeps its state without a call into the add-in.
void Ribbon::Redraw() {
  for (RibbonItem& item : state_->items) {
    if (item.dirty) state_->Draw(item);
  }
}

// Rebuilds the tree from the flat list. A group goes to the last tab and a control to the last
// group, which holds because Flatten keeps document order and the parser accepts groups just in
// tabs and controls just in groups. Hidden items are included, with visible false.
std::vector<RibbonTabView> Ribbon::Tabs() const {
  std::vector<RibbonTabView> tabs;
  auto text = [](const RibbonItem& item, const char* name) {
    auto it = item.attributes.find(name);
    return it != item.attributes.end() ? vnp::Utf8ToUtf16(it->second) : std::u16string();
  };
  for (const RibbonItem& item : state_->items) {
    if (item.element == "tab") {
      tabs.push_back({item.id, text(item, "label"), item.visible, {}});
    } else if (item.element == "group") {
      tabs.back().groups.push_back({item.id, text(item, "label"), item.visible, {}});
    } else {
      RibbonControlView control;
      control.kind = vnp::Utf8ToUtf16(item.element);
      control.id = item.id;
      control.label = text(item, "label");
      control.screentip = text(item, "screentip");
      control.size = text(item, "size");
      // imageMso wins when both attributes are given.
      control.image = item.attributes.count("imageMso") != 0 ? kMsoImagePrefix + text(item, "imageMso")
                                                             : text(item, "image");
      control.hasPicture = item.picture != nullptr;
      control.enabled = item.enabled;
      control.visible = item.visible;
      control.pressed = item.pressed;
      control.text = item.text;
      tabs.back().groups.back().controls.push_back(std::move(control));
    }
  }
  return tabs;
}

// E_INVALIDARG means that the id is no button, E_ACCESSDENIED that it is disabled or hidden.
// Success codes of the callback, and the S_FALSE of a button without onAction, become S_OK.
HRESULT Ribbon::Press(const std::u16string& id) {
  RibbonItem* item = state_->Find(id);
  if (item == nullptr || item->element != "button") return E_INVALIDARG;
  // Office redraws what was invalidated before the user's next input: the control the user
  // reaches shows its current state, not the one of the last action.
  Redraw();
  if (!state_->Usable(*item)) return E_ACCESSDENIED;
  const HRESULT hr = state_->CallWithControl(*item, "onAction", {}, VT_EMPTY, nullptr);
  // Draws what the action itself invalidated.
  Redraw();
  return FAILED(hr) ? hr : S_OK;
}

// Runs the steps of Press for a checkBox; CallWithControl puts the control in front of the new
// state, which gives the order of kControlPressed.
HRESULT Ribbon::Check(const std::u16string& id, bool on) {
  RibbonItem* item = state_->Find(id);
  if (item == nullptr || item->element != "checkBox") return E_INVALIDARG;
  Redraw();
  if (!state_->Usable(*item)) return E_ACCESSDENIED;
  VARIANT pressed;
  VariantInit(&pressed);
  pressed.vt = VT_BOOL;
  pressed.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
  // The box shows what the user did until getPressed is asked again.
  item->pressed = on;
  const HRESULT hr = state_->CallWithControl(*item, "onAction", {pressed}, VT_EMPTY, nullptr);
  Redraw();
  return FAILED(hr) ? hr : S_OK;
}

// Gives the text of the last draw and does not redraw, so text invalidated since then shows after
// the next Redraw.
HRESULT Ribbon::EditBoxText(const std::u16string& id, std::u16string* text) const {
  if (text == nullptr) return E_POINTER;
  const RibbonItem* item = state_->Find(id);
  if (item == nullptr || item->element != "editBox") return E_INVALIDARG;
  *text = item->text;
  return S_OK;
}

std::vector<std::u16string> Ribbon::Invalidations() const { return state_->invalidations; }

// Writes one line per visible item, indented by level; a hidden tab or group drops all it holds. A
// ticked, disabled box c1 labelled Log reads checkBox c1 "Log" disabled [x] after four spaces.
std::vector<std::u16string> Ribbon::Describe() const {
  std::vector<std::u16string> lines;
  for (const RibbonTabView& tab : Tabs()) {
    if (!tab.visible) continue;
    lines.push_back(u"tab " + tab.id + u" \"" + tab.label + u"\"");
    for (const RibbonGroupView& group : tab.groups) {
      if (!group.visible) continue;
      lines.push_back(u"  group " + group.id + u" \"" + group.label + u"\"");
      for (const RibbonControlView& control : group.controls) {
        if (!control.visible) continue;
        std::u16string line = u"    " + control.kind + u" " + control.id + u" \"" + control.label + u"\"";
        if (!control.image.empty()) line += u" image=" + control.image + (control.hasPicture ? u"(loaded)" : u"");
        line += control.enabled ? u"" : u" disabled";
        if (control.kind == u"checkBox") line += control.pressed ? u" [x]" : u" [ ]";
        if (control.kind == u"editBox") line += u" text=\"" + control.text + u"\"";
        lines.push_back(line);
      }
    }
  }
  return lines;
}

}  // namespace vnoutlook

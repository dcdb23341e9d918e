/*
 * Models a context menu's command bar, whose buttons an add-in creates, sets up and listens to.
 * The bar owns the button list; a CommandBarControls object is a thin view that keeps the bar
 * alive and works on that same list, so a button added through one view shows in the others. Click
 * sends the event to the button's sinks. Close, which the destructor also runs, ends the bar's
 * hold on its buttons and drops their sinks.
 */
#include "object_model/command_bar.h"

#include <new>

#include "object_model/collection.h"
#include "vnoutlook/object_model_ids.h"

namespace vnoutlook {
namespace {

constexpr DISPID kButtonCaption = 1;
constexpr DISPID kButtonEnabled = 2;
constexpr DISPID kButtonBeginGroup = 3;
const vnp::DispatchMember kButtonMembers[] = {
    {u"Caption", kButtonCaption},
    {u"Enabled", kButtonEnabled},
    {u"BeginGroup", kButtonBeginGroup},
};
const vnp::DispatchMembers kButtonMemberTable(kButtonMembers);

constexpr DISPID kBarControls = 1;
const vnp::DispatchMember kBarMembers[] = {
    {u"Controls", kBarControls},
};
const vnp::DispatchMembers kBarMemberTable(kBarMembers);

constexpr DISPID kControlsCount = 1;
constexpr DISPID kControlsItem = 2;
constexpr DISPID kControlsAdd = 3;
const vnp::DispatchMember kControlsMembers[] = {
    {u"Count", kControlsCount},
    {u"Item", kControlsItem},
    {u"Add", kControlsAdd},
};
const vnp::DispatchMembers kControlsMemberTable(kControlsMembers);

// MsoControlType: the only kind of control the add-in adds.
constexpr LONG kControlButton = 1;

// CommandBar.Controls: the bar's controls, the bar held.
class CommandBarControls final : public OutlookObject {
 public:
  CommandBarControls(HostCorePtr core, CommandBar* bar)
      : OutlookObject(u"CommandBarControls", kControlsMemberTable, std::move(core)), bar_(bar) {
    // Held releases the bar at the end but does not add a reference when built from a pointer, so
    // it is added here. Without it the bar would be released once too often.
    bar_.p->AddRef();
  }

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override {
    // A reference to the bar's own list, not a copy, so Count and Item reflect each Add and are
    // empty after Close.
    const std::vector<CommandBarButton*>& buttons = bar_.p->Buttons();
    switch (member) {
      case kControlsCount:
        if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
        return call.ReturnLong(static_cast<LONG>(buttons.size()));
      case kControlsItem: {
        size_t index = 0;
        const HRESULT hr = CollectionIndex(call, buttons.size(), &index);
        if (FAILED(hr)) return hr == DISP_E_BADINDEX ? Raise(call, hr) : hr;
        // No Held here, unlike in Add: the pointer is borrowed from the bar's list and brings no
        // reference to give up.
        return call.ReturnDispatch(buttons[index]);
      }
      case kControlsAdd: {
        if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
        // Add(Type, Id, Parameter, Before, Temporary), all optional; Type missing: a button.
        HRESULT hr = call.ExpectArguments(0, 5);
        LONG type = kControlButton;
        // When Type is left out, type keeps its default and a button is made. The other four
        // arguments are accepted but not read.
        if (SUCCEEDED(hr) && call.HasArgument(0)) hr = call.GetLong(0, &type);
        if (FAILED(hr)) return hr;
        if (type != kControlButton) return Raise(call, E_INVALIDARG);
        CommandBarButton* button = nullptr;
        if (FAILED(hr = bar_.p->AddButton(&button))) return Raise(call, hr);
        // AddButton gave out a reference besides the one in the bar's list; this releases it, and
        // the button lives on through the bar.
        Held<CommandBarButton> held(button);
        return call.ReturnDispatch(button);
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  Held<CommandBar> bar_;
};

}  // namespace

CommandBarButton::CommandBarButton(HostCorePtr core)
    : SourceObject(u"CommandBarButton", kButtonMemberTable, std::move(core), DIID_CommandBarButtonEvents) {}

bool CommandBarButton::Click() { return FireCancellable(DISPID_ButtonClick, {DispatchArgument(this)}); }

HRESULT CommandBarButton::Member(DISPID member, vnp::DispatchCall& call) {
  if (call.IsPropertyPut()) {
    VARIANT value;
    VariantInit(&value);
    // The wanted type depends on the member: text for Caption, a boolean for the other two.
    const HRESULT hr = call.GetPutValue(member == kButtonCaption ? VT_BSTR : VT_BOOL, &value);
    if (FAILED(hr)) return hr;
    switch (member) {
      case kButtonCaption:
        // A null BSTR stands for an empty string, and SysStringLen gives 0 for it, so assign gets
        // a valid pointer with length 0. Taking the length from the BSTR keeps embedded null
        // characters.
        caption_.assign(value.bstrVal != nullptr ? value.bstrVal : u"", SysStringLen(value.bstrVal));
        break;
      case kButtonEnabled:
        enabled_ = value.boolVal != VARIANT_FALSE;
        break;
      case kButtonBeginGroup:
        beginGroup_ = value.boolVal != VARIANT_FALSE;
        break;
    }
    // Frees the string of a Caption put, which caption_ has copied by now; for a boolean there is
    // nothing to free.
    VariantClear(&value);
    return S_OK;
  }
  if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
  switch (member) {
    case kButtonCaption:
      return call.ReturnString(caption_.c_str());
    case kButtonEnabled:
      return call.ReturnBool(enabled_);
    case kButtonBeginGroup:
      return call.ReturnBool(beginGroup_);
  }
  return DISP_E_MEMBERNOTFOUND;
}

CommandBar::CommandBar(HostCorePtr core) : OutlookObject(u"CommandBar", kBarMemberTable, std::move(core)) {}

CommandBar::~CommandBar() { Close(); }

HRESULT CommandBar::AddButton(CommandBarButton** button) {
  *button = new (std::nothrow) CommandBarButton(Core());
  if (*button == nullptr) return E_OUTOFMEMORY;
  buttons_.push_back(*button);  // the bar's reference; the caller's is the one handed out
  (*button)->AddRef();
  return S_OK;
}

void CommandBar::Close() {
  std::vector<CommandBarButton*> buttons;
  // The list is emptied before anything is released, because a release can run a sink's code that
  // comes back to the bar. It also makes a second Close, such as the destructor's, find nothing to
  // do.
  buttons.swap(buttons_);
  for (CommandBarButton* button : buttons) {
    // Release alone would not end the events of a button that someone else still holds, and a sink
    // that holds its own button would keep both alive. Clearing the sinks breaks that circle.
    button->Events().Clear();
    button->Release();
  }
}

HRESULT CommandBar::Member(DISPID member, vnp::DispatchCall& call) {
  if (member != kBarControls || !call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
  // Each read of Controls makes a new view object, and Held drops the creating reference after the
  // result is set.
  Held<IDispatch> controls(new (std::nothrow) CommandBarControls(Core(), this));
  if (controls.p == nullptr) return Raise(call, E_OUTOFMEMORY);
  return call.ReturnDispatch(controls.p);
}

}  // namespace vnoutlook

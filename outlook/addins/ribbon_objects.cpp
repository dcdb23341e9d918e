/*
 * Implements the two COM objects a ribbon callback receives, each callable through its vtable or
 * late-bound through IDispatch. A late-bound call is mapped from name to DISPID by a static member
 * table and ends in InvokeMember. The control object carries just a copy of its id, so it does not
 * depend on the ribbon. The UI object forwards invalidations to a function supplied by the ribbon,
 * which must be detached before the ribbon goes because the add-in can keep the object longer.
 */
#include "addins/ribbon_objects.h"

#include <new>

#include "object_model/com_unknown.h"

namespace vnoutlook {

// IUnknown, IDispatch and Interface (a dual interface), one reference count.
template <class Interface, IID kInterface>
class RibbonObject : public UnknownImpl<vnp::DispatchImpl<Interface>, kInterface> {
 public:
  explicit RibbonObject(const vnp::DispatchMembers& members)
      : UnknownImpl<vnp::DispatchImpl<Interface>, kInterface>(members) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    // IDispatch is the interface itself.
    return UnknownImpl<vnp::DispatchImpl<Interface>, kInterface>::QueryInterface(
        IsEqualIID(riid, IID_IDispatch) ? kInterface : riid, object);
  }
};

namespace {

constexpr DISPID kId = 1;
constexpr DISPID kContext = 2;
constexpr DISPID kTag = 3;
const vnp::DispatchMember kControlMembers[] = {{u"Id", kId}, {u"Context", kContext}, {u"Tag", kTag}};
const vnp::DispatchMembers kControlMemberTable(kControlMembers);

constexpr DISPID kInvalidate = 1;
constexpr DISPID kInvalidateControl = 2;
const vnp::DispatchMember kUiMembers[] = {{u"Invalidate", kInvalidate}, {u"InvalidateControl", kInvalidateControl}};
const vnp::DispatchMembers kUiMemberTable(kUiMembers);

class RibbonControl final : public RibbonObject<IRibbonControl, IID_IRibbonControl> {
 public:
  explicit RibbonControl(const std::u16string& id) : RibbonObject(kControlMemberTable), id_(id) {}

  HRESULT get_Id(BSTR* id) override {
    if (id == nullptr) return E_POINTER;
    *id = SysAllocString(id_.c_str());
    return *id != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // A null context with S_OK tells the caller that there is none; the late-bound path answers the
  // same through ReturnDispatch.
  HRESULT get_Context(IDispatch** context) override {
    if (context == nullptr) return E_POINTER;
    *context = nullptr;
    return S_OK;
  }
  HRESULT get_Tag(BSTR* tag) override {
    if (tag == nullptr) return E_POINTER;
    *tag = SysAllocString(u"");
    return *tag != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // The members are read-only properties, so a put or a method call is refused. What is neither Id
  // nor Tag is answered as Context.
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override {
    if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
    if (member == kId) return call.ReturnString(id_.c_str());
    if (member == kTag) return call.ReturnString(u"");
    return call.ReturnDispatch(nullptr);
  }

  std::u16string id_;
};

}  // namespace

class RibbonUiObject final : public RibbonObject<IRibbonUI, IID_IRibbonUI> {
 public:
  explicit RibbonUiObject(std::function<void(const std::u16string&)> invalidate)
      : RibbonObject(kUiMemberTable), invalidate_(std::move(invalidate)) {}

  HRESULT Invalidate() override {
    // After Detach the function is empty, and the call succeeds without doing anything.
    if (invalidate_) invalidate_(u"");
    return S_OK;
  }
  HRESULT InvalidateControl(BSTR id) override {
    // An empty id is refused because the function reads it as Invalidate and would mark the whole
    // ribbon.
    if (id == nullptr || *id == 0) return E_INVALIDARG;
    if (invalidate_) invalidate_(id);
    return S_OK;
  }
  void Detach() { invalidate_ = nullptr; }

 private:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override {
    if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
    if (member == kInvalidate) return Invalidate();
    HRESULT hr = call.ExpectArguments(1, 1);
    BSTR id = nullptr;
    // The string is fetched after the argument count has been checked. id stays null on failure,
    // which SysFreeString accepts.
    if (SUCCEEDED(hr)) hr = call.GetString(0, &id);
    if (SUCCEEDED(hr)) hr = InvalidateControl(id);
    SysFreeString(id);
    return hr;
  }

  std::function<void(const std::u16string&)> invalidate_;
};

IRibbonControl* NewRibbonControl(const std::u16string& id) { return new (std::nothrow) RibbonControl(id); }

RibbonUiObject* NewRibbonUi(std::function<void(const std::u16string&)> invalidate) {
  return new (std::nothrow) RibbonUiObject(std::move(invalidate));
}
// Converts to the interface where the class is complete, as the header just declares it. No
// reference is added.
IRibbonUI* RibbonUiInterface(RibbonUiObject* object) { return object; }
void DetachRibbonUi(RibbonUiObject* object) { object->Detach(); }

}  // namespace vnoutlook

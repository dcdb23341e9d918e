// A small Outlook for the add-in's unit tests: an Application with a version text and an
// active explorer, each an event source with one connection point, and members failing on
// demand. Events are fired as Outlook fires them, without a reference of the source's own.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/ole.h"
#include "vnoutlook/object_model_ids.h"
#include "vnoutlook/office_interfaces.h"

namespace addintest {

// These fakes answer late-bound calls through DispatchImpl: a table maps member names to ids, and
// InvokeMember supplies the result for an id. Event sources add a connection point, found by a
// sink through QueryInterface and FindConnectionPoint, and Fire then sends an event through that
// same point. Sources live on the heap, start with one reference and delete themselves at zero,
// and the application keeps its explorer alive. FakeObject and FakeRibbon never delete themselves,
// so whoever declares them decides how long they live.
class FakeSource : public vnp::DispatchImpl<IDispatch>, public IConnectionPointContainer {
 public:
  FakeSource(const vnp::DispatchMembers& members, REFIID events) : DispatchImpl(members), point_(this, events) {
    // The list is given the address of a member of this same object. point_ is declared before
    // points_, so the list is destroyed first.
    points_.Add(&point_);
  }
  virtual ~FakeSource() = default;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Both ids give the IDispatch pointer. The class has two IUnknown bases, and COM identity
    // needs the same one each time.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *object = static_cast<IDispatch*>(this);
    } else if (IsEqualIID(riid, IID_IConnectionPointContainer) && connectable) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  // The count is copied first because no member may be read after delete.
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override { return points_.EnumConnectionPoints(points); }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    return points_.FindConnectionPoint(riid, point);
  }

  // Goes straight to the connection point, so connectable has no effect on sinks that are already
  // attached.
  HRESULT Fire(DISPID member, VARIANT* arguments = nullptr, UINT count = 0) {
    return point_.FireDispatch(member, arguments, count);
  }
  size_t Sinks() const { return point_.SinkCount(); }
  // Read at each QueryInterface call, so a test can switch it off midway to make later connections
  // fail with E_NOINTERFACE.
  bool connectable = true;

 private:
  std::atomic<ULONG> references_{1};
  vnp::ConnectionPoint point_;
  vnp::ConnectionPointList points_;
};

inline constexpr DISPID kVersionMember = 1;
inline constexpr DISPID kActiveExplorerMember = 2;
inline constexpr vnp::DispatchMember kApplicationMembers[] = {{u"Version", kVersionMember},
                                                               {u"ActiveExplorer", kActiveExplorerMember}};
inline const vnp::DispatchMembers kApplicationTable(kApplicationMembers);
inline constexpr vnp::DispatchMember kExplorerMembers[] = {{u"Caption", 1}};
inline const vnp::DispatchMembers kExplorerTable(kExplorerMembers);

class FakeExplorer final : public FakeSource {
 public:
  FakeExplorer() : FakeSource(kExplorerTable, vnoutlook::DIID_ExplorerEvents) {}

 protected:
  // The member id is ignored: whichever member is asked for, the answer is the text "Explorer".
  HRESULT InvokeMember(DISPID, vnp::DispatchCall& call) override { return call.ReturnString(u"Explorer"); }
};

class FakeApplication final : public FakeSource {
 public:
  explicit FakeApplication(std::u16string version)
      : FakeSource(kApplicationTable, vnoutlook::DIID_ApplicationEvents), version_(std::move(version)) {
    // The explorer starts with one reference, which belongs to the application until its
    // destructor releases it.
    explorer_ = new FakeExplorer();
  }
  ~FakeApplication() override { explorer_->Release(); }

  // A borrowed pointer: no reference is added, so a caller that needs it beyond the application's
  // life must add one.
  FakeExplorer* Explorer() const { return explorer_; }
  // Only failure codes take effect, because the value is tested with FAILED; S_FALSE here would
  // still return the version.
  HRESULT failVersion = S_OK;
  HRESULT failExplorer = S_OK;

 protected:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override {
    if (member == kVersionMember) {
      if (FAILED(failVersion)) return failVersion;
      return call.ReturnString(version_.c_str());
    }
    // Any id other than the version's ends up here, so a member added to the table needs its own
    // branch above.
    if (FAILED(failExplorer)) return failExplorer;
    return call.ReturnDispatch(explorer_);
  }

 private:
  std::u16string version_;
  FakeExplorer* explorer_;
};

// A dispatch object on the stack: its members answered by a callback.
class FakeObject final : public vnp::DispatchImpl<IDispatch> {
 public:
  using Handler = std::function<HRESULT(DISPID, vnp::DispatchCall&)>;
  FakeObject(const vnp::DispatchMembers& members, Handler handler)
      : DispatchImpl(members), handler_(std::move(handler)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references; }
  // Reaching zero deletes nothing. The count is public, so a test can check that it is back at 1
  // and no reference leaked.
  ULONG Release() override { return --references; }
  ULONG references = 1;

 protected:
  // A std::function without a target throws when called, so the handler given to the constructor
  // must not be empty.
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override { return handler_(member, call); }

 private:
  Handler handler_;
};

// The ribbon Office hands to onLoad: records what is invalidated.
inline constexpr vnp::DispatchMember kRibbonNoMemberList[] = {{u"-", 0}};
// The list has one placeholder entry because a C++ array cannot be empty; InvokeMember refuses
// every id in any case.
inline const vnp::DispatchMembers kRibbonNoMembers(kRibbonNoMemberList);

class FakeRibbon final : public vnp::DispatchImpl<IRibbonUI> {
 public:
  FakeRibbon() : DispatchImpl(kRibbonNoMembers) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) && !IsEqualIID(riid, IID_IRibbonUI)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IRibbonUI*>(this);
    // No AddRef is needed before returning, since this object keeps no count: AddRef and Release
    // answer fixed numbers.
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Invalidate() override {
    ++wholeInvalidations;
    return S_OK;
  }
  HRESULT InvalidateControl(BSTR id) override {
    // The text is copied up to its terminator, so the record stays valid after the caller frees
    // the BSTR. A null id must not be passed.
    invalidated.emplace_back(id);
    return S_OK;
  }
  std::vector<std::u16string> invalidated;
  int wholeInvalidations = 0;

 protected:
  HRESULT InvokeMember(DISPID, vnp::DispatchCall&) override { return DISP_E_MEMBERNOTFOUND; }
};

}  // namespace addintest

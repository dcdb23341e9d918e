/*
 * Keeps the list of open inspectors, announces each new one and answers Count and Item. The list
 * owns one reference to each inspector, while an inspector holds its item and a bare pointer back
 * to the list's owner. Inspector.Close goes through Closed, which takes the entry out, cuts the
 * back pointer and releases the list's reference. CloseAll does the same for the whole list and
 * also runs on destruction, so an inspector a client still holds cannot reach a destroyed owner.
 */
#include "object_model/item_windows.h"

#include <algorithm>
#include <new>

#include "object_model/collection.h"
#include "vnoutlook/object_model_ids.h"

namespace vnoutlook {
namespace {

constexpr DISPID kInspectorCount = 1;
constexpr DISPID kInspectorItem = 2;
const vnp::DispatchMember kInspectorsMembers[] = {
    {u"Count", kInspectorCount},
    {u"Item", kInspectorItem},
};
const vnp::DispatchMembers kInspectorsMemberTable(kInspectorsMembers);

constexpr DISPID kInspectorCurrentItem = 1;
constexpr DISPID kInspectorClose = 2;
const vnp::DispatchMember kInspectorMembers[] = {
    {u"CurrentItem", kInspectorCurrentItem},
    {u"Close", kInspectorClose},
};
const vnp::DispatchMembers kInspectorMemberTable(kInspectorMembers);

class Inspector final : public OutlookObject {
 public:
  // owner: not held (the inspectors outlive their open windows, and forget a closed one).
  Inspector(HostCorePtr core, IDispatch* item, Inspectors* owner)
      : OutlookObject(u"Inspector", kInspectorMemberTable, std::move(core)), item_(item), owner_(owner) {
    item_.p->AddRef();
  }

  IDispatch* CurrentItem() const { return item_.p; }
  // After this, Close on the inspector still answers S_OK but does nothing.
  void Forget() { owner_ = nullptr; }

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override {
    switch (member) {
      case kInspectorCurrentItem:
        if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
        return call.ReturnDispatch(item_.p);
      case kInspectorClose:
        if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
        // Closed calls Forget on this object and drops the list's reference, so no member is used
        // after it.
        if (owner_ != nullptr) owner_->Closed(this);
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  Held<IDispatch> item_;
  Inspectors* owner_;
};

}  // namespace

Inspectors::Inspectors(HostCorePtr core)
    : SourceObject(u"Inspectors", kInspectorsMemberTable, std::move(core), DIID_InspectorsEvents) {}

Inspectors::~Inspectors() { CloseAll(); }

HRESULT Inspectors::Open(IDispatch* item, IDispatch** inspector) {
  if (inspector != nullptr) *inspector = nullptr;
  if (item == nullptr) return E_INVALIDARG;
  Inspector* made = new (std::nothrow) Inspector(Core(), item, this);
  if (made == nullptr) return E_OUTOFMEMORY;
  open_.push_back(made);  // the list's reference
  // A sink may close the window while the event fires, which releases the list's reference. This
  // second one keeps the inspector valid until it is handed to the caller or released at the end.
  made->AddRef();         // the firing's
  VARIANT argument = DispatchArgument(made);
  // Keeps the collection itself alive while the sinks and the callback run, as opened_ is read
  // after the event.
  AddRef();
  Events().Fire(DISPID_NewInspector, &argument, 1);
  if (opened_) opened_(item);
  Release();
  if (inspector != nullptr) {
    *inspector = made;
    return S_OK;
  }
  made->Release();
  return S_OK;
}

// An inspector not in the list is ignored, so closing twice is harmless. The search also makes the
// cast below valid, since only Open adds entries.
void Inspectors::Closed(IDispatch* inspector) {
  const auto found = std::find(open_.begin(), open_.end(), inspector);
  if (found == open_.end()) return;
  // Removed before the release, which may destroy the inspector and its item.
  open_.erase(found);
  static_cast<Inspector*>(inspector)->Forget();
  inspector->Release();
}

void Inspectors::CloseAll() {
  std::vector<IDispatch*> open;
  // The list is emptied first, so code run by a release sees no open windows, and a nested Closed
  // finds nothing to release twice.
  open.swap(open_);
  for (IDispatch* inspector : open) {
    static_cast<Inspector*>(inspector)->Forget();
    inspector->Release();
  }
  Events().Clear();
}

HRESULT Inspectors::Member(DISPID member, vnp::DispatchCall& call) {
  switch (member) {
    case kInspectorCount:
      if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
      return call.ReturnLong(static_cast<LONG>(open_.size()));
    case kInspectorItem: {
      size_t index = 0;
      const HRESULT hr = CollectionIndex(call, open_.size(), &index);
      // Only an index out of range goes through Raise; other failures are returned as they are.
      if (FAILED(hr)) return hr == DISP_E_BADINDEX ? Raise(call, hr) : hr;
      return call.ReturnDispatch(open_[index]);
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

IDispatch* InspectorItem(IDispatch* inspector) {
  const Inspector* own = ObjectOf<Inspector>(inspector);
  return own != nullptr ? own->CurrentItem() : nullptr;
}

}  // namespace vnoutlook

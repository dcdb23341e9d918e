/*
 * Serves Count and Item over a number fixed at creation and a callback that opens members. Item
 * checks its argument through CollectionIndex, which also turns the index from 1 into one from 0,
 * and passes that to the opener. NewHeldCollection supplies an opener over objects that already
 * exist. The opener has to answer for each index below count, as Count is never worked out again.
 */
#include "object_model/collection.h"

#include <new>

namespace vnoutlook {
namespace {

constexpr DISPID kCollectionCount = 1;
constexpr DISPID kCollectionItem = 2;

const vnp::DispatchMember kCollectionMembers[] = {
    {u"Count", kCollectionCount},
    {u"Item", kCollectionItem},
};
const vnp::DispatchMembers kCollectionMemberTable(kCollectionMembers);

class Collection final : public OutlookObject {
 public:
  Collection(const char16_t* objectName, HostCorePtr core, size_t count, CollectionOpener open)
      : OutlookObject(objectName, kCollectionMemberTable, std::move(core)), count_(count), open_(std::move(open)) {}

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override {
    switch (member) {
      case kCollectionCount:
        if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
        return call.ReturnLong(static_cast<LONG>(count_));
      case kCollectionItem: {
        size_t index = 0;
        HRESULT hr = CollectionIndex(call, count_, &index);
        // A bad index goes through Raise; other argument errors return as CollectionIndex gave
        // them.
        if (FAILED(hr)) return hr == DISP_E_BADINDEX ? Raise(call, hr) : hr;
        IDispatch* opened = nullptr;
        if (FAILED(hr = open_(index, &opened))) return Raise(call, hr);
        // The opener hands over a reference, which Held releases once the result is set.
        Held<IDispatch> held(opened);
        return call.ReturnDispatch(opened);
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  const size_t count_;
  const CollectionOpener open_;
};

// The members, held while the opener (and so the collection) lives.
struct HeldMembers {
  explicit HeldMembers(const std::vector<IDispatch*>& members) : members(members) {
    for (IDispatch* member : members) member->AddRef();
  }
  ~HeldMembers() {
    for (IDispatch* member : members) member->Release();
  }
  // A copy would release the same members a second time for a single AddRef.
  HeldMembers(const HeldMembers&) = delete;
  HeldMembers& operator=(const HeldMembers&) = delete;
  std::vector<IDispatch*> members;
};

}  // namespace

HRESULT CollectionIndex(vnp::DispatchCall& call, size_t count, size_t* index) {
  HRESULT hr = call.ExpectArguments(1, 1);
  LONG number = 0;
  if (SUCCEEDED(hr)) hr = call.GetLong(0, &number);
  if (FAILED(hr)) return hr;
  // The test for less than 1 comes first, because a negative number cast to size_t would be huge.
  // With a count of 3, 1 gives 0, 3 gives 2, and 0 or 4 is a bad index.
  if (number < 1 || static_cast<size_t>(number) > count) return DISP_E_BADINDEX;
  *index = static_cast<size_t>(number - 1);
  return S_OK;
}

IDispatch* NewCollection(const char16_t* objectName, HostCorePtr core, size_t count, CollectionOpener open) {
  return new (std::nothrow) Collection(objectName, std::move(core), count, std::move(open));
}

IDispatch* NewHeldCollection(const char16_t* objectName, HostCorePtr core, const std::vector<IDispatch*>& members) {
  // std::function needs a copyable callable and HeldMembers cannot be copied, so copies of the
  // opener share one holder, and the members are released when the last copy goes.
  std::shared_ptr<HeldMembers> held(new (std::nothrow) HeldMembers(members));
  if (!held) return nullptr;
  return NewCollection(objectName, std::move(core), members.size(), [held](size_t index, IDispatch** member) {
    *member = held->members[index];
    (*member)->AddRef();
    return S_OK;
  });
}

}  // namespace vnoutlook

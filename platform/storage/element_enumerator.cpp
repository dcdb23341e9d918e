/*
 * Turns tree nodes into STATSTG records and serves a fixed list of them through a COM enumerator.
 * DescribeElement takes the values out of a node, so the enumerator never goes back to the tree.
 * HandOutStat then builds the caller's record, with a name of its own, each time Next delivers an
 * element. Clones share the list but keep their own position.
 */
#include "storage/element_stat.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "platform/ole/com.h"

namespace vn::storage {

ElementStat DescribeElement(const Node& node, DWORD mode) {
  ElementStat e;
  e.name = node.name;
  e.stat.type = node.IsStorage() ? STGTY_STORAGE : STGTY_STREAM;
  e.stat.cbSize.QuadPart = node.IsStorage() || !node.bytes ? 0 : node.bytes->Size();
  e.stat.mtime = node.modified;
  e.stat.ctime = node.created;
  e.stat.grfMode = mode;
  e.stat.clsid = node.clsid;
  e.stat.grfStateBits = node.state_bits;
  return e;
}

HRESULT HandOutStat(const ElementStat& element, DWORD stat_flag, STATSTG* out) {
  *out = element.stat;
  // Cleared first, so out holds no stray pointer when the name is not wanted or its allocation
  // fails.
  out->pwcsName = nullptr;
  if (stat_flag & STATFLAG_NONAME) return S_OK;
  // Room for the terminator too: a name of 5 units takes 12 bytes.
  size_t bytes = (element.name.size() + 1) * sizeof(WCHAR);
  auto* name = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (name == nullptr) return STG_E_INSUFFICIENTMEMORY;
  std::memcpy(name, element.name.c_str(), bytes);
  out->pwcsName = name;
  return S_OK;
}

namespace {

class ElementEnumerator final : public IEnumSTATSTG {
 public:
  ElementEnumerator(std::shared_ptr<const std::vector<ElementStat>> elements, size_t next)
      : elements_(std::move(elements)), next_(next) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumSTATSTG) {
      *object = static_cast<IEnumSTATSTG*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Next(ULONG count, STATSTG* out, ULONG* fetched) override {
    // fetched may be null only when at most one element is asked for, since the return code then
    // tells the whole result.
    if (out == nullptr || (count > 1 && fetched == nullptr)) return STG_E_INVALIDPOINTER;
    ULONG done = 0;
    while (done < count && next_ < elements_->size()) {
      HRESULT hr = HandOutStat((*elements_)[next_], STATFLAG_DEFAULT, &out[done]);
      if (FAILED(hr)) {
        // A failed call reports no elements, so the names it already allocated are freed here.
        for (ULONG i = 0; i < done; ++i) CoTaskMemFree(out[i].pwcsName);
        if (fetched) *fetched = 0;
        return hr;
      }
      ++done;
      ++next_;
    }
    if (fetched) *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }

  HRESULT Skip(ULONG count) override {
    // Comparing with what is left keeps next_ from passing the end: with 5 elements and next_ at
    // 3, Skip(4) moves to 5 and returns S_FALSE.
    size_t left = elements_->size() - next_;
    next_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }

  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }

  HRESULT Clone(IEnumSTATSTG** copy) override {
    if (copy == nullptr) return STG_E_INVALIDPOINTER;
    *copy = new (std::nothrow) ElementEnumerator(elements_, next_);
    return *copy ? S_OK : STG_E_INSUFFICIENTMEMORY;
  }

 private:
  // Starts at one, the reference that CreateElementEnumerator or Clone hands to its caller.
  std::atomic<ULONG> references_{1};
  std::shared_ptr<const std::vector<ElementStat>> elements_;
  size_t next_;
};

}  // namespace

HRESULT CreateElementEnumerator(std::vector<ElementStat> elements, IEnumSTATSTG** out) {
  try {
    auto shared = std::make_shared<const std::vector<ElementStat>>(std::move(elements));
    *out = new ElementEnumerator(std::move(shared), 0);
    return S_OK;
  } catch (const std::bad_alloc&) {
    *out = nullptr;
    return STG_E_INSUFFICIENTMEMORY;
  }
}

}  // namespace vn::storage

// IUnknown for the layer's own single-interface objects: one reference at creation,
// deleted when the last goes, QueryInterface answering IUnknown and what Answers accepts.
#pragma once

#include <atomic>
#include <utility>

#include "platform/ole/unknown.h"

namespace vnp {

template <class Interface>
class RefCounted : public Interface {
 public:
  virtual ~RefCounted() = default;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || Answers(riid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  template <class... BaseArguments>
  explicit RefCounted(BaseArguments&&... arguments) : Interface(std::forward<BaseArguments>(arguments)...) {}
  // The interfaces besides IUnknown that this object is.
  virtual bool Answers(REFIID riid) const = 0;

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace vnp

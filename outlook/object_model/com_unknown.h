// IUnknown of the object model's objects: IUnknown and one interface, a thread-safe
// reference count, deleted when the last reference goes.
#pragma once

#include <atomic>

#include "platform/ole.h"

namespace vnoutlook {

template <class Base, IID kInterface>
class UnknownImpl : public Base {
 public:
  using Base::Base;
  virtual ~UnknownImpl() = default;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, kInterface)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<Base*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace vnoutlook

// Small COM objects the OLE tests share: reference counting that the tests can watch.
#pragma once

#include <atomic>
#include <utility>

#include "platform/ole.h"

namespace ole_test {

// IUnknown bookkeeping for a test object answering IUnknown and iid; further arguments go
// to the base (a helper such as vnp::DispatchImpl).
template <class Interface>
class TestObject : public Interface {
 public:
  template <class... BaseArguments>
  explicit TestObject(const IID& iid, BaseArguments&&... arguments)
      : Interface(std::forward<BaseArguments>(arguments)...), iid_(iid) {}
  virtual ~TestObject() = default;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_) || AnswersAlso(riid)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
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
  ULONG References() const { return references_; }

 protected:
  virtual bool AnswersAlso(REFIID) const { return false; }

 private:
  std::atomic<ULONG> references_{1};
  IID iid_;
};

}  // namespace ole_test

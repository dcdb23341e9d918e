/*
 * Provides the class object a module hands out for a class it serves. GetClassObject checks the
 * requested class, makes a factory around the creator function and queries it for the wanted
 * interface; the factory then passes each CreateInstance on to that creator.
 */
#include "platform/atl/class_factory.h"

#include <new>

#include "ole/ref_counted.h"
#include "platform/ole/errors.h"

namespace vnp::atl {
namespace {

class ClassFactory final : public RefCounted<IClassFactory> {
 public:
  ClassFactory(ComModule& module, ObjectCreator creator) : moduleLock_(module), module_(module), creator_(creator) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Aggregation is refused because the creator has no parameter for an outer object.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return creator_(riid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      module_.Lock();
    } else {
      module_.Unlock();
    }
    return S_OK;
  }

 private:
  bool Answers(REFIID riid) const override { return IsEqualIID(riid, IID_IClassFactory); }

  // Tied to the factory's lifetime, apart from the explicit locks that LockServer adds and
  // removes.
  ModuleLock moduleLock_;
  ComModule& module_;
  ObjectCreator creator_;
};

}  // namespace

HRESULT GetClassObject(ComModule& module, REFCLSID served, ObjectCreator creator, REFCLSID clsid, REFIID riid,
                       void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, served) || creator == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory(module, creator);
  if (factory == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, object);
  // Gives up the local reference, so after a successful query only the caller's keeps the factory
  // alive, and after a failed one nothing does.
  factory->Release();
  return hr;
}

}  // namespace vnp::atl

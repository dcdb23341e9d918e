/*
 * Checks the class factory helper and the module's lock count, which decides whether a server may
 * unload. GetClassObject hands out a factory that makes objects through CreateCounted, and the
 * factory, its objects and LockServer each hold the module. Both tests share g_module, so each
 * must release what it took, or the other starts with a count that is not zero.
 */
#include <gtest/gtest.h>

#include <new>

#include "ole/ref_counted.h"
#include "platform/atl.h"

namespace {

// The two ids differ only in the last digit of their first field, so a match on part of the id
// would not tell them apart.
constexpr CLSID kServedClass = {0x7A4C5E11, 0x2B3D, 0x4F60, {0x8A, 0x19, 0x5C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B}};
constexpr CLSID kOtherClass = {0x7A4C5E12, 0x2B3D, 0x4F60, {0x8A, 0x19, 0x5C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B}};

vnp::atl::ComModule g_module;

// A live object holds the module.
class Counted final : public vnp::RefCounted<IUnknown>, private vnp::atl::ModuleLock {
 public:
  Counted() : ModuleLock(g_module) {}

 private:
  // No interface is added to those the base class answers itself, so a request for IDispatch
  // fails.
  bool Answers(REFIID) const override { return false; }
};

// The new object starts with a reference of its own, which is released here in either case. After
// a successful query the caller's reference keeps the object alive; after a failed one the release
// destroys it.
HRESULT CreateCounted(REFIID riid, void** object) {
  auto* made = new (std::nothrow) Counted;
  if (made == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

TEST(ClassFactoryTest, TheModuleCanUnloadOnlyWhenNoObjectFactoryOrLockIsLeft) {
  ASSERT_EQ(g_module.DllCanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(vnp::atl::GetClassObject(g_module, kServedClass, CreateCounted, kServedClass, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(g_module.DllCanUnloadNow(), S_FALSE);

  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(g_module.DllCanUnloadNow(), S_FALSE) << "the object and the server lock are left";
  object->Release();
  EXPECT_EQ(g_module.DllCanUnloadNow(), S_FALSE) << "the server lock is left";
  // The first factory is gone, and a new one can still take back its lock: the lock is counted on
  // the module, not on the factory.
  ASSERT_EQ(vnp::atl::GetClassObject(g_module, kServedClass, CreateCounted, kServedClass, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(g_module.DllCanUnloadNow(), S_OK);
}

TEST(ClassFactoryTest, RefusesOtherClassesAggregationAndUnknownInterfaces) {
  // A pointer that is not null, so the check below proves that a refusal clears the result.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(vnp::atl::GetClassObject(g_module, kServedClass, CreateCounted, kOtherClass, IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(vnp::atl::GetClassObject(g_module, kServedClass, CreateCounted, kServedClass, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)),
            S_OK);
  auto* outer = new Counted;
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &object), E_NOINTERFACE);
  factory->Release();
  // An object left over from the failed IDispatch request would make this 2.
  EXPECT_EQ(g_module.LockCount(), 1) << "only the outer object";
  outer->Release();
  EXPECT_EQ(g_module.DllCanUnloadNow(), S_OK);
}

}  // namespace

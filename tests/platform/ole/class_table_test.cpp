/*
 * Exercises class objects registered inside the process: a factory built by the test goes into the
 * class table through CoRegisterClassObject, and CoCreateInstance has to find it there by class,
 * context and remaining uses. The fixture initialises COM on the test's thread around each test,
 * since creation fails without an apartment. Both tests revoke their cookie before the factory's
 * last Release, whose zero result shows that the table kept no reference.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "com_test_objects.h"
#include "platform/ole.h"

namespace {

constexpr CLSID kLocalClass = {0x5A1E2001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// A class object registered by the test itself; it makes plain IUnknown objects.
class LocalFactory final : public ole_test::TestObject<IClassFactory> {
 public:
  LocalFactory() : TestObject(IID_IClassFactory) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* instance = new ole_test::TestObject<IUnknown>(IID_IUnknown);
    HRESULT hr = instance->QueryInterface(riid, object);
    // QueryInterface added the caller's reference, so dropping the initial one leaves the caller
    // as sole owner, or deletes the object when riid was refused.
    instance->Release();
    ++created;
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  int created = 0;
};

class ClassTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(ClassTableTest, TheClassTableComesBeforeTheRegistry) {
  auto* factory = new LocalFactory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kLocalClass, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);  // registered for another context
  for (int i = 0; i < 2; ++i) {
    // CLSCTX_ALL includes the local server bit, so the registration just passed over now matches,
    // and with REGCLS_MULTIPLEUSE it does so on both rounds.
    ASSERT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              S_OK);
    object->Release();
  }
  EXPECT_EQ(factory->created, 2);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);

  // Single use: handed out once.
  ASSERT_EQ(CoRegisterClassObject(kLocalClass, factory, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
  ASSERT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
            S_OK);
  object->Release();
  EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
  // Being used up does not retire the cookie: it still has to be revoked, and that succeeds.
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ClassTableTest, ThreadsThatNeverInitialisedCannotCreate) {
  auto* factory = new LocalFactory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kLocalClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  // A fresh thread is needed because the fixture has already initialised the test's own; that
  // apartment is single-threaded and does not cover other threads.
  std::thread([] {
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
    // While some thread is in the multithreaded apartment, every thread may use COM.
    std::promise<void> joined, done;
    std::thread member([&] {
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      joined.set_value();
      done.get_future().wait();
      CoUninitialize();
    });
    // Waiting for joined guarantees that the multithreaded apartment exists before creation is
    // tried; done then keeps member inside it until the object is released.
    joined.get_future().wait();
    EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              S_OK);
    object->Release();
    done.set_value();
    member.join();
    // After the join no thread is left in the multithreaded apartment, so this thread loses its
    // access again.
    EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
  }).join();
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
}

}  // namespace

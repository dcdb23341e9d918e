#include <gtest/gtest.h>

#include "com_test_objects.h"
#include "platform/ole.h"
#include "platform/storage.h"

namespace {

constexpr CLSID kPersistClass = {0x5A1E4001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// An object that loads from a storage and remembers which.
class StoredObject final : public ole_test::TestObject<IPersistStorage> {
 public:
  StoredObject() : TestObject(IID_IPersistStorage) {}
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = kPersistClass;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT InitNew(IStorage*) override { return S_OK; }
  HRESULT Load(IStorage* storage) override {
    loadedFrom = storage;
    return S_OK;
  }
  HRESULT Save(IStorage*, BOOL) override { return S_OK; }
  HRESULT SaveCompleted(IStorage*) override { return S_OK; }
  HRESULT HandsOffStorage() override { return S_OK; }
  static inline IStorage* loadedFrom = nullptr;

 private:
  bool AnswersAlso(REFIID riid) const override { return IsEqualIID(riid, IID_IPersist); }
};

class StoredObjectFactory final : public ole_test::TestObject<IClassFactory> {
 public:
  StoredObjectFactory() : TestObject(IID_IClassFactory) {}
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override {
    auto* created = new StoredObject;
    HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

class OleObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ILockBytes* bytes = nullptr;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage),
              S_OK);
    bytes->Release();
  }
  void TearDown() override {
    storage->Release();
    CoUninitialize();
  }
  IStorage* storage = nullptr;
};

TEST_F(OleObjectsTest, LoadCreatesTheStoragesClassAndLoadsIt) {
  ASSERT_EQ(WriteClassStg(storage, kPersistClass), S_OK);
  IUnknown* object = nullptr;
  EXPECT_EQ(OleLoad(storage, IID_IUnknown, nullptr, reinterpret_cast<void**>(&object)), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  auto* factory = new StoredObjectFactory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kPersistClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  ASSERT_EQ(OleLoad(storage, IID_IPersist, nullptr, reinterpret_cast<void**>(&object)), S_OK);
  EXPECT_EQ(StoredObject::loadedFrom, storage);
  // Not an embedded object: it has nothing to draw with.
  EXPECT_EQ(OleDraw(object, DVASPECT_CONTENT, nullptr, nullptr), E_INVALIDARG);
  RECT bounds{0, 0, 10, 10};
  EXPECT_EQ(OleDraw(object, DVASPECT_CONTENT, nullptr, &bounds), DV_E_NOIVIEWOBJECT);
  object->Release();
  EXPECT_EQ(OleLoad(storage, IID_IStream, nullptr, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  factory->Release();
  EXPECT_EQ(OleLoad(nullptr, IID_IUnknown, nullptr, reinterpret_cast<void**>(&object)), E_INVALIDARG);
}

}  // namespace

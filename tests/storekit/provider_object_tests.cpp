// The provider object behind a COM object: this module's objects are found through their
// IProviderObject with one reference; whatever else answers the identifier is refused
// without a call into it, and the reference it handed out is released.
#include <gtest/gtest.h>

#include "storekit/provider_object.h"
#include "tests/storekit/table_test_rows.h"

namespace {

// An object of another module that answers IID_ProviderObject. It answers with an interface
// of its own (whose first methods sit where GetSelf would) or with its own IProviderObject,
// as another copy of the library would; any call past IUnknown is recorded.
class ForeignObject final : public IUnknown {
 public:
  enum class Answer { kOtherInterface, kOtherProviderInterface };

  explicit ForeignObject(Answer answer) : answer_(answer) {}

  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // lives on the test's stack
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) *object = static_cast<IUnknown*>(this);
    else if (!IsEqualIID(riid, IID_ProviderObject)) return E_NOINTERFACE;
    else if (answer_ == Answer::kOtherInterface) *object = &other_;
    else *object = &imitation_;
    AddRef();
    return S_OK;
  }

  ULONG refs = 1;
  bool called = false;  // a method past IUnknown ran

 private:
  struct OtherInterface : IUnknown {
    explicit OtherInterface(ForeignObject& owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID riid, void** object) override { return owner_.QueryInterface(riid, object); }
    ULONG AddRef() override { return owner_.AddRef(); }
    ULONG Release() override { return owner_.Release(); }
    virtual HRESULT FirstMethod() {
      owner_.called = true;
      return S_OK;
    }
    ForeignObject& owner_;
  };
  struct OtherProviderInterface : IProviderObject {
    explicit OtherProviderInterface(ForeignObject& owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID riid, void** object) override { return owner_.QueryInterface(riid, object); }
    ULONG AddRef() override { return owner_.AddRef(); }
    ULONG Release() override { return owner_.Release(); }
    VNMAPICommon* GetSelf() override {
      owner_.called = true;
      return nullptr;
    }
    ForeignObject& owner_;
  };

  Answer answer_;
  OtherInterface other_{*this};
  OtherProviderInterface imitation_{*this};
};

TEST(ProviderObjectTest, AnswersOfAnotherModuleAreRefusedUncalledAndReleased) {
  const struct {
    ForeignObject::Answer answer;
    const char* what;
  } cases[] = {
      {ForeignObject::Answer::kOtherInterface, "another interface"},
      {ForeignObject::Answer::kOtherProviderInterface, "another module's IProviderObject"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ForeignObject foreign(c.answer);
    EXPECT_EQ(GetProviderObject(&foreign), nullptr);
    EXPECT_FALSE(foreign.called);
    EXPECT_EQ(foreign.refs, 1u);
  }
}

TEST(ProviderObjectTest, ObjectsOfThisModuleAreFoundWithOneReferenceAndKeepTheirIdentity) {
  vntest::TestRow* row = vntest::TestRow::Make(7);
  IUnknown* identity = static_cast<VNMapiMessageRow*>(row);

  VNMAPICommon* found = GetProviderObject(identity);
  EXPECT_EQ(found, static_cast<VNMAPICommon*>(row));
  EXPECT_EQ(row->refs, 2u);
  if (found) found->Release();
  EXPECT_EQ(row->refs, 1u);

  // The interface it hands out answers the object's own IUnknown.
  void* answer = nullptr;
  ASSERT_EQ(identity->QueryInterface(IID_ProviderObject, &answer), S_OK);
  auto* providerInterface = static_cast<IProviderObject*>(answer);
  void* unknown = nullptr;
  ASSERT_EQ(providerInterface->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, identity);
  static_cast<IUnknown*>(unknown)->Release();
  providerInterface->Release();
  EXPECT_EQ(row->refs, 1u);

  // A row that is no provider object answers nothing.
  row->isProviderObject = false;
  EXPECT_EQ(GetProviderObject(identity), nullptr);
  EXPECT_EQ(GetProviderObject(nullptr), nullptr);
  EXPECT_EQ(row->refs, 1u);
  row->Release();
}

}  // namespace

// The owner's address an item answers as its server does, under the property name the
// message store asks for: "Name <address>", the name alone for an owner without a mail
// address, nothing for an item without an owner.
#include "com/client_runtime.h"
#include "com/server_object.h"
#include "com_test_support.h"
#include "test_support.h"

namespace vnclient::testing {
namespace {

class OwnerAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    server_ = Ref<IServerObject>(com::NewServerObject());
  }
  model::ServerModel& Model() { return com::ClientRuntime::Get().Model(); }
  // The property of the item; "<none>" when the item answers S_FALSE.
  std::string OwnerAddressOf(const std::string& handle) {
    Ref<IItemObj> item;
    EXPECT_EQ(server_->OpenItem(Bstr(handle.c_str()), item.put()), S_OK);
    if (!item.get()) return "<no item>";
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = item->GetProperty(Bstr(com::Utf8(kOwnerAddressProperty)), kKindText, &value);
    std::string text = hr == S_FALSE ? "<none>" : V_VT(&value) == VT_BSTR ? Take(V_BSTR(&value)) : "<not text>";
    if (V_VT(&value) != VT_BSTR) VariantClear(&value);
    return text;
  }
  Ref<IServerObject> server_;
};

TEST_F(OwnerAddress, TheOwnersAddressTextByWhatTheOwnerHas) {
  // A user without a mail address and a document of theirs; a document of nobody.
  const auto person = Model().Get(2);
  const auto document = Model().Get(100);
  ASSERT_TRUE(person && document);
  model::ServerItem silent = *person;
  silent.id = 9001;
  silent.name = "Pia Ohne";
  silent.email.clear();
  ASSERT_TRUE(Model().Insert(silent));
  for (auto [id, owner] : {std::pair<uint32_t, uint32_t>{9002, 9001}, {9003, 0}}) {
    model::ServerItem copy = *document;
    copy.id = id;
    copy.owner = owner;
    copy.parents.clear();
    ASSERT_TRUE(Model().Insert(copy));
  }
  struct Case {
    std::string handle;
    std::string expected;
  };
  const Case cases[] = {
      {"Document-100", "Ana Ruiz <ana.ruiz@halvik.example>"},
      {"Document-9002", "Pia Ohne"},
      {"Document-9003", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(OwnerAddressOf(c.handle), c.expected) << c.handle;
}

}  // namespace
}  // namespace vnclient::testing

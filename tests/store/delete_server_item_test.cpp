// Deleting an object's server item through the desktop client: both steps, the parent's
// handle, cancel and failure notices, and the client's error in the parent's last error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ole.h"
#include "platform/win32/kernel/modules.h"
#include "support/core_link.h"
#include "tests/store/test_objects.h"
#include "vnclient/ids.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"

namespace {

using vntest::TestObject;
namespace sim = vnclient::sim;

// Runs each test against a simulated server loaded from the sample folder. SetUp opens a server
// object and makes the parent folder; a test then builds a message over a server item with
// Document, deletes it, and checks the result through OnServer, the message's notices and the
// parent's last error. Injected failures are cleared on both sides of a test so that none reaches
// the next one.
class DeleteServerItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    ASSERT_EQ(vnclient::RegisterClientClasses(), S_OK);
    // The samples are found through the environment, so the tests fail here when VN_SOURCE_DIR is
    // not set.
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string error;
    ASSERT_TRUE(sim::Configure(std::string(source) + "/samples/server", "", &error)) << error;
    sim::ClearFailures();
    IServerMapStore* maps = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                               reinterpret_cast<void**>(&maps)),
              S_OK);
    LONG status = -1;
    // The map store is loaded before OpenEntry looks up the server by its integer key, 1.
    ASSERT_EQ(maps->Load(&status), S_OK);
    VARIANT key;
    VariantInit(&key);
    V_VT(&key) = VT_I4;
    key.lVal = 1;
    ASSERT_EQ(maps->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &server_), S_OK);
    maps->Release();
    parent_ = new TestObject(13, "13-0.fld", 13, 2);
    parent_->serverHandle = "Collection-13";
  }
  void TearDown() override {
    sim::ClearFailures();
    // TearDown also runs after a failed assertion in SetUp, when either pointer may still be null.
    // Both objects go before CoUninitialize ends COM for the thread.
    if (parent_) parent_->Release();
    if (server_) server_->Release();
    CoUninitialize();
  }

  // The document as a message of the parent folder, over its server item.
  TestObject* Document(const char* handle, IItemObj** item) {
    // Widens the handle one char at a time, which is right only for ASCII handles. The caller
    // releases both the returned message and the item.
    BSTR text = SysAllocString(std::u16string(handle, handle + std::strlen(handle)).c_str());
    EXPECT_EQ(server_->OpenItem(text, item), S_OK);
    SysFreeString(text);
    auto* message = new TestObject(104, "104-13-0.msg", 104, 3);
    message->name = "Release plan";
    message->parent = parent_;
    message->serverItem = *item;
    return message;
  }
  // Whether the server still has the item.
  bool OnServer(const char* handle) {
    IItemObj* item = nullptr;
    BSTR text = SysAllocString(std::u16string(handle, handle + std::strlen(handle)).c_str());
    const HRESULT opened = server_->OpenItem(text, &item);
    SysFreeString(text);
    if (FAILED(opened) || !item) return false;
    LONG status = 0;
    // Opening by handle is not taken as proof that the item exists; only a fetch that returns S_OK
    // counts. Any other fetch result also reads as "not there".
    const HRESULT fetched = item->Fetch(&status);
    item->Release();
    return fetched == S_OK;
  }

  IServerObject* server_ = nullptr;
  TestObject* parent_ = nullptr;
};

TEST_F(DeleteServerItemTest, BothStepsRemoveTheItem) {
  IItemObj* item = nullptr;
  TestObject* message = Document("Document-104", &item);
  ASSERT_NE(item, nullptr);
  // Shows that the item exists beforehand, so its absence after the deletion can only come from
  // the call.
  ASSERT_TRUE(OnServer("Document-104"));
  EXPECT_EQ(message->DeleteServerItem(TRUE), S_OK);
  EXPECT_FALSE(OnServer("Document-104"));
  EXPECT_TRUE(message->notices.empty());
  BSTR parentHandle = nullptr;
  item->GetParentHandle(&parentHandle);
  EXPECT_EQ(std::u16string(parentHandle), u"Collection-13");
  SysFreeString(parentHandle);
  ULONG flags = 0;
  item->GetFlagWord(&flags);
  // The mask keeps just the two bits under test: a word of 0x5 passes, since 0x4 is masked out,
  // while 0x10001 fails.
  EXPECT_EQ(flags & 0x10001u, 0x1u) << "the mark is set and bit 0x10000 cleared";
  IUnknown* collector = nullptr;
  item->GetErrorObject(&collector);
  EXPECT_NE(collector, nullptr) << "an error collector was attached for the deletion";
  if (collector) collector->Release();
  EXPECT_EQ(parent_->LastError().Result(), S_OK);
  item->Release();
  message->Release();
}

TEST_F(DeleteServerItemTest, CancelAndFailureAreToldApart) {
  struct Case {
    sim::Operation step;
    long status;
    HRESULT result;
    std::string notice;
  };
  // Status -1 is a cancel, with a notice that carries no name; the other codes give E_FAIL and a
  // notice naming the document. Each outcome is tried at both steps, because a commit can fail
  // after the preparation succeeded.
  for (const Case& c : {Case{sim::Operation::kDeletePrepare, -1, MAPI_E_USER_CANCEL, "1058"},
                        Case{sim::Operation::kDeleteCommit, -1, MAPI_E_USER_CANCEL, "1058"},
                        Case{sim::Operation::kDeletePrepare, -201, E_FAIL, "1200 Release plan"},
                        Case{sim::Operation::kDeleteCommit, -300, E_FAIL, "1200 Release plan"}}) {
    // A new parent for each row starts with an empty error record, so an error left by the row
    // before cannot satisfy the checks below. TearDown releases the last one.
    parent_->Release();
    parent_ = new TestObject(13, "13-0.fld", 13, 2);
    parent_->serverHandle = "Collection-13";
    // Removes the previous row's failure first; otherwise a prepare failure would still be active
    // and the commit step might never be reached.
    sim::ClearFailures();
    sim::InjectFailure(c.step, sim::Failure::Status(c.status));
    IItemObj* item = nullptr;
    TestObject* message = Document("Document-104", &item);
    EXPECT_EQ(message->DeleteServerItem(FALSE), c.result) << c.status;
    ASSERT_EQ(message->notices.size(), 1u);
    EXPECT_EQ(message->notices[0], c.notice);
    EXPECT_TRUE(OnServer("Document-104")) << "a failed deletion leaves the item";
    // The parent's record holds the client's error, and the item's collector is detached.
    EXPECT_EQ(parent_->LastError().Result(), c.result);
    // The record keeps the client's status as an unsigned value, so -201 is compared as
    // 0xFFFFFF37.
    EXPECT_EQ(parent_->LastError().LowLevelError(), static_cast<ULONG>(c.status));
    // A missing text becomes an empty string, which fails the prefix check instead of crashing.
    // Searching backwards from position 0 can match only at the start.
    const std::u16string text = parent_->LastError().Text() ? parent_->LastError().Text() : u"";
    EXPECT_EQ(text.rfind(u"Vantorial encountered the following error:\n\n", 0), 0u) << c.status;
    IUnknown* collector = nullptr;
    item->GetErrorObject(&collector);
    EXPECT_EQ(collector, nullptr);
    item->Release();
    message->Release();
  }
}

// The message has no server item and cannot get one: the planted code must come back unchanged and
// without a notice, unlike the failures above, which become E_FAIL.
TEST_F(DeleteServerItemTest, WithoutAServerItemNothingIsDeleted) {
  auto* message = new TestObject(5, "5-13-0.msg");
  message->newItemFailure = E_NOINTERFACE;
  EXPECT_EQ(message->DeleteServerItem(FALSE), E_NOINTERFACE);
  EXPECT_TRUE(message->notices.empty());
  message->Release();
}

}  // namespace

// OpenEntry of a message through the store and through its folder: the message of the cache
// entry, read-only unless the caller asks to write, and the very object when one is open
// for writing.
#include "state/global_options.h"
#include "tests/messages/server_message_fixture.h"

namespace vntest {
namespace {

class OpenMessageTest : public ServerMessageTest {
 protected:
  // Messages keep their identity in cache entries of files (the memory mode keeps only rows).
  // The files take the storage options the library chooses when it loads.
  void SetUp() override {
    ChooseStorageOptions(GetVersion());
    UpdateOptions([](VNOptionSet& options) { options.OptionWord3 &= ~kOptions3MemoryCache; });
    ServerMessageTest::SetUp();
  }
  void TearDown() override {
    ServerMessageTest::TearDown();
    ResetGlobalOptions();
  }
  // The provider message behind an interface, without a reference of its own.
  static VNMAPIMessage* MessageBehind(IUnknown* object) {
    VNMAPICommon* common = GetProviderObject(object);
    auto* message = dynamic_cast<VNMAPIMessage*>(common);
    if (common) common->Release();
    return message;
  }
};

TEST_F(OpenMessageTest, AMessageOpensThroughTheStoreAndItsFolder) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  VNMAPIMessage* loaded = LoadMessage(policies, u"Document-100");
  std::array<BYTE, kEntryIdBytes> id{};
  std::memcpy(id.data(), loaded->EntryIdBytes(), kEntryIdBytes);
  // The load's entry links its message; unlinked and released, the message is gone and no
  // longer open.
  MAPIDirectory* messages = MessageDirectory(policies);
  for (int i = 0; i < messages->Entries().GetCapacity(); ++i)
    if (MAPIEntry* entry = messages->Entries().GetAt(i)) entry->SetLinks(nullptr, nullptr);
  loaded->Release();
  LPENTRYID entryId = reinterpret_cast<LPENTRYID>(id.data());

  struct Opener {
    const char* name;
    std::function<HRESULT(ULONG flags, ULONG* type, LPUNKNOWN* object)> open;
  };
  const Opener openers[] = {
      {"store", [&](ULONG flags, ULONG* type, LPUNKNOWN* object) {
         return logged_.store->OpenEntry(kEntryIdBytes, entryId, nullptr, flags, type, object);
       }},
      {"folder", [&](ULONG flags, ULONG* type, LPUNKNOWN* object) {
         return static_cast<IVNMapiFolder*>(policies)->OpenEntry(kEntryIdBytes, entryId, nullptr, flags, type, object);
       }},
  };
  for (const Opener& opener : openers) {
    SCOPED_TRACE(opener.name);
    ULONG type = 0;
    LPUNKNOWN reader = nullptr;
    ASSERT_EQ(opener.open(0, &type, &reader), S_OK);
    EXPECT_EQ(type, static_cast<ULONG>(MAPI_MESSAGE));
    VNMAPIMessage* readOnly = MessageBehind(reader);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_TRUE(readOnly->GetStateFlags() & kMsgReadOnly);
    EXPECT_EQ(readOnly->Descriptor().GetServerReference(), "Document-100");

    // A writer is listed among the store's open messages; the next open is that very object.
    LPUNKNOWN writer = nullptr;
    ASSERT_EQ(opener.open(MAPI_MODIFY, &type, &writer), S_OK);
    VNMAPIMessage* writable = MessageBehind(writer);
    ASSERT_NE(writable, nullptr);
    EXPECT_FALSE(writable->GetStateFlags() & kMsgReadOnly);
    LPUNKNOWN again = nullptr;
    ASSERT_EQ(opener.open(0, &type, &again), S_OK);
    EXPECT_EQ(MessageBehind(again), writable);
    EXPECT_NE(readOnly, writable);
    again->Release();
    writer->Release();
    reader->Release();
  }

  // A message whose cache entry is gone is not found; the folder's parent must exist.
  std::array<BYTE, kEntryIdBytes> missing = id;
  char* path = reinterpret_cast<char*>(missing.data() + kEntryIdPathOffset);
  path[0] = path[0] == '9' ? '8' : '9';
  ULONG type = 0;
  LPUNKNOWN object = nullptr;
  EXPECT_TRUE(FAILED(logged_.store->OpenEntry(kEntryIdBytes, reinterpret_cast<LPENTRYID>(missing.data()), nullptr, 0,
                                              &type, &object)));
  EXPECT_EQ(object, nullptr);
}

}  // namespace
}  // namespace vntest

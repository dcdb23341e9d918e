// Writes of a message, one call after another: each one goes into the message's cache entry
// and a fresh object reads them all.
#include <array>
#include <cstring>
#include <string>

#include "tests/storekit/cache_reload_fixture.h"
#include "tests/messages/message_fixture.h"

namespace vntest {
namespace {

// The cache kept in memory (messages as images in their directory entries) as well as in files.
class MessageWritesTest : public MessageTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<TestFolderStore> NewStore() override {
    vncache::UseCacheMode(GetParam());
    return MessageTest::NewStore();
  }
};
INSTANTIATE_TEST_SUITE_P(FileOrMemory, MessageWritesTest, ::testing::Bool());

TEST_P(MessageWritesTest, EveryOneOfSeveralWritesOfANewMessageIsKept) {
  MessageRef made{NewMessage()};
  struct Write {
    ULONG tag;
    const char16_t* text;
  };
  // The stored directory of messages stays open for the message's writes: a write after the
  // first must save its values into the same entry.
  const Write writes[] = {
      {PR_MESSAGE_CLASS_W, u"IPM.Note"},
      {PR_SUBJECT_W, u"Keys for the new office"},
      {PR_BODY_W, u"The list of keys is attached."},
      {PR_SUBJECT_W, u"Keys for the new office, second floor"},
  };
  for (const Write& write : writes) {
    SPropValue value{};
    value.ulPropTag = write.tag;
    value.Value.lpszW = const_cast<WCHAR*>(write.text);
    EXPECT_EQ(made->SetProps(1, &value, nullptr), S_OK) << std::hex << write.tag;
  }
  std::array<BYTE, kEntryIdBytes> id{};
  std::memcpy(id.data(), made->EntryIdBytes(), kEntryIdBytes);
  made.Reset();

  MessageRef reopened;
  ASSERT_EQ(ReopenMessage(id.data(), reopened.out()), S_OK);
  const Write expected[] = {writes[0], writes[2], writes[3]};
  for (const Write& want : expected) {
    SPropValue* read = ReadProp(static_cast<IMessage*>(reopened.p), want.tag);
    ASSERT_NE(read, nullptr) << std::hex << want.tag;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(read->Value.lpszW)), want.text);
    MAPIFreeBuffer(read);
  }
}

}  // namespace
}  // namespace vntest

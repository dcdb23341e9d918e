// Standalone messages on memory and on ".msg" files, storages on memory, and the retry
// without MAPI_UNICODE for a message library that does not take it.
#include "storekit/cache/standalone_messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "storekit/cache/storage_on_memory.h"
#include "tests/storekit/cache_test_support.h"
#include "tests/platform/mapi/msg/msg_test_support.h"
#include "tests/common/outside_readers.h"

namespace {

using vntest::Ptr;
using vntest::Set;
using vntest::Text;
using vntest::Wide;

constexpr char16_t kSubject[] = u"Quarterly plan";

class StandaloneMessageTest : public ::testing::Test {
 protected:
  // The store is declared before the session and thus destroyed after it; TearDown() closes the
  // session while the store still exists.
  void SetUp() override { ASSERT_EQ(session_.Open(&store_), S_OK); }
  void TearDown() override { session_.Close(); }

  vntest::TestCacheStore store_{3, u"{c3}"};
  MAPIMsgSession session_;
  vntest::ScratchFolder folder_;
};

TEST_F(StandaloneMessageTest, MessageOnMemoryTravelsAsItsCompoundFileImage) {
  Ptr<IMessage> message;
  ASSERT_EQ(session_.CreateMessageOnMemory(&message), S_OK);
  Ptr<IMAPIProp> prop;
  EXPECT_EQ(message->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop)), S_OK);
  Ptr<ILockBytes> lockBytes;
  ASSERT_EQ(message->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&lockBytes)), S_OK);
  Ptr<IStorage> storage;
  ASSERT_EQ(message->QueryInterface(IID_IStorage, reinterpret_cast<void**>(&storage)), S_OK);
  // The subject reaches the image in two steps: SaveChanges writes the message into its storage,
  // and the Commit below writes the storage into the lock bytes. The bytes are read only after
  // both.
  ASSERT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, kSubject)}), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);

  // The image, copied into a block of its own, opens as the same message.
  STATSTG stat{};
  ASSERT_EQ(lockBytes->Stat(&stat, STATFLAG_NONAME), S_OK);
  HGLOBAL memory = nullptr;
  ASSERT_EQ(GetHGlobalFromILockBytes(lockBytes.get(), &memory), S_OK);
  // The size of the compound file comes from Stat, because the global block can be larger than
  // what it holds.
  const auto size = static_cast<SIZE_T>(stat.cbSize.QuadPart);
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(copy), GlobalLock(memory), size);
  GlobalUnlock(memory);
  GlobalUnlock(copy);
  Ptr<IMessage> reopened;
  // The copy is a separate block, so the first message can stay open and keep its own. Finding the
  // subject here shows that the image alone carries the message.
  ASSERT_EQ(session_.OpenMessageOnMemory(copy, &reopened), S_OK);
  EXPECT_EQ(Text(reopened.get(), PR_SUBJECT_W), kSubject);
  Ptr<ILockBytes> reopenedBytes;
  EXPECT_EQ(reopened->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&reopenedBytes)), S_OK);
}

TEST_F(StandaloneMessageTest, BlockWithoutACompoundFileIsNotAMessage) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1024);
  // The 19 characters go in without a terminator; the rest of the 1024 bytes is already zero.
  std::memcpy(GlobalLock(block), "not a compound file", 19);
  GlobalUnlock(block);
  Ptr<IMessage> message;
  EXPECT_EQ(session_.OpenMessageOnMemory(block, &message), MAPI_E_NOT_FOUND);  // the block is freed
  EXPECT_FALSE(message);
}

TEST_F(StandaloneMessageTest, MessageFileIsReadBackByUsAndByMsgconvert) {
  const std::u16string path = folder_(u"plan.msg");
  {
    // The block around this part releases the message and its storage at the end, so that the file
    // is closed before it is opened again and read by another program.
    Ptr<IMessage> message;
    ASSERT_EQ(session_.CreateMessageFile(path.c_str(), &message), S_OK);
    Ptr<IStorage> storage;
    ASSERT_EQ(message->QueryInterface(IID_IStorage, reinterpret_cast<void**>(&storage)), S_OK);
    CLSID clsid{};
    ASSERT_EQ(ReadClassStg(storage.get(), &clsid), S_OK);  // before the message is saved
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_MailMessage));
    Ptr<ILockBytes> none;
    // A message in a file has no lock bytes to hand out, unlike one on memory. The same refusal is
    // expected after reopening.
    EXPECT_EQ(message->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    ASSERT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, kSubject), Wide(PR_MESSAGE_CLASS_W, u"IPM.Note"),
                                  Wide(PR_BODY_W, u"Body of the plan")}),
              S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ptr<IMessage> reopened;
  ASSERT_EQ(session_.OpenMessageFile(path.c_str(), &reopened), S_OK);
  EXPECT_EQ(Text(reopened.get(), PR_SUBJECT_W), kSubject);
  Ptr<IStorage> storage;
  EXPECT_EQ(reopened->QueryInterface(IID_IStorage, reinterpret_cast<void**>(&storage)), S_OK);
  Ptr<ILockBytes> none;
  EXPECT_EQ(reopened->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&none)), E_NOINTERFACE);

  // The outside reader is checked for before it is run, so its absence is told apart from a failed
  // conversion.
  VN_REQUIRE_OUTSIDE_READER(access("/usr/bin/msgconvert", X_OK) == 0,
                            "msgconvert (libemail-outlook-message-perl) is missing");
  int status = 0;
  // The command's output is kept as the message for a failed exit status.
  const std::string output = vntest::RunCommand(
      "/usr/bin/msgconvert --outfile " + folder_.hostPath("plan.eml") + " " + folder_.hostPath("plan.msg"), &status);
  ASSERT_EQ(status, 0) << output;
  FILE* eml = std::fopen(folder_.hostPath("plan.eml").c_str(), "rb");
  ASSERT_NE(eml, nullptr);
  std::string mail;
  char chunk[1024];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, eml)) > 0) mail.append(chunk, got);
  std::fclose(eml);
  EXPECT_NE(mail.find("Subject: Quarterly plan"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Body of the plan"), std::string::npos) << mail;
}

// A message library that refuses MAPI_UNICODE with the given answer.
SCODE g_refusal = S_OK;
// The session calls the replacement through a plain function pointer, which cannot carry state, so
// the refusal and what was seen are kept in globals. The test sets g_refusal and g_calls anew for
// each case.
int g_calls = 0;
ULONG g_lastFlags = 0xFFFFFFFF;

SCODE RefusingOpen(LPMSGSESS session, LPALLOCATEBUFFER allocate, LPALLOCATEMORE more, LPFREEBUFFER free,
                   LPMALLOC malloc, LPVOID support, LPSTORAGE storage, MSGCALLRELEASE* release, ULONG callerData,
                   ULONG flags, LPMESSAGE* message) {
  // Counted before the refusal, so a refused first try and its repeat make two calls.
  ++g_calls;
  g_lastFlags = flags;
  if (flags & MAPI_UNICODE) return g_refusal;
  return OpenIMsgOnIStg(session, allocate, more, free, malloc, support, storage, release, callerData, flags, message);
}

TEST_F(StandaloneMessageTest, LibraryWithoutUnicodeIsAskedOnceMoreWithoutIt) {
  session_.openMessageOnStorage = RefusingOpen;
  struct RetryCase {
    SCODE refusal;
    HRESULT result;
    int calls;
  };
  // Only the two answers that point to the flag lead to a second try: with MAPI_E_BAD_CHARWIDTH
  // the first call is refused, the second goes without MAPI_UNICODE and succeeds, so 2 calls.
  // MAPI_E_CORRUPT_DATA is passed on after 1 call.
  for (const RetryCase& c : {RetryCase{MAPI_E_BAD_CHARWIDTH, S_OK, 2}, RetryCase{MAPI_E_UNKNOWN_FLAGS, S_OK, 2},
                             RetryCase{MAPI_E_CORRUPT_DATA, MAPI_E_CORRUPT_DATA, 1}}) {
    SCOPED_TRACE(c.refusal);
    g_refusal = c.refusal;
    g_calls = 0;
    Ptr<IMessage> message;
    EXPECT_EQ(session_.CreateMessageOnMemory(&message), c.result);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(static_cast<bool>(message), SUCCEEDED(c.result));
    if (c.calls == 2) {
      // The flags recorded last are those of the repeat, which must no longer contain
      // MAPI_UNICODE.
      EXPECT_EQ(g_lastFlags, 0u);
    }
  }
}

TEST(StorageOnMemoryTest, StoragesOwnTheirLockBytes) {
  IStorage* storage = nullptr;
  ASSERT_EQ(CreateStorageOnMemory(nullptr, &storage), S_OK);
  IStream* stream = vntest::StreamWith(storage, u"data", "0123456789");
  // The stream is released before the commit, so the data is in the storage when the image is
  // taken.
  stream->Release();
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  ILockBytes* lockBytes = nullptr;
  ASSERT_EQ(storage->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&lockBytes)), S_OK);
  IStream* notThere = nullptr;
  EXPECT_EQ(storage->QueryInterface(IID_IStream, reinterpret_cast<void**>(&notThere)), E_NOINTERFACE);
  STATSTG stat{};
  ASSERT_EQ(lockBytes->Stat(&stat, STATFLAG_NONAME), S_OK);
  HGLOBAL memory = nullptr;
  ASSERT_EQ(GetHGlobalFromILockBytes(lockBytes, &memory), S_OK);
  const auto size = static_cast<SIZE_T>(stat.cbSize.QuadPart);
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(copy), GlobalLock(memory), size);
  GlobalUnlock(memory);
  GlobalUnlock(copy);
  // Both are released before the copy is opened, so what is read below can come only from the
  // copied block.
  lockBytes->Release();
  storage->Release();

  // Mode 0 opens the image read-only.
  IStorage* reopened = nullptr;
  ASSERT_EQ(OpenStorageOnMemory(nullptr, copy, 0, &reopened), S_OK);
  EXPECT_EQ(vntest::ElementBytes(reopened, u"data"), "0123456789");
  IStream* refused = nullptr;
  // The exact error is left open; what counts is that creating fails and that no stream is handed
  // out.
  EXPECT_NE(reopened->CreateStream(u"more", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &refused),
            S_OK);
  EXPECT_EQ(refused, nullptr);
  reopened->Release();
}

}  // namespace

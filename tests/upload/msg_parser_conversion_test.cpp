// Notes, tasks and other items saved into a collection go to the server as a .msg file the
// client's import object fills the document from: the flags it is given, what each of its
// answers makes of the save, and the file, which is the conversion's alone and is gone once
// the store call ended, whatever the outcome.
#include <string>

#include "support/data_folders.h"
#include "tests/messages/commit_fixture.h"
#include "tests/upload/conversion_files.h"
#include "tests/upload/import_converts.h"
#include "upload/messages_in_queue.h"
#include "vnclient/message_import.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

const std::u16string kParserSettingsKey = kClientKey + u"\\VNCMS\\Settings";
constexpr const WCHAR* kFlagsValue = u"OutboundMsgParserFlags";
constexpr const char16_t* kTaskCollection = u"Collection-13";
constexpr const char16_t* kSubject = u"Call the printer vendor";
// The first bytes of a compound file: what a .msg file is.
constexpr std::string_view kCompoundFileSignature = "\xD0\xCF\x11\xE0";

class MsgParserConversionTest : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    vnclient::sim::ResetMessageImport();
    WCHAR path[kPathChars] = {};
    ASSERT_EQ(MakeItemFilePath(kSubject, u".msg", path, 0, 1, ITEM_FILE_MODE_LOGGED), S_OK);
    filePath_ = path;
  }
  void TearDown() override {
    vnclient::sim::ResetMessageImport();
    DeleteValue(kParserSettingsKey, kFlagsValue);
    CommitTest::TearDown();
  }

  // A new task saved into the collection: the save's answer; whether the conversion file was
  // still there when the save answered (the task still open).
  HRESULT SaveTask(bool* fileLeft = nullptr) {
    MessageRef task{NewMessage(ServerFolder(kTaskCollection), u"IPM.Task", kSubject, u"Toner for floor 3")};
    const HRESULT saved = static_cast<IMessage*>(task.p)->SaveChanges(0);
    if (fileLeft) *fileLeft = FileExists(filePath_.c_str()) != 0;
    return saved;
  }

  std::u16string filePath_;  // the conversion file's name when no other conversion holds it
};

TEST_F(MsgParserConversionTest, ATaskGoesUpAsTheMsgFileWithTheProvidersFlagAdded) {
  struct Case {
    const char* what;
    bool set;
    DWORD value;
    long flags;
  } cases[] = {{"no value", false, 0, 0x8100}, {"the value 1", true, 1, 0x8001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ResetMessageImport();
    vnclient::sim::ClearStoreRecords();
    if (c.set) SetDwordValue(HKEY_CURRENT_USER, kParserSettingsKey, kFlagsValue, c.value);
    bool fileLeft = true;
    ASSERT_EQ(SaveTask(&fileLeft), S_OK);
    EXPECT_FALSE(fileLeft);
    const auto converts = Converts();
    ASSERT_EQ(converts.size(), 1u);
    EXPECT_EQ(converts[0].target, "message");
    EXPECT_EQ(converts[0].flags, c.flags);
    EXPECT_EQ(converts[0].title, AnsiOfWide(kSubject));
    const auto stores = Stores();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].call, "CreateWithContent");
    EXPECT_EQ(stores[0].classCode, kTypeDocument);
    EXPECT_EQ(stores[0].title, AnsiOfWide(kSubject));
    ASSERT_TRUE(stores[0].contentSent);
    EXPECT_EQ(stores[0].content.substr(0, kCompoundFileSignature.size()), kCompoundFileSignature);
  }
}

TEST_F(MsgParserConversionTest, EachAnswerOfTheImportEndsTheSaveAndLeavesNoFile) {
  struct Case {
    const char* what;
    void (*plan)();
    HRESULT saved;
    size_t stores;
  } cases[] = {
      {"finished by the import", [] { vnclient::sim::PlanConvertAnswer(1, kConvertFinished); }, S_OK, 0},
      {"finished, to be saved again", [] { vnclient::sim::PlanConvertAnswer(1, kConvertSaveAgain); }, S_OK,
       0},
      {"refused with a failure", [] { vnclient::sim::PlanConvertAnswer(E_ACCESSDENIED, 0); }, E_ACCESSDENIED, 0},
      {"refused with another status", [] { vnclient::sim::PlanConvertAnswer(2, 7); }, E_FAIL, 0},
      {"the import does not open", [] { vnclient::sim::FailMessageImportOpen(E_ACCESSDENIED); }, E_FAIL, 0},
      {"the server refuses the store",
       [] { vnclient::sim::InjectFailure(vnclient::sim::Operation::kCreate, vnclient::sim::Failure::Status(-1)); },
       E_FAIL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ResetMessageImport();
    vnclient::sim::ClearStoreRecords();
    vnclient::sim::ClearFailures();
    c.plan();
    bool fileLeft = true;
    EXPECT_EQ(SaveTask(&fileLeft), c.saved);
    EXPECT_FALSE(fileLeft);
    size_t succeeded = 0;
    for (const auto& store : Stores()) succeeded += store.succeeded ? 1 : 0;
    EXPECT_EQ(succeeded, 0u);
    EXPECT_LE(Stores().size(), c.stores);
  }
  vnclient::sim::ClearFailures();
}

TEST_F(MsgParserConversionTest, AFileOfTheSameNameIsNeitherOverwrittenNorDeleted) {
  // Another conversion of a message with the same subject holds the name.
  ASSERT_TRUE(WriteWholeFile(filePath_.c_str(), "held by another conversion"));
  ASSERT_EQ(SaveTask(), S_OK);
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].content.substr(0, kCompoundFileSignature.size()), kCompoundFileSignature);
  EXPECT_EQ(ReadWholeFile(filePath_.c_str()), "held by another conversion");
  DeleteFileW(filePath_.c_str());
}

TEST_F(MsgParserConversionTest, AQueuedTasksFileStaysForItsBackgroundUploadAndGoesAfterIt) {
  MessagesInQueue& queue = GetUploadQueue();
  queue.Stop(0, nullptr);
  queue.Start(FALSE);
  vnclient::sim::ClearStoreRecords();
  {
    MessageRef task{NewMessage(ServerFolder(kTaskCollection), u"IPM.Task", kSubject, u"Toner for floor 3",
                               Kind::kCreatedForBackground)};
    ASSERT_EQ(static_cast<IMessage*>(task.p)->SaveChanges(0), S_OK);
  }
  ASSERT_EQ(queue.PendingCount(), 1u);
  // The save only queued the document: the upload still reads the file.
  EXPECT_TRUE(FileExists(filePath_.c_str()));
  for (int step = 0; step < 2000 && queue.PendingCount() != 0; ++step) {
    queue.Pump();
    Sleep(1);
  }
  EXPECT_EQ(queue.PendingCount(), 0u);
  queue.Pump();
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].call, "CreateWithContent");
  EXPECT_TRUE(stores[0].succeeded);
  EXPECT_EQ(stores[0].content.substr(0, kCompoundFileSignature.size()), kCompoundFileSignature);
  EXPECT_FALSE(FileExists(filePath_.c_str()));
  queue.Stop(0, nullptr);
}

}  // namespace
}  // namespace vntest

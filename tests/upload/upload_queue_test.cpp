// The process's upload queue: what it accepts, how a failed upload is recorded, what a stop
// of one store or a bounded stop leaves, the backup files it recovers (a scan at the add-in's
// start, an import with its second try into Deleted Items) and that a backup that could not be
// moved stays for the next run.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/mapi/msg/message_on_storage.h"
#include "platform/storage.h"
#include "state/global_options.h"
#include "storekit/cache/standalone_messages.h"
#include "server/message_descriptor.h"
#include "server/object_descriptor.h"
#include "support/data_folders.h"
#include "tests/common/mail_message_file.h"
#include "tests/server/fake_descriptor_store.h"
#include "tests/upload/recovery_fixture.h"
#include "tests/upload/work_folder.h"
#include "upload/message_uploader.h"
#include "upload/upload_journal.h"
#include "upload/uploaded_item_lookup.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "vnclient/store_records.h"

namespace vntest {
namespace {

// Distinct stores, only ever compared by the queue.
const MAPICacheStore* StoreAt(const int& place) { return reinterpret_cast<const MAPICacheStore*>(&place); }

// Asks only for attributes, so it is true for a folder as well; the scan test relies on that when
// it checks that VNX_folder.msg is still there.
bool FileExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// These tests share the one queue of the process, so a queued item, a pending cancel or an
// injected failure left by one test would reach the next. Both ends of a test therefore empty the
// queue and clear the failures.
class UploadQueueTest : public RecoveryTest {
 protected:
  // Failures are cleared before EmptyQueue, whose pump would otherwise run with a failure still
  // injected.
  void SetUp() override {
    RecoveryTest::SetUp();
    EnsureWorkFolder();
    vnclient::sim::ClearFailures();
    EmptyQueue();
  }
  // The queue is emptied before the files are deleted, so items a test left queued are dropped
  // while their backups still exist. Many paths in made_ are gone by now; DeleteFileW then merely
  // fails, and its result is ignored.
  void TearDown() override {
    EmptyQueue();
    vnclient::sim::ClearFailures();
    for (const std::u16string& path : made_) DeleteFileW(path.c_str());
    RecoveryTest::TearDown();
  }
  static MessagesInQueue& queue() { return GetUploadQueue(); }
  // The process's queue emptied, a cancel a test left behind consumed by a step.
  static void EmptyQueue() {
    queue().Stop(0, nullptr);
    // FALSE here; the tests that expect the backup folder to be scanned call Start(TRUE). The
    // queue has to be started again after the stop so that the pump below runs on a started queue.
    queue().Start(FALSE);
    queue().Pump();
  }

  // The message made a mail with the subject.
  static void SetMail(IMessage* message, const std::u16string& subject) { testfiles::SetMail(message, subject); }
  // A backup file "VNX_..." in the upload backup folder holding a message with the subject.
  std::u16string WriteBackupFile(const std::u16string& subject) {
    // MakeItemFilePath picks the file name from the subject and fills the buffer; the file itself
    // is written afterwards by WriteMessageFile, which also lists it for deletion.
    WCHAR path[kPathChars] = {};
    EXPECT_EQ(MakeItemFilePath(subject.c_str(), u".msg", path, 0, 1, ITEM_FILE_MODE_BACKUP), S_OK);
    WriteMessageFile(path, subject);
    return path;
  }
  void WriteMessageFile(const std::u16string& path, const std::u16string& subject) {
    // Listed before it is written, so that a file left half written by a failure is deleted in
    // TearDown too.
    made_.push_back(path);
    testfiles::WriteMailMessageFile(path, subject);
  }
  // A queued item whose backup file holds the message.
  std::unique_ptr<MessageInActiveQueue> QueuedWithBackup(const std::u16string& subject, const MAPICacheStore* store) {
    // If no item could be made, the null pointer is passed on: Add refuses such an entry with
    // E_INVALIDARG, so the failure shows up at the caller's Add.
    IItemObj* item = NewServerItem(subject.c_str());
    auto queued = std::make_unique<MessageInActiveQueue>(kQueuedCreate, item, store, kQueuedItemDefaultSize, u"Policies",
                                                         WriteBackupFile(subject));
    // Gives up only this helper's reference. The entry is uploaded long after this, so it has to
    // hold a reference of its own.
    if (item) item->Release();
    return queued;
  }
  // Steps the queue until it is empty (or gives up).
  static void PumpUntilEmpty() {
    // At most 4000 steps with a pause of at least about 1 ms each, so a stuck queue ends in a
    // failed check some seconds later and not in a hang. Giving up is not reported; PendingCount
    // tells whether the queue really ran empty.
    for (int step = 0; step < 4000 && queue().PendingCount() != 0; ++step) {
      queue().Pump();
      Sleep(1);
    }
  }
  // Counts successful creates only: an attempt that met an injected failure is in no count. The
  // records add up until ClearStoreRecords, so a title used twice is counted twice.
  static int Creates(const std::string& title) {
    int count = 0;
    for (const auto& record : vnclient::sim::StoreRecords())
      if (record.call == "Create" && record.title == title && record.succeeded) ++count;
    return count;
  }

  // Files to delete in TearDown, whether or not the test's own steps have already removed them.
  std::vector<std::u16string> made_;
};

// First meets the injected failure while the others wait behind it. With three items and 404, two
// others wait and the question comes up: OK uploads Second and Third and recovers First, Cancel
// recovers all three. With two items only one other waits, so both are recovered without a
// question.
TEST_F(UploadQueueTest, ANotFoundItemMayBeSkippedOnlyWhileTwoOthersWait) {
  struct Case {
    const char* what;
    int items;
    // The status the first create fails with; 404 and 501 can bring up the question, 500 does not.
    int httpStatus;
    int answer;  // 0: no question expected
    std::vector<int> onServer;  // the items by number
    std::vector<int> recovered;
  };
  const Case cases[] = {
      {"skipped: the item goes to the recovery folder at once", 3, 404, IDOK, {1, 2}, {0}},
      {"not implemented, skipped", 3, 501, IDOK, {1, 2}, {0}},
      {"cancelled: every item not uploaded is recovered", 3, 404, IDCANCEL, {}, {0, 1, 2}},
      {"one other waits: no question, all recovered", 2, 404, 0, {}, {0, 1}},
      {"another HTTP failure: no question", 3, 500, 0, {}, {0, 1, 2}},
  };
  MakeMailbox();
  // Started once for the whole table: the queue must take and run new items after a round that was
  // cancelled or failed, with no new start.
  queue().Start(FALSE);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ClearStoreRecords();
    // The responder keeps the boxes of the earlier cases, so only those from this index on belong
    // to the present case.
    const size_t boxesBefore = responder_->Boxes().size();
    const std::u16string status = c.httpStatus == 404 ? u"404" : c.httpStatus == 501 ? u"501" : u"500";
    // Each case's names are its own: the mailbox keeps what the cases before recovered.
    const std::u16string code = u" " + status + u" #" + std::u16string(1, static_cast<char16_t>(u'A' + round++));
    const std::u16string names[] = {u"First" + code, u"Second" + code, u"Third" + code};
    for (int i = 0; i < c.items; ++i) ASSERT_EQ(queue().Add(QueuedWithBackup(names[i], nullptr)), S_OK);
    // The failure hits a single create, that of First; in the skipped cases the creates of Second
    // and Third still succeed.
    vnclient::sim::InjectFailure(vnclient::sim::Operation::kCreate, vnclient::sim::Failure::Http(c.httpStatus));
    // Set before pumping, because the question comes up while the queue is being stepped. A case
    // that expects no question leaves no answer prepared.
    if (c.answer) responder_->AnswerNextBox(c.answer);
    PumpUntilEmpty();
    ASSERT_EQ(queue().PendingCount(), 0u);
    std::vector<std::u16string> uploaded;
    // The names are plain ASCII, so copying them character by character gives the title the store
    // recorded. In the two-item case Third was never queued and simply has no create.
    for (const std::u16string& name : names)
      if (Creates(std::string(name.begin(), name.end())) == 1) uploaded.push_back(name);
    std::vector<std::u16string> expectedUploaded;
    for (int i : c.onServer) expectedUploaded.push_back(names[i]);
    EXPECT_EQ(uploaded, expectedUploaded);
    std::vector<std::u16string> recovered;
    // Keeps the subjects that end in this case's code: in the first case "First 404 #A" ends in "
    // 404 #A". The length is checked first because a shorter subject would make the subtraction
    // wrap round and substr throw.
    for (const std::u16string& subject : RecoveredSubjects())
      if (subject.size() >= code.size() && subject.substr(subject.size() - code.size()) == code) recovered.push_back(subject);
    std::vector<std::u16string> expected;
    for (int i : c.recovered) expected.push_back(names[i]);
    // The lists are compared element by element and only the expected one is sorted here, so the
    // check relies on RecoveredSubjects returning its subjects in sorted order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recovered, expected);
    const auto boxes = responder_->Boxes();
    bool asked = false;
    for (size_t i = boxesBefore; i < boxes.size(); ++i) {
      // A case may bring up other boxes as well; only the skip question is examined.
      if (boxes[i].text.find(u"will skip the item") == std::u16string::npos) continue;
      asked = true;
      // The items have backups: the question says where the rest goes, and names the status.
      EXPECT_NE(boxes[i].text.find(u"Cancelled Vantorial Items folder"), std::u16string::npos);
      EXPECT_NE(boxes[i].text.find(u"Error Code: " + status), std::u16string::npos);
      // The question has to name the item that failed, which is the one at the head of the queue.
      EXPECT_NE(boxes[i].text.find(u"Item: " + names[0]), std::u16string::npos);
    }
    EXPECT_EQ(asked, c.answer != 0);
    // A failure that was not used up would otherwise hit the first create of the next case.
    vnclient::sim::ClearFailures();
  }
}

// DescribeItem suspends the queue and the question comes up at a later pump. OK lets both items
// upload; Cancel sends both to the recovery folder, including the one that never had its turn.
TEST_F(UploadQueueTest, AFailedCommitSuspendsTheQueueUntilTheUserAnswers) {
  MakeMailbox();
  queue().Start(FALSE);
  EXPECT_EQ(queue().DescribeItem(), E_UNEXPECTED);  // nothing queued: nothing to suspend
  // Both answers run on the same started queue, so the second round also shows that an answered
  // suspension is over and the queue can be suspended again.
  for (const int answer : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(answer == IDOK ? "resumed" : "stopped");
    vnclient::sim::ClearStoreRecords();
    const std::u16string suffix = answer == IDOK ? u" resumed" : u" stopped";
    ASSERT_EQ(queue().Add(QueuedWithBackup(u"Held" + suffix, nullptr)), S_OK);
    ASSERT_EQ(queue().Add(QueuedWithBackup(u"Behind" + suffix, nullptr)), S_OK);
    // S_OK means this call suspended the queue; the second call finds it suspended already and
    // returns 1.
    EXPECT_EQ(queue().DescribeItem(), S_OK);
    EXPECT_EQ(queue().DescribeItem(), 1);  // asked once
    // Counted after both DescribeItem calls and before the pump, so the box at this index is the
    // first one the pumping brings up.
    const size_t boxesBefore = responder_->Boxes().size();
    responder_->AnswerNextBox(answer);
    PumpUntilEmpty();
    const auto boxes = responder_->Boxes();
    ASSERT_GT(boxes.size(), boxesBefore);
    const std::u16string& question = boxes[boxesBefore].text;
    // Two items are queued, yet the text says 1: the held item itself is not counted.
    EXPECT_NE(question.find(u"There are 1 item(s) in queue."), std::u16string::npos) << "the other item waits";
    EXPECT_NE(question.find(u"The cancelled items will be moved to the Cancelled Vantorial Items folder."),
              std::u16string::npos);
    // Uploaded and moved are summed over both items, so together they must come to 2 in each
    // round: 2 and 0 after OK, 0 and 2 after Cancel.
    const int uploaded = Creates("Held" + std::string(suffix.begin(), suffix.end())) +
                         Creates("Behind" + std::string(suffix.begin(), suffix.end()));
    const auto recovered = RecoveredSubjects();
    const int moved = static_cast<int>(std::count(recovered.begin(), recovered.end(), u"Held" + suffix) +
                                       std::count(recovered.begin(), recovered.end(), u"Behind" + suffix));
    EXPECT_EQ(uploaded, answer == IDOK ? 2 : 0);
    EXPECT_EQ(moved, answer == IDOK ? 0 : 2);
  }
}

// Add refuses an entry with no item and one with operation 0, and neither stays in the queue. The
// ordinary item added afterwards shows that the refusals did not block it.
TEST_F(UploadQueueTest, AnItemWithNothingToUploadIsRefusedAndCannotHoldUpTheQueue) {
  queue().Start(FALSE);
  EXPECT_EQ(queue().Add(std::make_unique<MessageInActiveQueue>(kQueuedCreate, nullptr)), E_INVALIDARG);
  // Stays owned by the test so that its item pointer is valid while the second entry is built from
  // it.
  auto noOperation = Queued(u"No operation", false);
  EXPECT_EQ(queue().Add(std::make_unique<MessageInActiveQueue>(0, noOperation->GetItem(), nullptr,
                                                               kQueuedItemDefaultSize, u"", u"")),
            E_INVALIDARG);
  EXPECT_EQ(queue().PendingCount(), 0u);
  ASSERT_EQ(queue().Add(Queued(u"Canteen hours", false)), S_OK);
  PumpUntilEmpty();
  EXPECT_EQ(queue().PendingCount(), 0u);
  EXPECT_EQ(Creates("Canteen hours"), 1);
}

// The test takes the worker's part: it calls Begin and Upload itself and never pumps, so the marks
// it reads are those the upload made before returning and not the work of a later step.
TEST_F(UploadQueueTest, AFailedUploadIsOnRecordBeforeItCountsAsProcessed) {
  auto first = Queued(u"Visitor badges", false);
  // Add takes the ownership, so a plain pointer is kept beforehand. It stays valid because nothing
  // pumps or stops the queue until the checks are done.
  MessageInActiveQueue* failing = first.get();
  ASSERT_EQ(queue().Add(std::move(first)), S_OK);
  auto second = Queued(u"Parking rules", false);
  MessageInActiveQueue* waiting = second.get();
  ASSERT_EQ(queue().Add(std::move(second)), S_OK);
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kCreate, vnclient::sim::Failure::Status(-5));
  // Upload is called only on an entry that was begun. It then returns 0 although the create
  // failed; the failure is visible in the marks checked below.
  ASSERT_EQ(failing->Begin(), S_OK);
  // A step that sees the item processed must find it, and what waits behind it, kept for
  // recovery: the marks are made before the upload returns.
  EXPECT_EQ(failing->Upload(queue()), 0);
  EXPECT_TRUE(failing->IsProcessed());
  EXPECT_TRUE(failing->IsMarkedForRecovery());
  // This entry was never begun. Its mark comes from the failing entry's Upload, which is handed
  // the queue and so can reach what waits behind it.
  EXPECT_TRUE(waiting->IsMarkedForRecovery());
}

// One refusal leads to a second try into Deleted Items, except where the answer says the file is
// missing or access is denied. A moved item loses its mark and its file; an item that went nowhere
// keeps both.
TEST_F(UploadQueueTest, ABackupFileIsImportedOnceOrKeptWithItsMark) {
  MakeMailbox();
  struct Case {
    const char* what;
    long firstImport;   // 0: the client imports
    long secondImport;  // the retry's answer: 0 the client imports, else the first's again
    bool retried;
    const char16_t* folder;  // where the message went; null: nowhere
  };
  const Case cases[] = {
      {"imported into the recovery folder", 0, 0, false, u"Cancelled Vantorial Items"},
      {"refused, then into Deleted Items", E_FAIL, 0, true, u"Deleted Items"},
      {"refused twice", E_FAIL, E_FAIL, true, nullptr},
      {"a missing file is not tried again", STG_E_FILENOTFOUND, 0, false, nullptr},
      {"a denied file is not tried again", E_ACCESSDENIED, 0, false, nullptr},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the recorded calls and the planned answers of the case before, both of which would
    // spoil the count of imports below.
    vnclient::sim::ResetMessageImport();
    DriveUiRecorder::Messages().clear();
    const size_t boxesBefore = responder_->Boxes().size();
    const std::u16string subject = u"Backup " + std::u16string(1, static_cast<char16_t>(u'A' + round++));
    auto item = QueuedWithBackup(subject, nullptr);
    const std::u16string backup = item->GetBackupPath();
    ASSERT_TRUE(FileExists(backup));
    // The second argument is how many imports get the planned answer. E_FAIL once refuses the
    // first import and lets the retry into Deleted Items through; E_FAIL twice refuses both.
    if (c.firstImport != 0) vnclient::sim::PlanImportResult(c.firstImport, c.secondImport != 0 ? 2 : 1);
    const std::vector<MessageInActiveQueue*> given{item.get()};
    // The result is the number of items moved. Only plain pointers are passed, so the test still
    // owns the item and can read its mark afterwards.
    EXPECT_EQ(RecoverItemsIntoMailbox(given), c.folder ? 1u : 0u);

    int imports = 0;
    // The log holds other calls on the import object too, so only the imports proper are counted.
    for (const auto& call : vnclient::sim::MessageImportCalls())
      if (call.call == "ImportMessageFile") ++imports;
    EXPECT_EQ(imports, c.retried ? 2 : 1);
    const bool inRecovery = c.folder && std::u16string(c.folder) == u"Cancelled Vantorial Items";
    const bool inDeleted = c.folder && std::u16string(c.folder) == u"Deleted Items";
    const auto recovered = RecoveredSubjects();
    const auto deleted = DeletedItemsSubjects();
    // Both folders are counted in each case, so an item that landed in the wrong folder, or in
    // both, fails the test.
    EXPECT_EQ(std::count(recovered.begin(), recovered.end(), subject), inRecovery ? 1 : 0);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), subject), inDeleted ? 1 : 0);
    if (c.folder) {
      // Moved once: the file goes, the item is done, the notice names the place.
      EXPECT_FALSE(FileExists(backup));
      EXPECT_FALSE(item->IsMarkedForRecovery());
      ASSERT_EQ(DriveUiRecorder::Messages().size(), 1u);
      EXPECT_EQ(DriveUiRecorder::Messages()[0], Formatted(IDS_RECOVERY_DONE, 1, c.folder));
    } else {
      // Not moved: the mark and the file stay for the next scan, the user is told where.
      EXPECT_TRUE(item->IsMarkedForRecovery());
      EXPECT_EQ(responder_->Boxes().size(), boxesBefore + 1);
      // Neither Complete nor the destruction of the entry below may delete the backup while the
      // recovery mark is set, because the file is then the only copy left to recover.
      item->Complete();
      EXPECT_TRUE(FileExists(backup));
    }
    // Destroying the entry must not change the outcome: a moved item's file stays gone, a kept one
    // is still there.
    item.reset();
    EXPECT_EQ(FileExists(backup), c.folder == nullptr);
    DeleteFileW(backup.c_str());
  }
}

TEST_F(UploadQueueTest, ADirectCommitsBackupIsRecoveredAndTheUserToldWhereItWentOrThatItStays) {
  MakeMailbox();
  // Declared before the owner that points to them, so the descriptor and its store are destroyed
  // after it.
  FakeDescriptorStore descriptors;
  VNObjectDescriptorMessage descriptor;
  descriptor.SetDisplayName(u"Quarterly report");
  FakeOwner message(&descriptor, &descriptors);
  // The box takes the upload's error code and text from here: 404 has to appear in it whichever
  // way the recovery goes.
  message.lastError.SetFromItemError(E_FAIL, 404, u"Not found", u"");
  struct Case {
    const char* what;
    // With 0 the first import succeeds, with 1 the try into Deleted Items does, with 2 both are
    // refused and the backup remains a file.
    int refusedImports;      // imports the client refuses first
    const char16_t* folder;  // where the item went; null: it stays a file
  };
  const Case cases[] = {
      {"imported", 0, u"Cancelled Vantorial Items"},
      {"refused, then into Deleted Items", 1, u"Deleted Items"},
      {"refused twice", 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ResetMessageImport();
    if (c.refusedImports > 0) vnclient::sim::PlanImportResult(E_FAIL, c.refusedImports);
    // The folder is part of the subject, as in "Commit Deleted Items" or "Commit kept", so no case
    // finds the message of another in the shared mailbox.
    const std::u16string subject = u"Commit " + std::u16string(c.folder ? c.folder : u"kept");
    const std::u16string backup = WriteBackupFile(subject);
    const size_t boxesBefore = responder_->Boxes().size();

    const HRESULT result = RecoverUploadBackupFile(backup, &message);
    const auto boxes = responder_->Boxes();
    // Exactly one box per call, for success and failure alike.
    ASSERT_EQ(boxes.size(), boxesBefore + 1);
    WString expected;
    if (c.folder) {
      // The two success codes tell the caller which folder took the item; when both imports are
      // refused the result is the import's own error, E_FAIL.
      EXPECT_EQ(result, c.refusedImports == 0 ? kRecoveredIntoFolder : kRecoveredIntoDeletedItems);
      expected.FormatResource(IDS_COMMIT_BACKUP_RECOVERED, c.folder, u"Quarterly report", 404, message.lastError.Text());
      const auto there = c.refusedImports == 0 ? RecoveredSubjects() : DeletedItemsSubjects();
      EXPECT_EQ(std::count(there.begin(), there.end(), subject), 1);
      EXPECT_FALSE(FileExists(backup));
    } else {
      // Not recovered: the file is the item now, and stays.
      EXPECT_EQ(result, E_FAIL);
      // Two errors go into this text: the upload's 404 with its message, and at the end the E_FAIL
      // that kept the backup from being imported.
      expected.FormatResource(IDS_COMMIT_BACKUP_KEPT, backup.c_str(), u"Quarterly report", 404,
                              message.lastError.Text(), static_cast<unsigned>(E_FAIL));
      EXPECT_TRUE(FileExists(backup));
    }
    EXPECT_EQ(boxes.back().text, std::u16string(expected.GetTextOrEmpty()));
    // The expected text above is built from the same resource and would agree with a wrong one.
    // This literal fixes the order of the item's name and the error code.
    EXPECT_NE(boxes.back().text.find(u"Item: Quarterly report\r\nUpload Error Code: 404"), std::u16string::npos);
  }
}

// The converted file has to outlive the queueing, since the upload reads it only later, and has to
// be gone once the entry is, whether it was stored, refused or never sent.
TEST_F(UploadQueueTest, TheFileAnItemWasConvertedFromIsReadByItsUploadThenDeletedWhateverTheOutcome) {
  struct Case {
    const char* what;
    bool fails;    // the server refuses the store
    bool dropped;  // a stop lets the item go before the worker ran it
  };
  const Case cases[] = {
      {"uploaded", false, false},
      {"refused by the server", true, false},
      {"dropped unsent by a stop", false, true},
  };
  WCHAR temp[kPathChars] = {};
  GetTempPathW(kPathChars, temp);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops and restarts the queue, so each case, including the one that ends in a stop, begins
    // with a started and empty queue.
    EmptyQueue();
    vnclient::sim::ClearStoreRecords();
    const std::string title = "Converted note " + std::to_string(++round);
    // The round was raised in the line above, so the first file ends in "1.msg". Adding the round
    // to the character '0' gives one digit, which works for up to nine cases.
    const std::u16string path = std::u16string(temp) + u"VnQueuedConversion" + std::u16string(1, u'0' + round) + u".msg";
    const std::string bytes = "converted message " + std::to_string(round);
    {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
      // The file was opened without sharing, so the upload could not read it while this handle was
      // open.
      CloseHandle(file);
    }
    made_.push_back(path);
    IItemObj* item = NewServerItem(std::u16string(title.begin(), title.end()).c_str());
    ASSERT_NE(item, nullptr);
    OwnedBstr content(path.c_str());
    ASSERT_EQ(item->SetContentFile(content.Get()), S_OK);
    // The path is given twice: to the item as the content to read, and to the entry as the file to
    // delete when it is done. The empty string before it is the backup path, as this entry has
    // none.
    ASSERT_EQ(queue().Add(std::make_unique<MessageInActiveQueue>(kQueuedUpdate, item, nullptr, kQueuedItemDefaultSize,
                                                                 u"Policies", u"", path)),
              S_OK);
    item->Release();
    // Queued: the upload still needs it.
    EXPECT_TRUE(FileExists(path));
    if (c.fails) vnclient::sim::InjectFailure(vnclient::sim::Operation::kCreate, vnclient::sim::Failure::Status(-5));
    if (c.dropped) {
      // Nothing has been pumped since Add, so the worker has not seen the entry and the stop drops
      // it unsent.
      queue().Stop(0, nullptr);
    } else {
      queue().Start(FALSE);
      PumpUntilEmpty();
    }
    // The file is checked right after this with no wait, so it must be deleted by the time the
    // entry no longer counts as pending.
    ASSERT_EQ(queue().PendingCount(), 0u);
    EXPECT_FALSE(FileExists(path));
    int stored = 0;
    for (const auto& record : vnclient::sim::StoreRecords()) {
      // Matches on the title and not on the call, because the item was queued as an update and not
      // as a create.
      if (record.title != title || !record.succeeded) continue;
      ++stored;
      EXPECT_EQ(record.content, bytes) << "the upload read the file before it went";
    }
    EXPECT_EQ(stored, c.fails || c.dropped ? 0 : 1);
    vnclient::sim::ClearFailures();
  }
}

TEST_F(UploadQueueTest, LoggingOffOneStoreLeavesTheOtherStoresItemsQueued) {
  // Two separate variables, so their addresses differ; the addresses stand for two stores and are
  // never read through.
  const int mine = 0, other = 0;
  ASSERT_EQ(queue().Add(QueuedWithBackup(u"Mine one", StoreAt(mine))), S_OK);
  ASSERT_EQ(queue().Add(QueuedWithBackup(u"Other one", StoreAt(other))), S_OK);
  ASSERT_EQ(queue().Add(QueuedWithBackup(u"Mine two", StoreAt(mine))), S_OK);
  // The paths come in queue order, so index 1 is the backup of "Other one", the only entry that
  // should survive.
  const std::vector<std::u16string> backups = queue().QueuedBackupPaths();
  // A cancel ends the wait at once; the stop of one store drops only its own items.
  SetCheckinControlBits(kCheckinUploadCancelled);
  queue().Stop(kStopWaitForItems, const_cast<MAPICacheStore*>(StoreAt(mine)));
  // The bit is not part of the queue's own state, so it is taken back here before anything else
  // can see the cancel.
  ClearCheckinControlBits(kCheckinUploadCancelled);
  ASSERT_EQ(queue().PendingCount(), 1u);
  EXPECT_EQ(queue().QueuedBackupPaths(), std::vector<std::u16string>{backups[1]});
  // The dropped items keep their backup files for the next scan.
  for (const auto& path : backups) EXPECT_TRUE(FileExists(path));
}

TEST_F(UploadQueueTest, AStopDoesNotWaitForAnUploadThatDoesNotEndAndLosesNothing) {
  // The upload lasts 1500 ms longer than the stop is willing to wait, while the limit below allows
  // 1000 ms more. A stop that waited for the upload would overrun that limit by about 500 ms.
  constexpr int kSlowUploadMs = static_cast<int>(kWorkerStopWaitMs) + 1500;
  queue().Start(FALSE);
  auto item = QueuedWithBackup(u"Slow upload", nullptr);
  // Read before the move, after which the item belongs to the queue.
  const std::u16string backup = item->GetBackupPath();
  ASSERT_EQ(queue().Add(std::move(item)), S_OK);
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kCreate, vnclient::sim::Failure::Slow(kSlowUploadMs));
  ASSERT_EQ(queue().Pump(), S_OK);  // handed to the worker
  const auto start = std::chrono::steady_clock::now();
  queue().Stop(0, nullptr);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::milliseconds(kWorkerStopWaitMs + 1000));
  // The queue counts nothing as pending although the upload is still running: the stop has let go
  // of the item and the worker finishes it alone.
  EXPECT_EQ(queue().PendingCount(), 0u);
  // Until the upload ends its backup stays; once the server has it, the backup goes.
  EXPECT_TRUE(FileExists(backup));
  // Waits up to about 10 seconds and does not pump, so the backup has to be deleted without any
  // further step of the queue.
  for (int polls = 0; polls < 1000 && FileExists(backup); ++polls)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(FileExists(backup));
  EXPECT_EQ(Creates("Slow upload"), 1);
}

TEST_F(UploadQueueTest, TheScanTakesOnlyBackupFilesAndLeavesTheQueuedItems) {
  MakeMailbox();
  ASSERT_EQ(queue().Add(Queued(u"Still queued", false)), S_OK);
  const std::u16string backup = WriteBackupFile(u"Left over");
  const std::u16string folder = UploadBackupFolder();
  const std::u16string notBackups[] = {folder + u"\\VNX_notes.txt", folder + u"\\Other.msg"};
  for (const auto& path : notBackups) WriteMessageFile(path, u"Not a backup");
  const std::u16string subFolder = folder + u"\\VNX_folder.msg";
  CreateDirectoryW(subFolder.c_str(), nullptr);

  // The results are checked without pumping, so the recovery must be complete when Start returns.
  queue().Start(TRUE);
  EXPECT_TRUE(queue().IsAttached());
  EXPECT_EQ(RecoveredSubjects(), std::vector<std::u16string>{u"Left over"});
  EXPECT_FALSE(FileExists(backup));
  for (const auto& path : notBackups) EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(FileExists(subFolder));
  EXPECT_EQ(queue().PendingCount(), 1u);
  // The folder is not in made_, and DeleteFileW could not remove it anyway.
  RemoveDirectoryW(subFolder.c_str());
}

}  // namespace
}  // namespace vntest

namespace vntest {
namespace {

// Adds the journal to the shared state a test must not inherit: it is deleted before and after,
// since a record left behind could decide what the next scan does with a backup.
class UploadJournalTest : public UploadQueueTest {
 protected:
  void SetUp() override {
    UploadQueueTest::SetUp();
    DeleteFileW(UploadJournalPath().c_str());
  }
  void TearDown() override {
    DeleteFileW(UploadJournalPath().c_str());
    UploadQueueTest::TearDown();
  }
  // The journal's lines as written.
  static std::vector<std::string> JournalLines() {
    std::vector<std::string> lines;
    HANDLE file = CreateFileW(UploadJournalPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return lines;
    // Reads at most 65536 bytes, which is ample for these tests; a longer journal would be cut off
    // here.
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    // Takes complete lines only: "a\nb\nc" gives "a" and "b", and the rest after the last line
    // break is dropped.
    for (size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(bytes.substr(start, end - start));
    return lines;
  }
  // A backup file as a queued save writes it, holding a mail with the subject.
  std::u16string WriteQueuedBackup(const std::u16string& subject) {
    // Goes through WriteUploadBackupFile, which chooses the path itself, where WriteBackupFile
    // writes a plain mail file. The test of a killed run needs backups made the way the queue
    // makes them.
    MAPIMsgSession session;
    EXPECT_EQ(session.Open(nullptr), S_OK);
    IMessage* message = nullptr;
    EXPECT_EQ(session.CreateMessageOnMemory(&message), S_OK);
    if (!message) {
      session.Close();
      return u"";
    }
    SetMail(message, subject);
    std::u16string backup;
    EXPECT_EQ(WriteUploadBackupFile(session, message, subject, &backup), S_OK);
    // The message is released before the session it was created in is closed.
    message->Release();
    session.Close();
    made_.push_back(backup);
    return backup;
  }
  // The import a recovery makes, without the record that follows it: what a run killed in
  // between leaves.
  static void ImportWithoutRecord(const std::u16string& backup, bool intoDeletedItems) {
    // The ASSERT macros return from the function they are in, which is why this one returns void.
    // Such a failure ends only this helper; the calling test runs on and is reported as failed.
    HeldRef<IMessageImport> import;
    ASSERT_EQ(CoCreateInstance(CLSID_MessageImport, nullptr, CLSCTX_INPROC_SERVER, IID_IMessageImport,
                               reinterpret_cast<void**>(import.out())),
              S_OK);
    LONG session = 0;
    ASSERT_EQ(import->Open(0, &session), S_OK);
    OwnedBstr path(backup.c_str());
    OwnedBstr folder(u"Cancelled Vantorial Items");
    VARIANT file, target, options;
    VariantInit(&file);
    VariantInit(&target);
    VariantInit(&options);
    // The variants only borrow the strings, which the OwnedBstr objects free. Calling VariantClear
    // on them would free the strings twice.
    V_VT(&file) = VT_BSTR;
    V_BSTR(&file) = path.Get();
    // The target is passed as a number for Deleted Items and as a name for the recovery folder.
    if (intoDeletedItems) {
      V_VT(&target) = VT_I4;
      V_I4(&target) = 48;
    } else {
      V_VT(&target) = VT_BSTR;
      V_BSTR(&target) = folder.Get();
    }
    // Starts at -1 so that a call that never sets the status fails the check for 0.
    LONG status = -1;
    EXPECT_EQ(import->ImportMessageFile(file, target, options, &status), S_OK);
    EXPECT_EQ(status, 0);
    import->Close();
  }
  // A server item in the collection queued items go to, carrying the token.
  static void CreateOnServer(const char16_t* title, const std::u16string& token) {
    // Creates the item directly, past the queue, so the journal has no record of it: the token on
    // the item is the only link to a backup.
    IItemObj* item = NewServerItem(title);
    ASSERT_NE(item, nullptr);
    OwnedBstr name(kUploadTokenProperty);
    OwnedBstr text(token.c_str());
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = text.Get();
    EXPECT_EQ(item->SetProperty(name.Get(), vnclient::kKindString, value), S_OK);
    LONG status = -1;
    EXPECT_EQ(item->Create(&status), S_OK);
    EXPECT_EQ(status, 0);
    item->Release();
  }
};

// A finished step in the journal settles a backup's fate. For one recorded as being sent, the
// server is asked for its token: found means the file can go, not found means it is recovered, and
// no clear answer leaves it for a later start.
TEST_F(UploadJournalTest, ABackupLeftByAnEarlierRunIsRecoveredOnlyWhenNeitherServerNorMailboxHasIt) {
  MakeMailbox();
  // One of the lambdas below captures this by reference, so it has to live as long as the table.
  const std::u16string onServerToken = NewUploadToken();
  CreateOnServer(u"Sent before the crash", onServerToken);
  struct Case {
    const char16_t* subject;
    // Writes what the earlier run would have recorded for this backup; an empty function means it
    // was queued and never begun.
    std::function<void(const std::u16string& backup)> record;  // the journal of the earlier run
    bool recovered;
    bool backupStays;
  };
  const Case cases[] = {
      {u"Only queued", [](const std::u16string&) {}, true, false},
      {u"Uploaded", [](const std::u16string& b) { RecordUploadStep(UploadStep::kOnServer, b); }, false, false},
      {u"Recovered", [](const std::u16string& b) { RecordUploadStep(UploadStep::kRecovered, b); }, false, false},
      {u"Sent before the crash",
       [&](const std::u16string& b) { RecordUploadStep(UploadStep::kSending, b, onServerToken, kQueuedParent); }, false,
       false},
      {u"Sending cut short",
       [](const std::u16string& b) { RecordUploadStep(UploadStep::kSending, b, NewUploadToken(), kQueuedParent); },
       true, false},
      {u"Server cannot tell",
       [](const std::u16string& b) { RecordUploadStep(UploadStep::kSending, b, NewUploadToken(), u"Collection-999999"); },
       false, true},
  };
  std::vector<std::u16string> backups;
  for (const Case& c : cases) {
    // Backups are added in table order, so index 5 further down is the case "Server cannot tell".
    backups.push_back(WriteBackupFile(c.subject));
    c.record(backups.back());
  }
  // A backup cut short before its rename was never acknowledged.
  const std::u16string partial = backups[0] + u".part";
  WriteMessageFile(partial, u"Never acknowledged");

  queue().Start(TRUE);
  const std::vector<std::u16string> recovered = RecoveredSubjects();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.subject, c.subject + std::char_traits<char16_t>::length(c.subject)));
    EXPECT_EQ(std::count(recovered.begin(), recovered.end(), std::u16string(c.subject)), c.recovered ? 1 : 0);
    // "Uploaded" is neither recovered nor kept, while "Server cannot tell" is not recovered but
    // kept: deleting it could lose the item, importing it could duplicate it.
    EXPECT_EQ(FileExists(backups[i]), c.backupStays);
  }
  EXPECT_FALSE(FileExists(partial));
  // The journal keeps only what a backup still on disk needs.
  const auto journal = ReadUploadJournal();
  ASSERT_EQ(journal.size(), 1u);
  // The journal is keyed by file name, so the end of the full path, cut to the key's length, is
  // compared. The one record left belongs to the backup whose fate is still open.
  EXPECT_EQ(backups[5].substr(backups[5].size() - journal.begin()->first.size()), journal.begin()->first);

  // A second start imports nothing twice.
  vnclient::sim::ResetMessageImport();
  // The undecided backup is still on disk and is examined again; with the server still unable to
  // tell, the list of recovered subjects must stay the same.
  queue().Start(TRUE);
  EXPECT_EQ(RecoveredSubjects(), recovered);
}

TEST_F(UploadJournalTest, AnUploadedItemCarriesItsTokenAndIsOnRecordBeforeItsBackupGoes) {
  queue().Start(FALSE);
  ASSERT_EQ(queue().Add(QueuedWithBackup(u"With token", nullptr)), S_OK);
  // Read before pumping, because the entry and its path leave the queue with the upload.
  const std::u16string backup = queue().QueuedBackupPaths()[0];
  PumpUntilEmpty();
  EXPECT_EQ(Creates("With token"), 1);
  EXPECT_FALSE(FileExists(backup));
  const auto journal = ReadUploadJournal();
  // The part after the last backslash is the file name, which is the journal's key.
  const auto found = journal.find(backup.substr(backup.rfind(u'\\') + 1));
  ASSERT_NE(found, journal.end());
  // The sending was recorded earlier for the same file; the later record is the one that counts
  // when the journal is read.
  EXPECT_EQ(found->second.step, UploadStep::kOnServer);
  // The server item carries the token the sending was recorded with: the lookup finds it.
  std::u16string sentToken;
  for (const std::string& line : JournalLines()) {
    const size_t step = line.find("\tsending\t");
    if (step == std::string::npos) continue;
    // The searched text is 9 characters long, so step + 9 is the start of the file name and the
    // token begins after the next tab. In "VNJ1\tsending\tVNX_a.msg\tT\tC" step is 4, the name
    // starts at 13, its tab is at 22 and the token at 23.
    const size_t tokenStart = line.find('\t', step + 9) + 1;
    const std::string token = line.substr(tokenStart, line.find('\t', tokenStart) - tokenStart);
    sentToken.assign(token.begin(), token.end());
  }
  ASSERT_FALSE(sentToken.empty());
  EXPECT_EQ(FindUploadedItem(kQueuedParent, sentToken), S_OK);
  // The lookup answers S_FALSE for a token no item carries, so the S_OK above really depends on
  // the token and not on the collection having items.
  EXPECT_EQ(FindUploadedItem(kQueuedParent, NewUploadToken()), S_FALSE);
}

// The journal says nothing of the killed run's imports, so the start can learn of them only from
// the mailbox. It has to look in both folders, since the import may have ended in either.
TEST_F(UploadJournalTest, AKillBetweenAnImportAndItsRecordDoesNotImportTheItemTwice) {
  MakeMailbox();
  struct Case {
    const char16_t* subject;
    bool intoDeletedItems;  // where the killed run's import put it
  };
  const Case cases[] = {{u"Imported into the recovery folder", false}, {u"Imported into Deleted Items", true}};
  std::vector<std::u16string> backups;
  for (const Case& c : cases) {
    backups.push_back(WriteQueuedBackup(c.subject));
    ImportWithoutRecord(backups.back(), c.intoDeletedItems);
  }
  // An item never imported beside them is still imported.
  const std::u16string notImported = WriteQueuedBackup(u"Never imported");
  // The helper's own imports are dropped from the log here, so the count at the end covers only
  // what Start does.
  vnclient::sim::ResetMessageImport();

  queue().Start(TRUE);
  const auto recovered = RecoveredSubjects();
  const auto deleted = DeletedItemsSubjects();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.subject, c.subject + std::char_traits<char16_t>::length(c.subject)));
    // Exactly one copy in the folder the killed run chose: 0 would mean a lost message, 2 a second
    // import.
    EXPECT_EQ(std::count(recovered.begin(), recovered.end(), std::u16string(c.subject)), c.intoDeletedItems ? 0 : 1);
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), std::u16string(c.subject)), c.intoDeletedItems ? 1 : 0);
    EXPECT_FALSE(FileExists(backups[i]));
  }
  EXPECT_EQ(std::count(recovered.begin(), recovered.end(), std::u16string(u"Never imported")), 1);
  EXPECT_FALSE(FileExists(notImported));
  int imports = 0;
  for (const auto& call : vnclient::sim::MessageImportCalls())
    if (call.call == "ImportMessageFile") ++imports;
  // Only "Never imported" needed an import; the two others are recognised and just lose their
  // backup files.
  EXPECT_EQ(imports, 1);
}

TEST_F(UploadJournalTest, ARecordCutShortOrOfAnotherVersionIsIgnored) {
  // No such file is created: reading the journal depends on the records alone, not on the backups
  // being on disk.
  const std::u16string backup = UploadBackupFolder() + u"\\VNX_1216-101010_000_Kept.msg";
  // The token contains a tab, which also separates the journal's fields, and a percent sign; both
  // must come back unchanged when the journal is read.
  ASSERT_EQ(RecordUploadStep(UploadStep::kSending, backup, u"{token with\ttab%}", u"Collection-13"), S_OK);
  HANDLE file = CreateFileW(UploadJournalPath().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file is opened with its content kept, so the position is moved to the end to add to the
  // valid record and not overwrite it.
  SetFilePointer(file, 0, nullptr, FILE_END);
  // The first line is complete but begins with another version mark. The second has the right mark
  // but ends after the file name, with no further fields and no line break. Either one, if
  // accepted, would turn the step from sending into on the server.
  const std::string tail = "VNJ2\tserver\tVNX_1216-101010_000_Kept.msg\t\t\nVNJ1\tserver\tVNX_1216-101010_000_Kept.msg\t";
  DWORD written = 0;
  WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr);
  CloseHandle(file);
  const auto journal = ReadUploadJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal.begin()->first, u"VNX_1216-101010_000_Kept.msg");
  // Still the sending step: accepting one of the added lines would make a start delete a backup
  // the server may never have received.
  EXPECT_EQ(journal.begin()->second.step, UploadStep::kSending);
  EXPECT_EQ(journal.begin()->second.token, u"{token with\ttab%}");
  EXPECT_EQ(journal.begin()->second.container, u"Collection-13");
}

}  // namespace
}  // namespace vntest

namespace vntest {
namespace {

// Deleting twice is no error, so a caller need not know whether the file is still there. The 1 for
// an empty path equals S_FALSE, which SUCCEEDED also accepts; only a comparison with S_OK tells it
// apart.
TEST_F(UploadQueueTest, ADirectCommitsBackupIsDeletedByPath) {
  const std::u16string backup = WriteBackupFile(u"Committed directly");
  ASSERT_TRUE(FileExists(backup));
  EXPECT_EQ(DeleteUploadBackupFile(backup), S_OK);
  EXPECT_FALSE(FileExists(backup));
  EXPECT_EQ(DeleteUploadBackupFile(backup), S_OK);  // gone already: nothing left to delete
  EXPECT_EQ(DeleteUploadBackupFile(u""), 1);        // no path
}

}  // namespace
}  // namespace vntest

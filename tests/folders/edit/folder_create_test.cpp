// Creating in server folders: the check-in of a drag-and-drop (its start, the user's answer,
// the modes, the announced count), CreateFolder refused in calendars and boards, the user's
// create right from access lists through groups, the commit of a new container through the
// desktop client's check-in dialog, and a shortcut leaving the server map in its steps.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/folders/folder_edit_fixture.h"
#include "vnclient/client_settings.h"
#include "vnclient/item_collection.h"
#include "vnclient/object_creation.h"

namespace vntest {
namespace {

// The two bits that say a check-in is in progress. CountAnnouncedItemDone takes both away together
// at a count of 0, and the tests mask with them to ignore the other bits of the word.
constexpr ULONG kRunningBits = kCheckinDialogRunning | kCheckinUploadRunning;

// With 2 items announced, the first call leaves 1 and must not touch the word. The second reaches
// 0 and ends the run, while the bit 0x100, which belongs to no run, has to survive.
TEST(AnnouncedCount, DropsToZeroNeverBelowAndThenClearsTheRunningBits) {
  ReplaceCheckinControl(kRunningBits | 0x100, 2);
  EXPECT_EQ(CountAnnouncedItemDone(), 1);
  EXPECT_EQ(GlobalOptions.CheckinControl.load(), kRunningBits | 0x100) << "still running";
  EXPECT_EQ(CountAnnouncedItemDone(), 0);
  EXPECT_EQ(GlobalOptions.CheckinControl.load(), ULONG{0x100}) << "only the running bits go";
  // The count is still 0 here, so the next call has nothing to subtract and must still clear the
  // bit; otherwise a run without remaining items would never end.
  SetCheckinControlBits(kCheckinUploadRunning);
  EXPECT_EQ(CountAnnouncedItemDone(), 0);
  EXPECT_EQ(GlobalOptions.CheckinControl.load(), ULONG{0x100}) << "a count of 0 ends the run too";

  // Outlook's thread and the upload worker count down at once: never below 0.
  constexpr LONG kAnnounced = 50;
  // Four workers with 40 calls each make 160 calls for 50 items, so 110 of them meet a count that
  // is already 0. If the test for 0 and the decrement were separate steps, two threads could both
  // see 1 and drive the count to -1.
  ReplaceCheckinControl(kRunningBits, kAnnounced);
  std::atomic<LONG> lowest{kAnnounced};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        const LONG left = CountAnnouncedItemDone();
        LONG seen = lowest.load();
        // A failed exchange reloads seen, so the loop ends once this thread has stored its lower
        // value or another thread has stored one at least as low.
        while (left < seen && !lowest.compare_exchange_weak(seen, left)) {
        }
      }
    });
  }
  // All workers must have finished before the final values are read.
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(lowest.load(), 0);
  EXPECT_EQ(GlobalOptions.CheckinControlValue.load(), 0);
  EXPECT_EQ(GlobalOptions.CheckinControl.load(), 0u);
  // The word and the count are process-wide. An EXPECT does not stop the test, so they are reset
  // explicitly and a failure above leaks nothing into the next test.
  ReplaceCheckinControl(0, 0);
}

using FolderCreateTest = FolderEditTest;

// Each row loads a request bit and a count, then calls CreateFolder once. The request bit is used
// up in every row, but a running bit remains only when items were announced and the user did not
// decline. With a count of 0 the folder is created as usual, without a question or a mode.
TEST_F(FolderCreateTest, ADragAndDropStartsAtTheFirstCreateFolderWithTheUsersAnswer) {
  struct Case {
    const char* what;
    ULONG word;
    LONG announced;
    int answer;  // 0: no question expected
    HRESULT result;
    ULONG childMode;
    ULONG runningAfter;
    LONG expectedAfter;
  };
  // Only the dialog request asks a question, and only with a count above 0. A declined folder drop
  // also sets the count from 3 to 0, whereas the accepted rows keep it, since creating the folder
  // does not count as an item done.
  const Case cases[] = {
      {"check-in accepted", kCheckinAskDialog, 3, IDYES, S_OK, kFolderFlagCheckinMode, kCheckinDialogRunning, 3},
      {"check-in declined", kCheckinAskDialog, 3, IDNO, MAPI_E_USER_CANCEL, 0, 0, 0},
      {"background upload", kCheckinAskUpload, 2, 0, S_OK, kFolderFlagUploadMode, kCheckinUploadRunning, 2},
      {"nothing announced", kCheckinAskDialog, 0, 0, S_OK, 0, 0, 0},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderRef collection(ServerFolder("Collection-13"));
    ReplaceCheckinControl(c.word, c.announced);
    // The responder keeps its boxes across the rows, so only the difference in size tells whether
    // this row asked.
    const size_t boxesBefore = responder_->Boxes().size();
    // The answer has to be queued first because the question is asked inside CreateFolder.
    if (c.answer) responder_->AnswerNextBox(c.answer);
    // The counter gives each row its own name, from "Dropped A" to "Dropped D", because all rows
    // create in the same server folder.
    const std::u16string name = u"Dropped " + std::u16string(1, static_cast<char16_t>(u'A' + made++));
    IMAPIFolder* created = nullptr;
    EXPECT_EQ(collection->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(name.c_str())),
                                       nullptr, nullptr, MAPI_UNICODE, &created),
              c.result);
    const size_t asked = responder_->Boxes().size() - boxesBefore;
    EXPECT_EQ(asked, c.answer ? 1u : 0u);
    if (asked) {
      EXPECT_NE(responder_->Boxes().back().text.find(u"move the folder(s) to Vantorial"), std::u16string::npos);
    }
    const ULONG word = GlobalOptions.CheckinControl.load();
    EXPECT_EQ(word & (kCheckinAskDialog | kCheckinAskUpload), 0u) << "the request is taken";
    EXPECT_EQ(word & kRunningBits, c.runningAfter);
    EXPECT_EQ(collection->GetExpectedCheckinItems(), c.expectedAfter);
    // Only the dialog mode counts as an active check-in. The background upload row has a running
    // bit and a count of 2, yet IsCheckinActive answers false.
    EXPECT_EQ(collection->IsCheckinActive(), c.childMode == kFolderFlagCheckinMode);
    if (FAILED(c.result)) {
      EXPECT_EQ(created, nullptr);
      EXPECT_EQ(GlobalOptions.CheckinControlValue.load(), 0) << "a declined folder drop announces nothing more";
      EXPECT_NE(ErrorText(collection.p, c.result).find(u"canceled by the user"), std::u16string::npos);
      continue;
    }
    VNMAPIFolder* child = GetProviderFolder(created);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetFolderFlags() & (kFolderFlagCheckinMode | kFolderFlagUploadMode), c.childMode);
    // GetProviderFolder hands out a reference of its own, so it is released in addition to the one
    // held by created.
    static_cast<IVNMapiFolder*>(child)->Release();
    created->Release();
  }
}

// The whole word is compared at the end, so the test also shows that no running bit was set. The
// refusal has to come before StartCheckin's work, or a drop that cannot succeed would use up the
// request.
TEST_F(FolderCreateTest, CalendarsAndBoardsRefuseSubfoldersBeforeAnythingIsAsked) {
  for (const char* handle : {"Calendar-21", "BulletinBoard-22"}) {
    SCOPED_TRACE(handle);
    FolderRef folder(ServerFolder(handle));
    ReplaceCheckinControl(kCheckinAskDialog, 2);
    IMAPIFolder* created = nullptr;
    EXPECT_EQ(folder->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(u"Sub")), nullptr,
                                   nullptr, MAPI_UNICODE, &created),
              E_FAIL);
    EXPECT_EQ(created, nullptr);
    EXPECT_NE(ErrorText(folder.p, E_FAIL).find(u"does not support creation of a sub-folder"), std::u16string::npos);
    EXPECT_TRUE(responder_->Boxes().empty());
    EXPECT_EQ(GlobalOptions.CheckinControl.load(), kCheckinAskDialog) << "the drag-and-drop was not taken";
  }
}

// UserHasCreateRight answers 1 or 0 through an HRESULT, so the rows compare the value itself;
// SUCCEEDED would be true for both.
TEST_F(FolderCreateTest, TheCreateRightComesFromWriteEntriesThroughGroupsAndACycleEnds) {
  struct Case {
    const char* what;
    std::vector<vnclient::sim::AccessListEntry> acl;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    HRESULT right;
  };
  // The user is User-2 and the write right is bit 0x2. So 0x3 and 0x2 grant it, while 0x1 and 0xD
  // (binary 1101) do not. In the last cycle row Group-4 leads to Group-6, which names Group-4
  // again before User-2: the walk must skip the repeated group and go on, and the user's own entry
  // 0x1 does not cancel the right found through the group.
  const Case cases[] = {
      {"the user", {{"User-2", 0x3}}, {}, 1},
      {"the user without the write right", {{"User-2", 0xD}}, {}, 0},
      {"a group", {{"Group-6", 0x3}}, {{"Group-6", {"User-3", "User-2"}}}, 1},
      {"a group in a group", {{"Group-4", 0x3}}, {{"Group-4", {"User-3", "Group-6"}}, {"Group-6", {"User-2"}}}, 1},
      {"a group without the write right", {{"Group-6", 0x1}}, {{"Group-6", {"User-2"}}}, 0},
      {"a cycle of two groups without the user",
       {{"Group-4", 0x3}},
       {{"Group-4", {"Group-6"}}, {"Group-6", {"Group-4", "User-5"}}},
       0},
      {"a write group the user is in, after a cycle",
       {{"Group-4", 0x2}, {"User-2", 0x1}},
       {{"Group-4", {"Group-6"}}, {"Group-6", {"Group-4", "User-2"}}},
       1},
      {"somebody else", {{"User-3", 0xF}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [group, members] : c.groups) ASSERT_TRUE(vnclient::sim::SetGroupMembers(group, members));
    ASSERT_TRUE(vnclient::sim::SetAccessList("Collection-16", c.acl));
    // A folder object examines its access list once, so each row needs a new object, opened after
    // the groups and the list are in place.
    FolderRef folder(ServerFolder("Collection-16"));
    EXPECT_EQ(folder->UserHasCreateRight(), c.right);
  }
}

// The names of a server container's contents.
std::vector<std::u16string> ServerChildren(IServerObject* server, const char* handle) {
  std::vector<std::u16string> names;
  // The handle is widened character by character, which is enough for the plain ASCII handles used
  // here.
  BSTR text = SysAllocString(std::u16string(handle, handle + std::strlen(handle)).c_str());
  IItemObj* item = nullptr;
  server->OpenItem(text, &item);
  SysFreeString(text);
  // A container that cannot be opened gives the same empty list as one without contents, so
  // callers cannot tell the two apart.
  if (!item) return names;
  IItemCollection* children = nullptr;
  if (SUCCEEDED(item->GetChildren(vnclient::kChildrenContents, &children)) && children) {
    // Reset reports an empty collection through atEnd, and the loop is then skipped. Next writes
    // atEnd together with the child, and the child is recorded before the flag is tested again, so
    // an item that arrives with the end flag is still listed.
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    children->Reset(&atEnd);
    while (atEnd == VARIANT_FALSE) {
      IItemObj* child = nullptr;
      // A failed call or a missing child ends the loop, which could otherwise run forever if atEnd
      // stayed false.
      if (children->Next(&atEnd, &child) != S_OK || !child) break;
      BSTR name = nullptr;
      child->GetDisplayName(&name);
      // A child without a name is recorded as an empty string, so the size of the list still
      // matches the number of items.
      names.emplace_back(name ? name : u"");
      SysFreeString(name);
      child->Release();
    }
    children->Release();
  }
  item->Release();
  return names;
}

// CreateFolder succeeds in every row; whether a container appears is decided only in SaveChanges,
// where the dialog runs. The flag kFolderFlagNewContainer carries the pending work between the
// two: it goes when the save succeeds, with or without a container, and stays when the save fails.
TEST_F(FolderCreateTest, ANewFolderBecomesAContainerAfterTheCheckinDialog) {
  struct Case {
    const char* what;
    vnclient::sim::CheckinDialogScript script;
    HRESULT saved;
    const char16_t* shownName;  // null: the container was not made
  };
  // An empty name in the script keeps the name given to CreateFolder, so the second row expects
  // "Folder 2". A name entered in the dialog replaces it. "Nothing done" is a success without a
  // container, unlike a cancel or a missing result, which both give E_FAIL.
  const Case cases[] = {
      {"accepted under another name", {true, vnclient::kCheckinAccepted, "Quarterly reports"}, S_OK,
       u"Quarterly reports"},
      {"accepted and opened", {true, vnclient::kCheckinAcceptedAndOpened, ""}, S_OK, u"Folder 2"},
      {"cancelled", {true, vnclient::kCheckinCancelled, "Ignored"}, E_FAIL, nullptr},
      {"no result", {false, 0, ""}, E_FAIL, nullptr},
      {"nothing done", {true, vnclient::kCheckinNothingDone, ""}, S_OK, nullptr},
  };
  FolderRef collection(ServerFolder("Collection-13"));
  const size_t before = ServerChildren(store_->serverObject, "Collection-13").size();
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::ScriptCheckinDialog(c.script);
    const std::u16string name = u"Folder " + std::u16string(1, static_cast<char16_t>(u'1' + made++));
    IMAPIFolder* created = nullptr;
    ASSERT_EQ(collection->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(name.c_str())),
                                       nullptr, nullptr, MAPI_UNICODE, &created),
              S_OK);
    // The child holds its own reference, so created can be released at once and the folder still
    // be saved.
    FolderRef child(GetProviderFolder(created));
    created->Release();
    ASSERT_NE(child.p, nullptr);
    EXPECT_EQ(child->SaveChanges(0), c.saved);
    const std::vector<std::u16string> onServer = ServerChildren(store_->serverObject, "Collection-13");
    if (c.shownName) {
      EXPECT_EQ(child->Descriptor().GetDisplayName(), c.shownName) << "the folder shows the server's name";
      EXPECT_NE(std::find(onServer.begin(), onServer.end(), c.shownName), onServer.end());
      EXPECT_FALSE(child->Descriptor().GetServerReference().empty());
      EXPECT_EQ(child->GetFolderFlags() & kFolderFlagNewContainer, 0u);
    } else if (FAILED(c.saved)) {
      EXPECT_NE(child->GetFolderFlags() & kFolderFlagNewContainer, 0u) << "the next SaveChanges tries again";
      EXPECT_TRUE(child->Descriptor().GetServerReference().empty());
    } else {
      EXPECT_EQ(child->GetFolderFlags() & kFolderFlagNewContainer, 0u) << "nothing left to do";
    }
  }
  // The count is relative because the collection may already have contents. Only the two accepted
  // rows add to it.
  EXPECT_EQ(ServerChildren(store_->serverObject, "Collection-13").size(), before + 2) << "two containers made";
  const auto runs = vnclient::sim::CheckinDialogRuns();
  // One run for each row means that every save asked exactly once, and that a failed save did not
  // repeat the dialog by itself.
  ASSERT_EQ(runs.size(), std::size(cases));
  for (const auto& run : runs) {
    EXPECT_EQ(run.context, "VNCMS.RunVnCheckinDialog");
    EXPECT_EQ(run.parentHandle, "Collection-13");
    EXPECT_TRUE(run.hasCreatedItem);
  }
  const auto asked = vnclient::sim::NewObjectCalls();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].kind, vnclient::kNewObjectContainer);
  EXPECT_EQ(asked[0].flags, vnclient::kNewObjectInteractive);
}

// With the confirmations off, SaveChanges asks the creation check in place of the dialog. A result
// of 0 lets the container be made, and any other result, here 5, ends in E_FAIL.
TEST_F(FolderCreateTest, WithoutConfirmationsTheCreationCheckDecides) {
  // The client's setting 1 bit 0 turns the confirmations off.
  IClientSettings* settings = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ClientSettings, nullptr, CLSCTX_INPROC_SERVER, IID_IClientSettings,
                             reinterpret_cast<void**>(&settings)),
            S_OK);
  // The old value is kept so that only bit 0 changes during the test and the setting can be put
  // back afterwards.
  ULONG previous = 0;
  settings->GetSetting(1, &previous);
  settings->SetSetting(1, previous | 0x1);
  FolderRef collection(ServerFolder("Collection-13"));
  for (const LONG refused : {0L, 5L}) {
    SCOPED_TRACE(refused);
    vnclient::sim::ScriptCreationCheck(refused);
    IMAPIFolder* created = nullptr;
    const std::u16string name = refused ? u"Refused" : u"Allowed";
    ASSERT_EQ(collection->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(name.c_str())),
                                       nullptr, nullptr, MAPI_UNICODE, &created),
              S_OK);
    FolderRef child(GetProviderFolder(created));
    created->Release();
    EXPECT_EQ(child->SaveChanges(0), refused ? E_FAIL : S_OK);
  }
  settings->SetSetting(1, previous);
  settings->Release();
  EXPECT_TRUE(vnclient::sim::CheckinDialogRuns().empty()) << "no dialog without confirmations";
  // Both rows send the same arguments to the check, so the different outcome comes from the
  // scripted result alone.
  EXPECT_EQ(vnclient::sim::CreationChecks(), (std::vector<std::vector<long>>{{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}));
  EXPECT_EQ(vnclient::sim::NewObjectCalls().at(0).flags, vnclient::kNewObjectInteractive | vnclient::kNewObjectNoConfirmations);
}

// The steps run in a fixed order, and the log shows how far a call came. Once Begin has succeeded,
// End must follow whatever fails in between, or the map would be left open.
TEST_F(FolderCreateTest, AShortcutLeavesTheServerMapInOrderAndEachStepCanFail) {
  FolderRef shortcut(MakeChild(RootFolder(), u"Shortcut"));
  EXPECT_EQ(shortcut->RemoveFromServerMap(), E_UNEXPECTED) << "no map number";
  shortcut->Descriptor().SetLinkFlag(1);
  shortcut->Descriptor().SetServerReference("Collection-15 [MAP-1]");
  using vnclient::sim::MapStep;
  const std::string open = "OpenEntry 1 3 0x80000020";
  struct Case {
    MapStep step;
    std::vector<std::string> log;
  };
  // A failing step is logged too, and then only End follows. When Save fails, for example, the log
  // is the same as for a full success, and only the returned code differs. A failed Begin has no
  // End, since nothing was opened.
  const Case cases[] = {
      {MapStep::kBegin, {"Begin"}},
      {MapStep::kPrepare, {"Begin", "Prepare", "End"}},
      {MapStep::kOpenEntry, {"Begin", "Prepare", open, "End"}},
      {MapStep::kRemove, {"Begin", "Prepare", open, "RemoveEntry 1", "End"}},
      {MapStep::kSave, {"Begin", "Prepare", open, "RemoveEntry 1", "Save", "End"}},
      {MapStep::kCount, {"Begin", "Prepare", open, "RemoveEntry 1", "Save", "End"}},  // none fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // The records of the previous row are cleared first, so that the log holds this row's steps
    // only.
    vnclient::sim::ResetServerMapRecords();
    if (c.step != MapStep::kCount) vnclient::sim::FailObjectMapStep(c.step, E_ACCESSDENIED, 0);
    // The code of the failing step is returned unchanged, although End still runs after it.
    EXPECT_EQ(shortcut->RemoveFromServerMap(), c.step == MapStep::kCount ? S_OK : E_ACCESSDENIED);
    EXPECT_EQ(vnclient::sim::ObjectMapLog(), c.log);
  }
  // A status instead of a failed call fails the step as well.
  vnclient::sim::ResetServerMapRecords();
  // The call itself returns S_OK but reports status 3. There is no failure code to pass on, so the
  // result is E_FAIL, and End still closes the map.
  vnclient::sim::FailObjectMapStep(MapStep::kPrepare, S_OK, 3);
  EXPECT_EQ(shortcut->RemoveFromServerMap(), E_FAIL);
  EXPECT_EQ(vnclient::sim::ObjectMapLog(), (std::vector<std::string>{"Begin", "Prepare", "End"}));
}

}  // namespace
}  // namespace vntest

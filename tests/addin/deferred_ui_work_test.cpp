// The deferred user-interface work of the monitor's window: one piece of work per tick in
// its order, the retries of a lock-state refresh, and the re-selection through Outlook.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "addin/background_dispatch.h"
#include "addin/deferred_ui_work.h"
#include "fake_outlook.h"
#include "platform/ole.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"

namespace {

using addintest::FakeObject;

// What each tick ran, with scripted answers of the lock-state refresh.
class RecordingDispatch final : public MyBackgroundOlkUiRefresh {
 public:
  // Lock-state entries carry the retry count, so "lock:2" is the third try.
  std::vector<std::string> runs;
  std::vector<HRESULT> lockAnswers;  // one per try; the last one repeats
  // Stands for a re-selection that cleared the selection and left a replay to be done on a later
  // tick.
  bool reselectionStampsReplay = false;

 protected:
  HRESULT RunLockStateRefresh(const UiRequest& request) override {
    runs.push_back("lock:" + std::to_string(request.retries));
    const size_t tries = static_cast<size_t>(request.retries);
    // The retry count is the index, held at the last answer: with a single answer, retry 5 still
    // reads index 0. The empty list is ruled out first because size() - 1 would wrap around.
    return lockAnswers.empty() ? S_OK : lockAnswers[std::min(tries, lockAnswers.size() - 1)];
  }
  HRESULT RunReselection(const UiRequest&) override {
    runs.push_back("reselect");
    if (reselectionStampsReplay) Replay().stamp = 1;
    return S_OK;
  }
  void RunReplay() override {
    runs.push_back("replay");
    // Clearing the stamp marks the replay as done; while it is set, the next tick would replay
    // again instead of going on to other work.
    Replay().stamp = 0;
  }
  // Collecting a folder record is what a tick does when nothing else is pending, so "record" in a
  // list of runs marks an idle tick.
  void CollectFolderRecord() override { runs.push_back("record"); }
};

void Ticks(RecordingDispatch& dispatch, int count) {
  // The ticks are called directly, so the tests need neither a window nor a real timer.
  for (int i = 0; i < count; ++i) dispatch.OnTimer();
}

std::vector<std::string> Runs(std::initializer_list<const char*> names) { return {names.begin(), names.end()}; }

struct LockCase {
  const char* name;
  std::vector<HRESULT> answers;
  std::vector<std::string> runs;  // eight ticks
};

TEST(DeferredUiWorkTest, LockStateRefreshIsRetriedUntilItHoldsAtMostSixTimes) {
  // Only kLockStateNotYet leads to another try. The first try counts among the six, so one that
  // never holds runs with retries 0 to 5 and is then dropped. E_INVALIDARG ends the request at
  // once, as success does.
  const LockCase cases[] = {
      {"holds at once", {S_OK}, Runs({"lock:0", "record", "record", "record", "record", "record", "record", "record"})},
      {"holds on the third try",
       {kLockStateNotYet, kLockStateNotYet, S_OK},
       Runs({"lock:0", "lock:1", "lock:2", "record", "record", "record", "record", "record"})},
      {"never holds",
       {kLockStateNotYet},
       Runs({"lock:0", "lock:1", "lock:2", "lock:3", "lock:4", "lock:5", "record", "record"})},
      {"another item", {E_INVALIDARG}, Runs({"lock:0", "record", "record", "record", "record", "record", "record", "record"})},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDispatch dispatch;
    dispatch.lockAnswers = c.answers;
    dispatch.RequestLockStateRefresh(0, u"notice", u"Document-5");
    // Eight ticks are two more than the longest run of tries, enough to show that the request is
    // gone and idle work resumes.
    Ticks(dispatch, 8);
    EXPECT_EQ(c.runs, dispatch.runs);
    EXPECT_EQ(kUiRequestNone, dispatch.PendingRequest().kind);
  }
}

TEST(DeferredUiWorkTest, OnePieceOfWorkPerTickAndFolderRecordsWaitBehindIt) {
  RecordingDispatch dispatch;
  // The four ticks are an idle one before any request, the re-selection that stamps the replay,
  // the replay that clears the stamp, and an idle one again.
  dispatch.reselectionStampsReplay = true;
  dispatch.OnTimer();
  dispatch.RequestReselection(u"http://server/View/Folder-7\\Document-5");
  Ticks(dispatch, 3);
  EXPECT_EQ(Runs({"record", "reselect", "replay", "record"}), dispatch.runs);

  // Without a stamped replay, the tick after a re-selection collects a record again.
  RecordingDispatch unstamped;
  unstamped.RequestReselection(u"http://server/View/Folder-7\\Document-5");
  Ticks(unstamped, 2);
  EXPECT_EQ(Runs({"reselect", "record"}), unstamped.runs);
}

TEST(DeferredUiWorkTest, NewerRequestReplacesOneNotYetRunAndStartsItsOwnRetries) {
  RecordingDispatch dispatch;
  dispatch.lockAnswers = {kLockStateNotYet};
  dispatch.RequestLockStateRefresh(1, u"started", u"Document-5");
  // Two failed tries leave the first request pending. The new one must not inherit its count, or
  // it would be given up after four tries instead of six.
  Ticks(dispatch, 2);
  dispatch.RequestLockStateRefresh(0, u"ended", u"Document-6");
  const UiRequest pending = dispatch.PendingRequest();
  EXPECT_EQ(0, pending.retries);
  EXPECT_EQ(0, pending.value);
  EXPECT_EQ(u"ended", pending.texts[0]);
  EXPECT_EQ(u"", pending.texts[1]);
  EXPECT_EQ(u"Document-6", pending.texts[2]);
  dispatch.OnTimer();
  EXPECT_EQ(Runs({"lock:0", "lock:1", "lock:0"}), dispatch.runs);
}

TEST(DeferredUiWorkTest, ReselectionTextIsCutAtTheLastSlashAndTheNextBackslash) {
  struct Case {
    std::u16string text, first, second, third;
  };
  // The last '/' ends the location, and the first backslash after it ends the folder. Thus in
  // "a\b/Folder-7\Document-5\x" the backslash before the '/' stays in the location and the last
  // one stays in the item. A separator that is not there leaves its part empty.
  const Case cases[] = {
      {u"http://srv/View/Folder-7\\Document-5", u"http://srv/View/", u"Folder-7", u"Document-5"},
      {u"http://srv/a\\b/Folder-7\\Document-5\\x", u"http://srv/a\\b/", u"Folder-7", u"Document-5\\x"},
      {u"http://srv/View/Folder-7", u"http://srv/View/", u"Folder-7", u""},
      {u"Folder-7\\Document-5", u"", u"Folder-7", u"Document-5"},
      {u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string texts[3];
    SplitReselectText(c.text, texts);
    EXPECT_EQ(c.first, texts[0]);
    EXPECT_EQ(c.second, texts[1]);
    EXPECT_EQ(c.third, texts[2]);
  }
}

// --- the work itself, on a client item object and a small Outlook ---

constexpr vnp::DispatchMember kUiNoMemberList[] = {{u"-", 0}};
// A C++ array needs at least one element, so the table of an object without members holds a single
// placeholder.
const vnp::DispatchMembers kUiNoMembers(kUiNoMemberList);

using addintest::FakeRibbon;

// One numbering serves the explorer, the selection and the application, so an id stands for one
// member whichever object receives it.
enum : DISPID { kIsPaneVisible = 1, kSelection, kClearSelection, kAddToSelection, kCount, kItem, kActiveExplorer };
constexpr vnp::DispatchMember kUiExplorerMembers[] = {{u"IsPaneVisible", kIsPaneVisible},
                                                    {u"Selection", kSelection},
                                                    {u"ClearSelection", kClearSelection},
                                                    {u"AddToSelection", kAddToSelection}};
constexpr vnp::DispatchMember kUiSelectionMembers[] = {{u"Count", kCount}, {u"Item", kItem}};
constexpr vnp::DispatchMember kUiApplicationMembers[] = {{u"ActiveExplorer", kActiveExplorer}};
const vnp::DispatchMembers kUiExplorerTable(kUiExplorerMembers);
const vnp::DispatchMembers kUiSelectionTable(kUiSelectionMembers);
const vnp::DispatchMembers kUiApplicationTable(kUiApplicationMembers);

// A real client item object meets a fake Outlook whose answers are driven by the fields below, so
// a case changes a field rather than building new objects.
class DeferredUiOutlookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                     reinterpret_cast<void**>(&item_)));
    BSTR handle = SysAllocString(u"Document-5");
    ASSERT_EQ(S_OK, item_->SetHandle(handle));
    SysFreeString(handle);
    BSTR url = nullptr;
    // The location is read back from the item instead of being written out here, because a request
    // is compared with what the item itself reports.
    ASSERT_EQ(S_OK, item_->GetUrl(&url));
    url_ = url;
    SysFreeString(url);
  }
  void TearDown() override {
    if (item_ != nullptr) item_->Release();
    CoUninitialize();
  }

  UiRequest Reselection(const std::u16string& folderPart) const {
    UiRequest request;
    request.stamp = 9;
    request.kind = kUiRequestReselect;
    // The location is kept up to and including its last '/', and the case supplies the rest. The
    // text then goes through the same split the dispatcher's requests use, so the parts have the
    // form ReselectItem expects.
    SplitReselectText(url_.substr(0, url_.rfind(u'/') + 1) + folderPart, request.texts);
    return request;
  }

  IItemObj* item_ = nullptr;
  std::u16string url_;
  FakeRibbon ribbon_;
  // The defaults, a visible reading pane and one selected item, are those with which a matching
  // re-selection succeeds.
  bool paneVisible_ = true;
  LONG selected_ = 1;
  std::vector<std::string> calls_;
  IDispatch* addedItem_ = nullptr;
  FakeObject outlookItem_{kUiNoMembers, [](DISPID, vnp::DispatchCall&) { return S_OK; }};
  // Any member other than Count is answered with the one item, whatever index is asked for.
  FakeObject selection_{kUiSelectionTable, [this](DISPID member, vnp::DispatchCall& call) {
                          if (member == kCount) return call.ReturnLong(selected_);
                          return call.ReturnDispatch(&outlookItem_);
                        }};
  FakeObject explorer_{kUiExplorerTable, [this](DISPID member, vnp::DispatchCall& call) {
                         switch (member) {
                           case kIsPaneVisible: {
                             LONG pane = 0;
                             call.GetLong(0, &pane);
                             // Only the reading pane is ever reported as visible, so asking about
                             // another pane would look like a hidden one.
                             return call.ReturnBool(pane == kReadingPane && paneVisible_);
                           }
                           case kSelection:
                             return call.ReturnDispatch(&selection_);
                           case kClearSelection:
                             // The call is recorded but selected_ stays as it is, so Count gives
                             // the same answer after the selection was cleared.
                             calls_.push_back("ClearSelection");
                             return S_OK;
                           default:
                             calls_.push_back("AddToSelection");
                             // The item passed in is kept with a reference of its own, which the
                             // test has to give back before it counts references.
                             return call.GetDispatch(0, &addedItem_);
                         }
                       }};
  FakeObject application_{kUiApplicationTable,
                          [this](DISPID, vnp::DispatchCall& call) { return call.ReturnDispatch(&explorer_); }};
};

TEST_F(DeferredUiOutlookTest, LockStateRefreshAnswersWhetherTheItemShowsTheExpectedState) {
  struct Case {
    const char* name;
    bool withRibbon;
    std::u16string handle;
    LONG value;
    HRESULT expected;
    bool invalidates;
  };
  // The item is not locked: an ended editor holds at once, a running one not yet.
  const Case cases[] = {
      {"editor ended", true, u"Document-5", 0, S_OK, true},
      {"editor runs", true, u"Document-5", 1, kLockStateNotYet, true},
      {"another item", true, u"Document-6", 0, E_INVALIDARG, false},
      {"no ribbon", false, u"Document-5", 0, E_UNEXPECTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ribbon belongs to the fixture and lives through all cases, so the controls of the
    // previous one are forgotten first.
    ribbon_.invalidated.clear();
    UiRequest request;
    request.kind = kUiRequestLockState;
    request.value = c.value;
    request.texts[2] = c.handle;
    EXPECT_EQ(c.expected, RefreshLockStateControls(item_, c.withRibbon ? &ribbon_ : nullptr, request));
    // The controls are redrawn even when the state is not yet the expected one, as in the "editor
    // runs" case. A request for another item leaves the ribbon untouched.
    const std::vector<std::u16string> controls =
        c.invalidates ? std::vector<std::u16string>{kLockStateButton, kLockOwnerEdit} : std::vector<std::u16string>{};
    EXPECT_EQ(controls, ribbon_.invalidated);
  }
  EXPECT_EQ(E_UNEXPECTED, RefreshLockStateControls(nullptr, &ribbon_, UiRequest()));
}

TEST_F(DeferredUiOutlookTest, ReselectionClearsTheSelectionAndTheReplaySelectsTheItemAgain) {
  SelectionReplay replay;
  // The work is split in two: the first half clears the selection and leaves the explorer and the
  // item in the replay, and the second half selects that item again. In between, the non-zero
  // stamp says that a replay is due.
  EXPECT_EQ(S_OK, ReselectItem(item_, &ribbon_, &application_, Reselection(u"Folder-7\\Document-5"), replay));
  EXPECT_EQ(Runs({"ClearSelection"}), calls_);
  EXPECT_NE(0u, replay.stamp);
  EXPECT_EQ(&explorer_, replay.explorer);
  EXPECT_EQ(&outlookItem_, replay.item);

  ReplaySelection(replay);
  EXPECT_EQ(Runs({"ClearSelection", "AddToSelection"}), calls_);
  EXPECT_EQ(&outlookItem_, addedItem_);
  // This reference was taken by the fake explorer's AddToSelection, so it goes before the counts
  // below are compared with 1, the count of an object nobody else holds.
  if (addedItem_ != nullptr) addedItem_->Release();
  EXPECT_EQ(0u, replay.stamp);
  EXPECT_EQ(nullptr, replay.item);
  EXPECT_EQ(nullptr, replay.explorer);
  // Every reference the work took is given back.
  EXPECT_EQ(1u, outlookItem_.references);
  EXPECT_EQ(1u, explorer_.references);
  EXPECT_EQ(1u, selection_.references);
}

TEST_F(DeferredUiOutlookTest, ReselectionAppliesOnlyToTheSelectedItemWithTheReadingPaneShown) {
  // How the request's location differs from the item's.
  enum class Prefix { kSame, kOtherCase, kOther };
  struct Case {
    const char* name;
    std::u16string folderPart;
    Prefix prefix;
    bool paneVisible;
    LONG selected;
    HRESULT expected;
    bool cleared;
  };
  // A hidden reading pane answers S_OK but clears nothing: there is nothing to refresh, which is
  // no failure. The location is compared without regard to case, while a different location or
  // item, or a missing item part, is refused as E_INVALIDARG.
  const Case cases[] = {
      {"prefix in other case", u"Folder-7\\Document-5", Prefix::kOtherCase, true, 1, S_OK, true},
      {"reading pane hidden", u"Folder-7\\Document-5", Prefix::kSame, false, 1, S_OK, false},
      {"two items selected", u"Folder-7\\Document-5", Prefix::kSame, true, 2, E_UNEXPECTED, false},
      {"another item", u"Folder-7\\Document-6", Prefix::kSame, true, 1, E_INVALIDARG, false},
      {"no backslash", u"Folder-7", Prefix::kSame, true, 1, E_INVALIDARG, false},
      {"another location", u"Folder-7\\Document-5", Prefix::kOther, true, 1, E_INVALIDARG, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    paneVisible_ = c.paneVisible;
    selected_ = c.selected;
    UiRequest request = Reselection(c.folderPart);
    // One character in front is enough to make the location differ while folder and item still
    // match.
    if (c.prefix == Prefix::kOther) request.texts[0] = u"x" + request.texts[0];
    if (c.prefix == Prefix::kOtherCase) {
      // Only the letters a to z are raised, so "http" becomes "HTTP" and digits and separators
      // stay as they are.
      for (char16_t& ch : request.texts[0]) ch = (ch >= u'a' && ch <= u'z') ? ch - u'a' + u'A' : ch;
    }
    SelectionReplay replay;
    EXPECT_EQ(c.expected, ReselectItem(item_, &ribbon_, &application_, request, replay));
    // A cleared selection and a stamped replay have to go together: a clear without a stamp would
    // leave the user with nothing selected, and a stamp without a clear would select an item again
    // for no reason.
    EXPECT_EQ(c.cleared, !calls_.empty());
    EXPECT_EQ(c.cleared, replay.stamp != 0);
    // A successful case leaves references in the replay. Clearing it gives them back, so the
    // counts must be 1 after refused and successful cases alike.
    replay.Clear();
    EXPECT_EQ(1u, outlookItem_.references);
    EXPECT_EQ(1u, explorer_.references);
  }
  SelectionReplay replay;
  // The request itself is valid in both calls, so the answers come from the missing object:
  // E_UNEXPECTED without a ribbon, E_INVALIDARG without an application.
  EXPECT_EQ(E_UNEXPECTED,
            ReselectItem(item_, nullptr, &application_, Reselection(u"Folder-7\\Document-5"), replay));
  EXPECT_EQ(E_INVALIDARG, ReselectItem(item_, &ribbon_, nullptr, Reselection(u"Folder-7\\Document-5"), replay));
}

}  // namespace

// Server change notices: made by changes in another process, drained by the store's
// channel into removals and refreshed-folder notes, acknowledged unless they belong to
// another server; subscriber ids; the removal notice a store posts.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "server/object_handles.h"
#include "server_link_fixture.h"
#include "vnclient/notifications.h"

namespace vntest {
namespace {

// Drives a store's notice channel from outside and checks what it does to the open folders.
// ChangeNotices attaches a fake store to the server and opens its channel; notices then come from
// a peer process or from Post, and ProcessChanges handles them in one pass. The folders' logs show
// the effect, and Queued shows what is still unacknowledged. In these tests a pass answers S_OK
// when it recorded a note, S_FALSE when it had nothing to do and MAPI_E_NOT_FOUND when a folder
// look-up failed. The last test turns to PostServerNotice, which sends a notice instead of
// receiving one.
constexpr const char16_t* kServerUrlWide = u"https://dms.halvik.example/vncgi/vn.py/";

class ChangeNotices : public ServerLinkTest {
 protected:
  // The store is attached to its link before the channel opens. A subscriber id of 0 is what a
  // channel that never opened reports, so the last check shows that this one did subscribe.
  void SetUp() override {
    ServerLinkTest::SetUp();
    store_.serverId = 1;
    ASSERT_EQ(store_.link.Attach(&store_), S_OK);
    ASSERT_EQ(store_.channel.Open(), S_OK);
    ASSERT_NE(store_.channel.GetSubscriberId(), 0u);
  }
  // The notices still queued for the store's subscriber (handed out or not).
  std::vector<LONG> Queued() {
    // Reading does not acknowledge, so a test can call this before a pass without changing the
    // outcome. A failed call gives an empty list, the same as a drained queue.
    INotificationObject* object = nullptr;
    std::vector<LONG> values;
    if (FAILED(store_.channel.GetEventObject(&object))) return values;
    INoticeList* list = nullptr;
    if (SUCCEEDED(object->FetchPending(store_.channel.GetSubscriberId(), kPendingNoticeMask,
                                       vnclient::kPendingUnacknowledged, &list))) {
      LONG count = 0;
      list->GetCount(&count);
      for (LONG i = 0; i < count; ++i) {
        LONG value = 0;
        BSTR url = nullptr;
        list->GetNotice(i, &value, &url);
        SysFreeString(url);
        values.push_back(value);
      }
      list->Release();
    }
    object->Release();
    return values;
  }
  // Puts a notice in the queue without a peer process, so a test can choose each field itself.
  // GetEventObject answers S_FALSE here, a success code, and the reference it hands out is
  // released at the end.
  void Post(LONG kind, LONG flags, LONG value, const std::u16string& url) {
    INotificationObject* object = nullptr;
    ASSERT_EQ(store_.channel.GetEventObject(&object), S_FALSE);
    BSTR text = SysAllocString(url.c_str());
    object->Post(kind, flags, value, 0, text);
    SysFreeString(text);
    object->Release();
  }
  FakeStore store_;
};

TEST_F(ChangeNotices, RemovalInAnotherProcessRemovesTheOpenFolder) {
  FakeFolder* project = store_.Open("Collection-16");
  FakeFolder* photos = store_.Open("Collection-27", project);
  // Another program removes Photos: the container-changed, removed and removed-by-handle
  // notices reach this store's channel.
  ASSERT_EQ(RunPeer(u"remove 27"), 0u);
  // Counted before the pass, so that the empty queue afterwards proves acknowledgement and not
  // that nothing arrived.
  ASSERT_EQ(Queued().size(), 3u);
  // The last notice's look-up finds the folder gone, which the pass reports.
  EXPECT_EQ(store_.channel.ProcessChanges(), MAPI_E_NOT_FOUND);
  EXPECT_EQ(project->log.notes, (std::vector<std::string>{"4 Collection-27"}));  // a folder was removed
  EXPECT_TRUE(photos->log.deleted);
  // Two of the three notices report the same removal, yet the parent loses one subfolder, not two.
  EXPECT_EQ(project->log.subfolderDelta, -1);
  EXPECT_EQ(project->log.broadcasts, (std::vector<ULONG>{kRemovalBroadcastFlags}));
  EXPECT_TRUE(Queued().empty());  // all acknowledged
  EXPECT_EQ(project->References(), 1u);  // every folder the pass found was released
  EXPECT_EQ(photos->References(), 1u);
  EXPECT_EQ(store_.channel.ProcessChanges(), S_FALSE);  // nothing left
}

TEST_F(ChangeNotices, AdditionInAnotherProcessQueuesAnItemNote) {
  FakeFolder* aurora = store_.Open("Collection-15");
  ASSERT_EQ(RunPeer(u"add 15 Minutes"), 0u);
  EXPECT_EQ(store_.channel.ProcessChanges(), S_OK);
  ASSERT_EQ(aurora->log.notes.size(), 1u);
  // The new document's number is not fixed in advance, so just the 11 characters of "7 Document-"
  // are compared.
  EXPECT_EQ(aurora->log.notes[0].substr(0, 11), "7 Document-");  // an item was added
  EXPECT_TRUE(Queued().empty());
}

TEST_F(ChangeNotices, NoteKindsFollowTheFlagByteAndTheChildsClass) {
  FakeFolder* folder = store_.Open("Collection-15");
  struct Case {
    LONG flags;
    const char16_t* child;
    const char* note;  // "" when nothing is recorded
  };
  // Folder-like children give note 2 for a change, 3 for an addition and 4 for a removal;
  // documents and messages give 6, 7 and 8. A rename counts as a change for a document but records
  // nothing for a folder, and flag 32 records nothing for a document.
  const Case cases[] = {
      {vnclient::kChangeModified, u"Collection-30", "2 Collection-30"},
      {vnclient::kChangeMoved, u"Workspace-31", "2 Workspace-31"},
      {vnclient::kChangeContent, u"Calendar-32", "2 Calendar-32"},
      {vnclient::kChangeAdded, u"Collection-33", "3 Collection-33"},
      {vnclient::kChangeRemoved, u"BulletinBoard-34", "4 BulletinBoard-34"},
      {vnclient::kChangeRenamed, u"Collection-35", ""},
      {vnclient::kChangeModified, u"Document-36", "6 Document-36"},
      {vnclient::kChangeRenamed, u"Document-37", "6 Document-37"},
      {vnclient::kChangeAdded, u"Document-38", "7 Document-38"},
      {vnclient::kChangeRemoved, u"MailMessage-39", "8 MailMessage-39"},
      {32, u"Document-40", ""},
  };
  for (const Case& c : cases) {
    folder->log.notes.clear();
    // The value is the same in each case, so the child named in the note can come just from the
    // URL, after the backslash: "Collection-15\Document-36" gives "6 Document-36" on folder 15.
    Post(vnclient::kNoticeContainerChanged, c.flags, 0x03000001,
         std::u16string(kServerUrlWide) + u"Collection-15\\" + c.child);
    EXPECT_EQ(store_.channel.ProcessChanges(), *c.note ? S_OK : S_FALSE) << c.note;
    EXPECT_EQ(folder->log.notes, *c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{}) << c.note;
  }
  // A change below a bulletin shows in its board.
  FakeFolder* board = store_.Open("BulletinBoard-22");
  // The URL names bulletins 40 and 41 but no board, so the pass has to find board 22 itself.
  Post(vnclient::kNoticeContainerChanged, vnclient::kChangeAdded, 0x08000041,
       std::u16string(kServerUrlWide) + u"Bulletin-40\\Bulletin-41");
  EXPECT_EQ(store_.channel.ProcessChanges(), S_OK);
  EXPECT_EQ(board->log.notes, (std::vector<std::string>{"7 Bulletin-41"}));
  EXPECT_TRUE(Queued().empty());
}

TEST_F(ChangeNotices, NoticesOfAnotherServerStayPendingAndUnknownFoldersAreAcknowledged) {
  // A folder with the handle used in the foreign URLs is open, so those notices are not ignored
  // merely for want of an open folder.
  store_.Open("Collection-15");
  Post(vnclient::kNoticeObjectRemoved, 0, 0x02000015, u"https://other.example/vncgi/vn.py/");
  Post(vnclient::kNoticeContainerChanged, 1, 0x03000009, u"https://other.example/vncgi/vn.py/Collection-15\\Document-9");
  Post(vnclient::kNoticeObjectRemovedByHandle, 0, 0x02000015, u"https://other.example/vncgi/vn.py/Collection-15");
  EXPECT_EQ(store_.channel.ProcessChanges(), S_FALSE);
  EXPECT_EQ(Queued().size(), 3u);  // neither acted on nor acknowledged
  // The server is compared before any folder look-up.
  EXPECT_TRUE(store_.lookups.empty());
  // A removal of this server's folder that is not open: looked up, acknowledged, nothing done.
  Post(vnclient::kNoticeObjectRemoved, 0, 0x0200004D, kServerUrlWide);
  EXPECT_EQ(store_.channel.ProcessChanges(), MAPI_E_NOT_FOUND);
  // The handle is built from the notice value: the low part of 0x0200004D is 0x4D, which is 77.
  EXPECT_EQ(store_.lookups, (std::vector<std::string>{"Collection-77"}));
  // The three left are the foreign ones; the fourth was acknowledged although its look-up failed.
  EXPECT_EQ(Queued().size(), 3u);
}

TEST_F(ChangeNotices, ChannelOffCreatesNothingAndCloseUnsubscribes) {
  // The option is cleared before quiet opens its channel. The channel of store_ opened in SetUp
  // and keeps its subscription.
  UpdateOptions([](VNOptionSet& options) { options.OptionWord2 &= ~kOptions2SubscribeChangeNotices; });
  FakeStore quiet;
  quiet.serverId = 1;
  ASSERT_EQ(quiet.link.Attach(&quiet), S_OK);
  EXPECT_EQ(quiet.channel.Open(), S_FALSE);
  EXPECT_EQ(quiet.channel.ProcessChanges(), S_FALSE);
  EXPECT_EQ(quiet.channel.GetSubscriberId(), 0u);

  UpdateOptions([](VNOptionSet& options) { options.OptionWord2 |= kOptions2SubscribeChangeNotices; });
  const ULONG id = store_.channel.GetSubscriberId();
  INotificationObject* object = nullptr;
  ASSERT_EQ(store_.channel.GetEventObject(&object), S_FALSE);
  // Keeps the object alive past Close so that it can still be asked about the old id. The two
  // Release calls below give back this reference and the one from GetEventObject.
  object->AddRef();
  store_.channel.Close();
  INoticeList* list = nullptr;
  EXPECT_EQ(object->FetchPending(id, kPendingNoticeMask, vnclient::kPendingUnacknowledged, &list), E_INVALIDARG);
  object->Release();
  object->Release();
  // Opened again, the channel keeps its id.
  EXPECT_EQ(store_.channel.Open(), S_OK);
  EXPECT_EQ(store_.channel.GetSubscriberId(), id);
}

TEST(SubscriberIds, AreUniqueAndNeverZero) {
  std::set<ULONG> seen;
  for (int i = 0; i < 2000; ++i) {
    const ULONG id = NewSubscriberId();
    EXPECT_NE(id, 0u);
    // insert reports false in second when the id was drawn before.
    EXPECT_TRUE(seen.insert(id).second);
  }
}

// A server notice object that keeps what was posted.
class RecordingNotice : public IServerNotice {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override { return *object = nullptr, E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Counts without deleting, because the object lives on the test's stack.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  // The cookie 42 lets the test see that the same value comes back in PostNotice and ClosePosting.
  HRESULT STDMETHODCALLTYPE OpenPosting(ULONG* cookie) override { return *cookie = 42, calls.push_back("open"), S_OK; }
  HRESULT STDMETHODCALLTYPE PostNotice(const BYTE* notice, LONG code, ULONG cookie) override {
    // Copied because the buffer belongs to the sender and need not outlive the call.
    bytes.assign(notice, notice + vnclient::kServerNoticeSize);
    calls.push_back("post " + std::to_string(code) + " " + std::to_string(cookie));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ClosePosting(ULONG cookie) override {
    return calls.push_back("close " + std::to_string(cookie)), S_OK;
  }
  ULONG references = 1;
  std::vector<BYTE> bytes;
  std::vector<std::string> calls;
};

TEST_F(ChangeNotices, RemovedServerNoticeIsWhollyFilled) {
  IServerObject* server = nullptr;
  ASSERT_EQ(store_.link.GetServerObject(&server), S_FALSE);
  IServerNotice* slot = nullptr;
  // Posting at removal is off by default.
  EXPECT_EQ(PostServerNotice(&slot, server), S_FALSE);
  // With posting off, no notice object is created either.
  EXPECT_EQ(slot, nullptr);

  UpdateOptions([](VNOptionSet& options) { options.OptionWord2 |= kOptions2PostServerNoticeAtRemoval; });
  RecordingNotice recording;
  // A filled slot is used as it is. A null slot, as further down, gets a new object that the
  // caller must release.
  slot = &recording;
  ASSERT_EQ(PostServerNotice(&slot, server), S_OK);
  EXPECT_EQ(recording.calls, (std::vector<std::string>{"open", "post 16 42", "close 42"}));
  // The notice is 24 bytes long and its first byte holds that number. Comparing the whole buffer
  // lets a byte left unset show up.
  const std::vector<BYTE> expected{24, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(recording.bytes, expected);  // bytes 2-3 zero, server id 1, user number 2

  // Through the client's own notice object the removal reaches subscribers.
  slot = nullptr;
  ASSERT_EQ(PostServerNotice(&slot, server), S_OK);
  ASSERT_NE(slot, nullptr);
  // The value is 16777216 + 1 = 16777217. It stands alone in the queue because the earlier posting
  // went to the recording object.
  EXPECT_EQ(Queued(), (std::vector<LONG>{(1 << 24) | 1}));
  slot->Release();

  // The posting option is still set, so this shows that suppression wins, even with an object
  // ready in the slot.
  UpdateOptions([](VNOptionSet& options) { options.OptionWord2 |= kOptions2SuppressServerNotices; });
  slot = &recording;
  recording.calls.clear();
  EXPECT_EQ(PostServerNotice(&slot, server), S_FALSE);
  EXPECT_TRUE(recording.calls.empty());
  server->Release();
}

}  // namespace
}  // namespace vntest

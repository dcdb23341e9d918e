// Notifications: every subscriber of a key (compared byte for byte) gets a notification;
// synchronous subscribers are called at once and can stop the delivery; the others get it
// on the thread that subscribed, when that thread's message loop runs an idle pass.
#include "runtime_fixture.h"

#include <thread>

#include "mapi/runtime/runtime_internal.h"
#include "platform/testing/mapi_runtime.h"

namespace rttest {
namespace {

// Subscribes recording sinks, raises notifications and checks when, where and how often each sink
// is called. The tests enter through a session's Advise, the notify engine itself, a thread-bound
// sink and a provider support object. Notifications meant to cross threads are raised on a worker
// that is joined before the counts are read; delivery then needs Pump or IdlePass on the
// subscribing thread. The sinks are locals that never delete themselves, so a reference count back
// at 1 shows that nobody still holds them.
class RecordingSink final : public IMAPIAdviseSink {
 public:
  explicit RecordingSink(ULONG answer = 0) : answer_(answer) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIAdviseSink)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Counts down without deleting, because the sinks live on the tests' stacks. The count starts at
  // 1 for the test itself, so any higher value means that a subscription, a wrapper or a queued
  // notification still holds the sink.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    calls++;
    thread = GetCurrentThreadId();
    eventType = count != 0 ? notifications[0].ulEventType : 0;
    // The info member is a union, so its obj part is read only for an object event; for a table or
    // mail event the same bytes mean something else. The entry id is copied because the
    // notification's memory is the caller's and need not outlive the call.
    if (count != 0 && notifications[0].ulEventType == fnevObjectModified)
      entryId.assign(reinterpret_cast<BYTE*>(notifications[0].info.obj.lpEntryID),
                     reinterpret_cast<BYTE*>(notifications[0].info.obj.lpEntryID) + notifications[0].info.obj.cbEntryID);
    return answer_;
  }

  std::atomic<ULONG> references{1};
  // Atomic because a synchronous delivery may come from another thread. The plain fields below are
  // read only after the worker was joined or after a delivery on the test's own thread.
  std::atomic<int> calls{0};
  DWORD thread = 0;
  ULONG eventType = 0;
  std::vector<BYTE> entryId;

 private:
  ULONG answer_;
};

// Dispatches what waits in the calling thread's queue, as a host's message loop does.
void Pump() {
  MSG message;
  // PeekMessageW returns at once on an empty queue, so the loop ends when everything waiting is
  // dispatched; GetMessageW would block the test here.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// One idle pass of the calling thread, as a host runs it when its queue is empty.
void IdlePass() { vnp::RunIdlePass(vnp::IDLE_PASS_ALL); }

// Builds the key in a byte vector: the length field, then the characters without the terminating
// null. "VN.ThreadBound" gives cb = 14 and 14 bytes in ab.
std::vector<BYTE> Key(const char* text) {
  std::vector<BYTE> key(CbNewNOTIFKEY(static_cast<ULONG>(std::strlen(text))));
  auto* notifKey = reinterpret_cast<LPNOTIFKEY>(key.data());
  notifKey->cb = static_cast<ULONG>(std::strlen(text));
  std::memcpy(notifKey->ab, text, notifKey->cb);
  return key;
}

// The result points into the vector, so the vector must outlive its use and must not be resized
// meanwhile.
LPNOTIFKEY AsKey(std::vector<BYTE>& key) { return reinterpret_cast<LPNOTIFKEY>(key.data()); }

class NotifyTest : public RuntimeTest {};

TEST_F(NotifyTest, AsynchronousDeliveryWaitsForTheSubscribingThreadToPump) {
  AddStore(u"Store A");
  Ref<IMAPISession> session;
  Logon(session);
  Ref<IMsgStore> store;
  OpenStore(session.p, StoreIds(session.p).at(0), store);
  Ref<IMAPIFolder> documents;
  OpenFolder(store.p, testprov::kDocumentsNumber, documents);
  LPSPropValue id = nullptr;
  ASSERT_EQ(HrGetOneProp(documents.p, PR_ENTRYID, &id), S_OK);
  // Copied before MAPIFreeBuffer releases the property, since the delivered entry id is compared
  // with it much later.
  const std::vector<BYTE> folderId(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
  RecordingSink sink;
  ULONG connection = 0;
  ASSERT_EQ(session->Advise(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), fnevObjectModified, &sink,
                            &connection),
            S_OK);
  MAPIFreeBuffer(id);

  // The provider reports the folder as changed when a message is created in it. Doing so on a
  // worker separates the notifying thread from the subscribing one; on a single thread the test
  // could not tell which of them makes the call.
  std::thread worker([&] {
    Ref<IMessage> message;
    EXPECT_EQ(documents->CreateMessage(nullptr, 0, message.out()), S_OK);
  });
  worker.join();
  // Still 0 although the worker has finished: the notification waits for this thread and is not
  // delivered on the one that raised it.
  EXPECT_EQ(sink.calls, 0);
  Pump();
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.thread, GetCurrentThreadId());
  EXPECT_EQ(sink.eventType, fnevObjectModified);
  EXPECT_EQ(sink.entryId, folderId);

  // Unsubscribed before the pump: what was posted is not delivered.
  std::thread again([&] {
    Ref<IMessage> message;
    EXPECT_EQ(documents->CreateMessage(nullptr, 0, message.out()), S_OK);
  });
  again.join();
  ASSERT_EQ(session->Unadvise(connection), S_OK);
  Pump();
  EXPECT_EQ(sink.calls, 1);
  // The connection number was used up by the first Unadvise, so a second one finds nothing.
  EXPECT_EQ(session->Unadvise(connection), MAPI_E_NOT_FOUND);
}

TEST(NotifyEngine, KeysMatchByteForByteAndSynchronousSinksCanStopTheDelivery) {
  // This answer to OnNotify ends a synchronous delivery. It is subscribed ahead of the second sink
  // on the same key, so the second count shows whether the delivery really stopped.
  RecordingSink first(CALLBACK_DISCONTINUE);
  RecordingSink second;
  RecordingSink longer;
  std::vector<BYTE> key = Key("VN.ContentsTable:0.fld");
  // Differs only by a trailing space, 23 bytes against 22. A comparison by prefix or with blanks
  // trimmed would wrongly call this sink as well.
  std::vector<BYTE> longerKey = Key("VN.ContentsTable:0.fld ");
  ULONG c1 = 0, c2 = 0, c3 = 0;
  using namespace vn::mapirt;
  ASSERT_EQ(notify::Subscribe(AsKey(key), fnevTableModified, NOTIFY_SYNC, &first, &c1), S_OK);
  ASSERT_EQ(notify::Subscribe(AsKey(key), fnevTableModified | fnevObjectModified, NOTIFY_SYNC, &second, &c2), S_OK);
  ASSERT_EQ(notify::Subscribe(AsKey(longerKey), fnevTableModified, NOTIFY_SYNC, &longer, &c3), S_OK);
  NOTIFICATION notification{};
  notification.ulEventType = fnevTableModified;
  notification.info.tab.ulTableEvent = TABLE_RELOAD;
  ULONG flags = 0;
  ASSERT_EQ(notify::Notify(AsKey(key), 1, &notification, &flags), S_OK);
  EXPECT_EQ(flags, NOTIFY_CANCELED);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);  // stopped by the first
  EXPECT_EQ(longer.calls, 0);  // another key
  ASSERT_EQ(notify::Unsubscribe(c1), S_OK);
  ASSERT_EQ(notify::Notify(AsKey(key), 1, &notification, &flags), S_OK);
  // The variable still holds NOTIFY_CANCELED from the call before, so 0 proves that Notify also
  // writes the result when no sink stops the delivery.
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(second.calls, 1);
  // An event outside the mask reaches nobody.
  notification.ulEventType = fnevSearchComplete;
  ASSERT_EQ(notify::Notify(AsKey(key), 1, &notification, &flags), S_OK);
  EXPECT_EQ(second.calls, 1);
  notify::Unsubscribe(c2);
  notify::Unsubscribe(c3);
  EXPECT_EQ(first.references, 1u);
  EXPECT_EQ(second.references, 1u);
  EXPECT_EQ(notify::Subscribe(AsKey(key), 0, 0x1, &first, &c1), MAPI_E_UNKNOWN_FLAGS);
}

TEST(NotifyEngine, CopiesKeepTheNotificationDataAfterTheNotifierFreesIt) {
  std::vector<BYTE> id = {1, 2, 3, 4, 5};
  SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT_W, PR_MESSAGE_FLAGS}};
  NOTIFICATION source{};
  source.ulEventType = fnevObjectCreated;
  source.info.obj.cbEntryID = static_cast<ULONG>(id.size());
  source.info.obj.lpEntryID = reinterpret_cast<LPENTRYID>(id.data());
  source.info.obj.lpPropTagArray = reinterpret_cast<LPSPropTagArray>(&tags);
  LPNOTIFICATION copy = nullptr;
  ASSERT_EQ(vn::mapirt::notify::CopyNotifications(1, &source, &copy), S_OK);
  // Overwrites the source's data after the copy. If the copy shared these pointers, the checks
  // below would read 0 instead of 5 and 0 instead of PR_MESSAGE_FLAGS.
  id.assign(id.size(), 0);
  tags.aulPropTag[1] = 0;
  EXPECT_EQ(reinterpret_cast<BYTE*>(copy->info.obj.lpEntryID)[4], 5);
  EXPECT_EQ(copy->info.obj.lpPropTagArray->aulPropTag[1], PR_MESSAGE_FLAGS);
  MAPIFreeBuffer(copy);
}

TEST(ThreadAdviseSink, CallsFromOtherThreadsArriveOnTheCreatorsPump) {
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  RecordingSink inner;
  LPMAPIADVISESINK bound = nullptr;
  ASSERT_EQ(HrThisThreadAdviseSink(&inner, &bound), S_OK);
  std::thread worker([&] {
    NOTIFICATION notification{};
    notification.ulEventType = fnevNewMail;
    // The worker calls the wrapper directly, with no subscription involved; the wrapper only
    // queues the notification for the thread that created it.
    bound->OnNotify(1, &notification);
  });
  worker.join();
  EXPECT_EQ(inner.calls, 0);
  IdlePass();
  EXPECT_EQ(inner.calls, 1);
  EXPECT_EQ(inner.thread, GetCurrentThreadId());
  EXPECT_EQ(inner.eventType, fnevNewMail);
  Pump();  // the wake-up finds the mailbox empty: nothing twice
  EXPECT_EQ(inner.calls, 1);
  // Drops the wrapper and with it the reference it took on the inner sink, which brings the count
  // back to 1.
  bound->Release();
  EXPECT_EQ(inner.references, 1u);
  MAPIUninitialize();
}

// A thread-bound sink advised synchronously queues what another thread's notifier hands it;
// what is queued carries the subscription, so that Unsubscribe before the pump drops it.
TEST(ThreadAdviseSink, WhatItQueuedIsDroppedWhenItsConnectionIsUnsubscribed) {
  struct Case {
    const char* name;
    bool unsubscribeBeforePump;
    // Deliveries expected once the queue was pumped: 1 when the subscription is kept, 0 when it
    // was ended first.
    int calls;
  };
  for (const Case& c : {Case{"kept", false, 1}, Case{"unsubscribed", true, 0}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    RecordingSink inner;
    LPMAPIADVISESINK bound = nullptr;
    ASSERT_EQ(HrThisThreadAdviseSink(&inner, &bound), S_OK);
    std::vector<BYTE> key = Key("VN.ThreadBound");
    ULONG connection = 0;
    using namespace vn::mapirt;
    // NOTIFY_SYNC makes Notify call the wrapper on the notifier's thread. The wait for this thread
    // therefore comes from the wrapper's own queue, not from the engine's asynchronous path.
    ASSERT_EQ(notify::Subscribe(AsKey(key), fnevNewMail, NOTIFY_SYNC, bound, &connection), S_OK);
    std::thread notifier([&] {
      NOTIFICATION notification{};
      notification.ulEventType = fnevNewMail;
      EXPECT_EQ(notify::Notify(AsKey(key), 1, &notification, nullptr), S_OK);
    });
    notifier.join();
    EXPECT_EQ(inner.calls, 0);  // queued for this thread
    if (c.unsubscribeBeforePump) {
      ASSERT_EQ(notify::Unsubscribe(connection), S_OK);
    }
    // Both ways of delivery run, so a count of 0 in the second case means that the notification
    // was dropped and not that it is still waiting.
    Pump();
    IdlePass();
    EXPECT_EQ(inner.calls, c.calls);
    // The kept case ends its subscription only now. Without this the engine would still hold the
    // wrapper, and the wrapper the inner sink, when the reference count is checked.
    if (!c.unsubscribeBeforePump) {
      ASSERT_EQ(notify::Unsubscribe(connection), S_OK);
    }
    bound->Release();
    EXPECT_EQ(inner.references, 1u);  // nothing queued still holds it
    MAPIUninitialize();
  }
}

TEST_F(NotifyTest, AProviderSupportOutsideALogonSubscribesAndNotifiesByKey) {
  Ref<IMAPISupport> support;
  ASSERT_EQ(vnp::testing::NewProviderSupport(support.out()), S_OK);
  std::vector<BYTE> key = Key("VN.Table:1.fld");
  RecordingSink sink;
  ULONG connection = 0;
  // Flags of 0 ask for asynchronous delivery, so the worker's Notify succeeds while the count
  // stays 0 until this thread runs its idle pass.
  ASSERT_EQ(support->Subscribe(AsKey(key), fnevTableModified, 0, &sink, &connection), S_OK);
  std::thread worker([&] {
    NOTIFICATION notification{};
    notification.ulEventType = fnevTableModified;
    notification.info.tab.ulTableEvent = TABLE_RELOAD;
    ULONG flags = 0;
    EXPECT_EQ(support->Notify(AsKey(key), 1, &notification, &flags), S_OK);
  });
  worker.join();
  EXPECT_EQ(sink.calls, 0);
  IdlePass();
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.thread, GetCurrentThreadId());
  ASSERT_EQ(support->Unsubscribe(connection), S_OK);
  EXPECT_EQ(support->Unsubscribe(connection), MAPI_E_NOT_FOUND);
}

}  // namespace
}  // namespace rttest

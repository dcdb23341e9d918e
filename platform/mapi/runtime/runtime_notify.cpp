// The notification engine: subscriptions keyed by bytes, Notify to every subscriber of
// the key, synchronous calls for NOTIFY_SYNC subscribers and, for the others, delivery
// queued for the subscribing thread, which makes the OnNotify calls when it pumps its
// messages (a message-only window per thread receives the wake-up) or runs an idle pass
// (MAPI's idle engine, vnp::RunIdlePass), whichever comes first.
#include "mapi/runtime/runtime_internal.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/mapi/base/idle.h"
#include "platform/win32/user/messages.h"
#include "platform/win32/kernel/threads.h"
#include "platform/win32/user/windows.h"

namespace vn::mapirt::notify {

namespace {

// Before the table passes of providers, so that their notifications are seen in order.
constexpr short kDeliveryPriority = 100;
constexpr WCHAR kWindowClass[] = u"MAPI notification window";
// Window classes may use the messages from WM_USER up to 0x7FFF for themselves; this one is 0x400
// + 0x101 = 0x501.
constexpr UINT kDeliverMessage = WM_USER + 0x101;

// The key is a copy of the caller's bytes. thread is the subscribing thread, the one that receives
// the queued calls when synchronous is false.
struct Subscription {
  std::vector<BYTE> key;
  ULONG eventMask = 0;
  bool synchronous = false;
  LPMAPIADVISESINK sink = nullptr;  // held
  DWORD thread = 0;
};

// One delivery waiting for its thread's pump.
struct Pending {
  ULONG connection = 0;  // 0: not from a subscription of the engine, always delivered
  LPMAPIADVISESINK sink = nullptr;  // held
  ULONG count = 0;
  LPNOTIFICATION notifications = nullptr;  // one MAPI block
};

// The subscription whose sink the engine is calling on this thread (0 outside such a call):
// a thread-bound sink forwards it with what it queues, so that Unsubscribe drops that too.
thread_local ULONG deliveringConnection = 0;

// Sets the thread's current connection for one OnNotify call and puts the former value back, so
// nested calls unwind properly. If the sink of connection 3 triggers a synchronous call to
// connection 5, the value runs 0, 3, 5, 3, 0.
class DeliveringConnection {
 public:
  explicit DeliveringConnection(ULONG connection) : previous_(deliveringConnection) {
    deliveringConnection = connection;
  }
  ~DeliveringConnection() { deliveringConnection = previous_; }
  DeliveringConnection(const DeliveringConnection&) = delete;
  DeliveringConnection& operator=(const DeliveringConnection&) = delete;

 private:
  const ULONG previous_;
};

// Guarded by the engine's lock_. The entry must exist before anything can be queued for its
// thread, because Post does not create one.
struct ThreadMailbox {
  HWND window = nullptr;  // the wake-up; null when none could be made
  std::deque<Pending> pending;
};

// One mutex guards the subscriptions, the mailboxes and the idle routine handle. OnNotify and
// Release of a sink run outside it, because a sink may call back into the engine and std::mutex
// cannot be locked twice by the same thread.
class Engine {
 public:
  static Engine& Instance() {
    static Engine* engine = new Engine();  // lives to process exit: threads may deliver late
    return *engine;
  }

  HRESULT Subscribe(const NOTIFKEY* key, ULONG mask, ULONG flags, LPMAPIADVISESINK sink, ULONG* connection) {
    if (key == nullptr || sink == nullptr || connection == nullptr) return MAPI_E_INVALID_PARAMETER;
    *connection = 0;
    if (flags & ~NOTIFY_SYNC) return MAPI_E_UNKNOWN_FLAGS;
    Subscription subscription;
    subscription.key.assign(key->ab, key->ab + key->cb);
    subscription.eventMask = mask;
    subscription.synchronous = (flags & NOTIFY_SYNC) != 0;
    subscription.thread = GetCurrentThreadId();
    // The mailbox comes first, so a registered asynchronous subscription has a place to queue to.
    // A failure here has nothing to undo, since the sink is not yet referenced.
    if (!subscription.synchronous && !EnsureThreadMailbox()) return MAPI_E_CALL_FAILED;
    sink->AddRef();
    subscription.sink = sink;
    std::lock_guard<std::mutex> guard(lock_);
    // Incrementing before use makes the first connection 1 and leaves 0 for deliveries that belong
    // to no subscription.
    const ULONG id = ++lastConnection_;
    subscriptions_.emplace(id, std::move(subscription));
    *connection = id;
    return S_OK;
  }

  // Entries already queued for the connection stay in their mailbox; Deliver finds the
  // subscription gone and discards them without a call. The sink's reference is given up after the
  // lock is released.
  HRESULT Unsubscribe(ULONG connection) {
    LPMAPIADVISESINK sink = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      const auto found = subscriptions_.find(connection);
      if (found == subscriptions_.end()) return MAPI_E_NOT_FOUND;
      sink = found->second.sink;
      subscriptions_.erase(found);
    }
    sink->Release();
    return S_OK;
  }

  HRESULT Notify(const NOTIFKEY* key, ULONG count, const NOTIFICATION* notifications, ULONG* flags) {
    if (flags != nullptr) *flags = 0;
    if (key == nullptr || (count != 0 && notifications == nullptr)) return MAPI_E_INVALID_PARAMETER;
    struct Target {
      ULONG connection;
      LPMAPIADVISESINK sink;
      bool synchronous;
      DWORD thread;
      ULONG mask;
    };
    // The matching subscribers are copied out with a reference each, so sinks can be called
    // without the lock and survive an Unsubscribe made meanwhile. The map's order makes this
    // ascending by connection.
    std::vector<Target> targets;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (const auto& [id, subscription] : subscriptions_) {
        // Keys match only with equal length and equal bytes; a key that is a prefix of another
        // does not match it.
        if (subscription.key.size() != key->cb || std::memcmp(subscription.key.data(), key->ab, key->cb) != 0)
          continue;
        subscription.sink->AddRef();
        targets.push_back(Target{id, subscription.sink, subscription.synchronous, subscription.thread,
                                 subscription.eventMask});
      }
    }
    bool cancelled = false;
    HRESULT result = S_OK;
    for (const Target& target : targets) {
      std::vector<NOTIFICATION> wanted;
      // Each subscriber sees only the events in its mask. With mask 0x6 an event of type 0x2 is
      // kept (0x2 & 0x6 = 0x2) and one of type 0x8 is dropped (0x8 & 0x6 = 0). A subscriber left
      // with none is not called.
      for (ULONG i = 0; i < count; ++i)
        if (notifications[i].ulEventType & target.mask) wanted.push_back(notifications[i]);
      // After a cancellation the loop still runs, but only to release the remaining references.
      // Deliveries queued for earlier subscribers are not withdrawn.
      if (!wanted.empty() && !cancelled) {
        if (target.synchronous) {
          DeliveringConnection delivering(target.connection);
          const ULONG answer = target.sink->OnNotify(static_cast<ULONG>(wanted.size()), wanted.data());
          if (answer & CALLBACK_DISCONTINUE) cancelled = true;
        } else {
          const HRESULT hr = Post(target.thread, target.connection, target.sink, static_cast<ULONG>(wanted.size()),
                                  wanted.data());
          // A failed queueing does not stop the others; the last failure becomes the result.
          if (FAILED(hr)) result = hr;
        }
      }
      target.sink->Release();
    }
    if (cancelled && flags != nullptr) *flags = NOTIFY_CANCELED;
    return result;
  }

  // Queues a copy for the thread; it is delivered by that thread's next idle pass.
  HRESULT Post(DWORD thread, ULONG connection, LPMAPIADVISESINK sink, ULONG count, const NOTIFICATION* items) {
    // The caller's notifications need not outlive the call, so the queue gets its own block. It is
    // built before the lock is taken, which keeps allocation out of the locked part.
    LPNOTIFICATION copy = nullptr;
    const HRESULT hr = CopyNotifications(count, items, &copy);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = mailboxes_.find(thread);
    if (found == mailboxes_.end()) {
      MAPIFreeBuffer(copy);
      return MAPI_E_CALL_FAILED;
    }
    // The queue entry owns this reference and the copied block; Deliver gives both up, whether or
    // not it makes the call.
    sink->AddRef();
    found->second.pending.push_back(Pending{connection, sink, count, copy});
    // One wake-up per batch: the first delivery empties the whole mailbox.
    if (found->second.window != nullptr && found->second.pending.size() == 1)
      PostMessageW(found->second.window, kDeliverMessage, 0, 0);
    return S_OK;
  }

  // Runs on the thread whose message loop runs an idle pass.
  void Deliver() {
    const DWORD thread = GetCurrentThreadId();
    // Takes one entry at a time and drops the lock before calling the sink. Entries that a sink
    // queues for this same thread while it runs are handled by the same loop.
    for (;;) {
      Pending next;
      {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = mailboxes_.find(thread);
        if (found == mailboxes_.end() || found->second.pending.empty()) return;
        // The entry is removed before the call, so a sink that pumps messages, and thereby
        // re-enters Deliver, cannot have it delivered twice. next now owns the reference and the
        // block.
        next = found->second.pending.front();
        found->second.pending.pop_front();
        // An unsubscribed connection gets nothing more.
        if (next.connection != 0 && subscriptions_.count(next.connection) == 0) next.count = 0;
      }
      if (next.count != 0) {
        // Marks what the sink forwards through a thread-bound sink with this connection, so a
        // later Unsubscribe drops that too.
        DeliveringConnection delivering(next.connection);
        next.sink->OnNotify(next.count, next.notifications);
      }
      next.sink->Release();
      MAPIFreeBuffer(next.notifications);
    }
  }

  // The calling thread's mailbox, and the idle routine that empties it.
  bool EnsureThreadMailbox() {
    const DWORD thread = GetCurrentThreadId();
    bool hasWindow = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      const auto found = mailboxes_.find(thread);
      // The stored handle may be stale, because Windows destroys a thread's windows when the
      // thread ends and thread ids are reused.
      hasWindow = found != mailboxes_.end() && IsWindow(found->second.window);
    }
    // Made outside the lock because CreateWindowExW calls the window procedure before it returns.
    // A null result is tolerated: the mailbox is then emptied by idle passes alone.
    HWND window = hasWindow ? nullptr : MakeWindow();
    {
      std::lock_guard<std::mutex> guard(lock_);
      ThreadMailbox& mailbox = mailboxes_[thread];
      if (window != nullptr) mailbox.window = window;
      // One idle routine serves all threads, because Deliver looks up the mailbox of whichever
      // thread runs it.
      if (deliveryRoutine_ != FTG_NULL) return true;
    }
    FTG routine = FtgRegisterIdleRoutine(DeliverOnIdle, nullptr, kDeliveryPriority, 0, FIRONONE);
    if (routine == FTG_NULL) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // Registration ran without the lock, so two threads may both have registered. The first to get
    // here stores its routine and the other removes its own, or idle passes would run the delivery
    // twice.
    if (deliveryRoutine_ != FTG_NULL) {
      DeregisterIdleRoutine(routine);
    } else {
      deliveryRoutine_ = routine;
    }
    return true;
  }

  // The idle engine forgot its routines (its last MAPIDeinitIdle).
  void ForgetDeliveryRoutine() {
    std::lock_guard<std::mutex> guard(lock_);
    deliveryRoutine_ = FTG_NULL;
  }

 private:
  Engine() = default;

  static BOOL STDAPICALLTYPE DeliverOnIdle(LPVOID) {
    Instance().Deliver();
    return TRUE;
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // One message drains the whole mailbox, so a wake-up that arrives after an idle pass did the
    // work finds it empty and does nothing.
    if (message == kDeliverMessage) {
      Instance().Deliver();
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // A message-only window of the calling thread, whose queue receives the wake-ups.
  HWND MakeWindow() {
    // A window class is registered once per process, while each subscribing thread makes a window
    // of it.
    std::call_once(classOnce_, [] {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = WindowProc;
      windowClass.lpszClassName = kWindowClass;
      RegisterClassExW(&windowClass);
    });
    // A child of HWND_MESSAGE is never shown and gets no broadcasts; it exists so that messages
    // posted to it land in the creating thread's queue.
    return CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }

  // Held for every access to the members below except classOnce_, which synchronizes itself.
  std::mutex lock_;
  std::once_flag classOnce_;
  FTG deliveryRoutine_ = FTG_NULL;
  ULONG lastConnection_ = 0;
  std::map<ULONG, Subscription> subscriptions_;
  std::map<DWORD, ThreadMailbox> mailboxes_;
};

// HrThisThreadAdviseSink's wrapper: OnNotify from any thread is posted to its creator.
class ThreadBoundSink final : public IMAPIAdviseSink, public RefCounted {
 public:
  ThreadBoundSink(LPMAPIADVISESINK inner, DWORD thread) : inner_(inner), thread_(thread) { inner_->AddRef(); }
  ~ThreadBoundSink() override { inner_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return AnswerInterface(static_cast<IMAPIAdviseSink*>(this), riid, {IID_IMAPIAdviseSink}, object);
  }
  VN_MAPIRT_REFCOUNT

  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    // On its own thread the call goes straight through and the inner sink's answer reaches the
    // notifier.
    if (GetCurrentThreadId() == thread_) return inner_->OnNotify(count, notifications);
    // Post copies the notifications, so the caller may free them on return. Called by the engine
    // for connection 7, the entry carries 7 and is dropped after Unsubscribe(7); called directly
    // from elsewhere it carries 0 and is delivered regardless. The inner sink's later answer
    // cannot reach the notifier, which gets 0.
    Engine::Instance().Post(thread_, deliveringConnection, inner_, count, notifications);
    return 0;
  }

 private:
  LPMAPIADVISESINK inner_;
  const DWORD thread_;
};

// ---- Copies ----------------------------------------------------------------------------

class Copier {
 public:
  // chain is the block from MAPIAllocateBuffer that the further allocations are linked to, so that
  // freeing it frees them all.
  explicit Copier(LPVOID chain) : chain_(chain) {}

  bool Bytes(ULONG cb, const void* source, LPVOID* out) {
    *out = nullptr;
    // Nothing to copy counts as success with a null result, so a stray pointer with size 0 does
    // not survive into the copy.
    if (source == nullptr || cb == 0) return true;
    if (MAPIAllocateMore(cb, chain_, out) != S_OK) return false;
    std::memcpy(*out, source, cb);
    return true;
  }
  // The pointer is replaced in place. On failure it still refers to the notifier's memory, so the
  // whole block must be thrown away.
  bool EntryId(ULONG cb, LPENTRYID* id) {
    LPVOID copy = nullptr;
    if (!Bytes(cb, *id, &copy)) return false;
    *id = static_cast<LPENTRYID>(copy);
    return true;
  }
  bool Value(SPropValue* value) {
    // The value is both source and destination, so the original is saved before PropCopyMore
    // overwrites it.
    SPropValue source = *value;
    // These two types point to no data, so the bytes already copied are complete.
    if (PROP_TYPE(source.ulPropTag) == PT_ERROR || PROP_TYPE(source.ulPropTag) == PT_NULL) return true;
    return PropCopyMore(value, &source, MAPIAllocateMore, chain_) == S_OK;
  }
  bool Values(ULONG count, LPSPropValue* values) {
    if (*values == nullptr || count == 0) return true;
    LPVOID copy = nullptr;
    // The array is copied flat first, which leaves its strings and binaries pointing at the
    // source; the loop then gives each value its own data.
    if (!Bytes(static_cast<ULONG>(count * sizeof(SPropValue)), *values, &copy)) return false;
    auto* array = static_cast<LPSPropValue>(copy);
    for (ULONG i = 0; i < count; ++i)
      if (!Value(&array[i])) return false;
    *values = array;
    return true;
  }
  bool Tags(LPSPropTagArray* tags) {
    if (*tags == nullptr) return true;
    LPVOID copy = nullptr;
    // The size covers the count and the tags: three tags take 4 + 3 * 4 = 16 bytes.
    if (!Bytes(static_cast<ULONG>(CbSPropTagArray(*tags)), *tags, &copy)) return false;
    *tags = static_cast<LPSPropTagArray>(copy);
    return true;
  }
  bool Text(LPWSTR* text, bool wide) {
    if (*text == nullptr) return true;
    // The size includes the terminator. A class name of 8 characters takes (8 + 1) * 2 = 18 bytes
    // when wide and 9 when narrow.
    const ULONG bytes = wide ? static_cast<ULONG>((wcslen(*text) + 1) * sizeof(WCHAR))
                             : static_cast<ULONG>(std::strlen(reinterpret_cast<const char*>(*text)) + 1);
    LPVOID copy = nullptr;
    if (!Bytes(bytes, *text, &copy)) return false;
    *text = static_cast<LPWSTR>(copy);
    return true;
  }

 private:
  LPVOID chain_;
};

}  // namespace

HRESULT CopyNotifications(ULONG count, const NOTIFICATION* notifications, LPNOTIFICATION* out) {
  *out = nullptr;
  LPVOID block = nullptr;
  // Room for at least one element, so a count of 0 still yields a block the caller can free.
  if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(NOTIFICATION) * (count == 0 ? 1 : count)), &block) != S_OK)
    return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* copy = static_cast<LPNOTIFICATION>(block);
  // The flat copy brings over every plain field; the loop below then replaces the pointers
  // according to the event type, which selects the valid member of the info union.
  if (count != 0) std::memcpy(copy, notifications, sizeof(NOTIFICATION) * count);
  Copier copier(block);
  bool ok = true;
  for (ULONG i = 0; i < count && ok; ++i) {
    NOTIFICATION& n = copy[i];
    switch (n.ulEventType) {
      case fnevCriticalError:
        ok = copier.EntryId(n.info.err.cbEntryID, &n.info.err.lpEntryID);
        n.info.err.lpMAPIError = nullptr;  // owned by the notifier, not copied
        break;
      case fnevNewMail:
        // The class name is wide or narrow by the notification's own MAPI_UNICODE flag, which
        // decides how its length is measured.
        ok = copier.EntryId(n.info.newmail.cbEntryID, &n.info.newmail.lpEntryID) &&
             copier.EntryId(n.info.newmail.cbParentID, &n.info.newmail.lpParentID) &&
             copier.Text(&n.info.newmail.lpszMessageClass, (n.info.newmail.ulFlags & MAPI_UNICODE) != 0);
        break;
      case fnevObjectCreated:
      case fnevObjectDeleted:
      case fnevObjectModified:
      case fnevObjectMoved:
      case fnevObjectCopied:
      case fnevSearchComplete:
        ok = copier.EntryId(n.info.obj.cbEntryID, &n.info.obj.lpEntryID) &&
             copier.EntryId(n.info.obj.cbParentID, &n.info.obj.lpParentID) &&
             copier.EntryId(n.info.obj.cbOldID, &n.info.obj.lpOldID) &&
             copier.EntryId(n.info.obj.cbOldParentID, &n.info.obj.lpOldParentID) &&
             copier.Tags(&n.info.obj.lpPropTagArray);
        break;
      case fnevTableModified:
        ok = copier.Value(&n.info.tab.propIndex) && copier.Value(&n.info.tab.propPrior) &&
             copier.Values(n.info.tab.row.cValues, &n.info.tab.row.lpProps);
        break;
      case fnevStatusObjectModified:
        ok = copier.EntryId(n.info.statobj.cbEntryID, &n.info.statobj.lpEntryID) &&
             copier.Values(n.info.statobj.cValues, &n.info.statobj.lpPropVals);
        break;
      case fnevExtended: {
        LPVOID bytes = nullptr;
        ok = copier.Bytes(n.info.ext.cb, n.info.ext.pbEventParameters, &bytes);
        n.info.ext.pbEventParameters = static_cast<LPBYTE>(bytes);
        break;
      }
      default:
        break;
    }
  }
  if (!ok) {
    // Frees the partial copies too, since they are all linked to this block.
    MAPIFreeBuffer(block);
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  *out = copy;
  return S_OK;
}

HRESULT Subscribe(const NOTIFKEY* key, ULONG eventMask, ULONG flags, LPMAPIADVISESINK sink, ULONG* connection) {
  return Engine::Instance().Subscribe(key, eventMask, flags, sink, connection);
}

HRESULT Unsubscribe(ULONG connection) { return Engine::Instance().Unsubscribe(connection); }

void IdleEngineStopped() { Engine::Instance().ForgetDeliveryRoutine(); }

HRESULT Notify(const NOTIFKEY* key, ULONG count, const NOTIFICATION* notifications, ULONG* flags) {
  return Engine::Instance().Notify(key, count, notifications, flags);
}

}  // namespace vn::mapirt::notify

// Call it on the thread that is to receive the notifications, as that thread is bound into the
// wrapper. The caller owns the returned reference and keeps its own on lpAdviseSink, for which the
// wrapper takes another.
extern "C" HRESULT HrThisThreadAdviseSink(LPMAPIADVISESINK lpAdviseSink, LPMAPIADVISESINK* lppAdviseSink) {
  using vn::mapirt::notify::Engine;
  if (lpAdviseSink == nullptr || lppAdviseSink == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppAdviseSink = nullptr;
  // The wrapper queues through Post, which fails for a thread without a mailbox.
  if (!Engine::Instance().EnsureThreadMailbox()) return MAPI_E_CALL_FAILED;
  *lppAdviseSink = new vn::mapirt::notify::ThreadBoundSink(lpAdviseSink, GetCurrentThreadId());
  return S_OK;
}

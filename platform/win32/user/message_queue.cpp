/*
 * Gives each thread a message queue and moves posted messages, sends between threads, timers and
 * the quit flag through it. One dispatcher lock guards the queues, and one condition wakes
 * everyone who waits, so each waiter checks its own state again after a wake. A send to another
 * thread puts a shared record into the target's queue; the target runs it when it next retrieves
 * messages or sends, and marks it done. The lock is released while window procedures run, so a
 * queue may have changed by the time they return.
 */
#include "win32/user/message_queue.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/user/resources.h"
#include "platform/win32/kernel/sync.h"
#include "platform/win32/kernel/threads.h"
#include "win32/kernel/kernel_object.h"
#include "win32/kernel/wait.h"
#include "win32/user/shared_windows.h"
#include "win32/user/window_table.h"

namespace vnp {
namespace {

// A thread that has not looked at its queue for this long is hung (SMTO_ABORTIFHUNG).
constexpr auto kHungThreshold = std::chrono::milliseconds(5000);
// WM_COPYDATA blocks above this size are refused rather than copied.
constexpr DWORD kMaxCopyDataBytes = 64u * 1024 * 1024;
// Timer ids for thread timers (no window) are chosen here.
constexpr UINT_PTR kFirstThreadTimerId = 0x7FFF0001;
// As a filter, this value selects messages that belong to no window.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// The map is never freed, so the QueueHolder of a thread that ends late can still reach it.
std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>& Queues() {
  static auto* queues = new std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>;  // under the dispatcher lock
  return *queues;
}

// One counter for all threads, so new thread timers in different threads do not share an id.
UINT_PTR g_nextThreadTimerId = kFirstThreadTimerId;  // under the dispatcher lock

// Ends the thread's queue when the thread ends: senders waiting on it are released and
// its windows forgotten.
struct QueueHolder {
  std::shared_ptr<MessageQueue> queue;
  ~QueueHolder() {
    // A thread that never used a message function has no queue to end.
    if (!queue) return;
    {
      std::lock_guard<std::mutex> lock(DispatcherMutex());
      // Set under the same lock that posting and sending check, so nothing can be added to the
      // queue after it has been cleared.
      queue->alive = false;
      // Senders loop until done is set and only then look at failed; both are needed to release
      // them with an error.
      for (auto& sent : queue->incoming) {
        sent->failed = true;
        sent->done = true;
      }
      queue->incoming.clear();
      queue->posted.clear();
      queue->timers.clear();
      auto it = Queues().find(queue->threadId);
      // The entry is removed only if it is still this queue, so one registered later under the
      // same thread id is kept.
      if (it != Queues().end() && it->second == queue) Queues().erase(it);
    }
    WakeWaiters();
    ForgetThreadWindows(queue->threadId);
  }
};
// Being thread-local, its destructor runs on the ending thread itself.
thread_local QueueHolder t_queue;

// Two zeros mean no filter at all. Otherwise both ends are included.
bool InRange(UINT message, UINT filterMin, UINT filterMax) {
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

// Null accepts everything, thread messages included; a real handle accepts that one window only,
// not its children.
bool WindowFilterMatches(HWND messageWindow, HWND filter) {
  if (filter == nullptr) return true;
  if (filter == kThreadMessagesOnly) return messageWindow == nullptr;
  return messageWindow == filter;
}

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  // The time is that of this call. For WM_TIMER and WM_QUIT, which are made on retrieval, it is
  // when they were fetched and not when they became due.
  msg.time = GetTickCount();
  return msg;
}

// Marks timers that fell due as new input. Under the dispatcher lock.
void NoteDueTimers(MessageQueue& queue, SteadyTime now) {
  for (Timer& timer : queue.timers) {
    // The reported flag makes a due timer raise QS_TIMER once, not at each check, until it is
    // retrieved or set again.
    if (!timer.reported && timer.due <= now) {
      timer.reported = true;
      queue.changeBits |= QS_TIMER;
    }
  }
}

// Timers already due count too, so the result can lie in the past. Without timers it is empty.
std::optional<SteadyTime> NextTimerDue(const MessageQueue& queue) {
  std::optional<SteadyTime> next;
  for (const Timer& timer : queue.timers) {
    if (!next || timer.due < *next) next = timer.due;
  }
  return next;
}

// Processes one message sent by another thread; the lock is released while the window
// procedure runs.
void ProcessOneSend(std::unique_lock<std::mutex>& lock, MessageQueue& queue) {
  // Must be called with the lock held and at least one send waiting. The local pointer keeps the
  // record alive if the sender times out and leaves in the meantime.
  std::shared_ptr<SentMessage> sent = queue.incoming.front();
  queue.incoming.pop_front();
  // A count rather than a flag: the procedure called below may itself send or pump, and so process
  // another send inside this one.
  ++queue.receivingSends;
  lock.unlock();
  LRESULT result = 0;
  // If the window has gone since the message was queued, the sender still gets an answer, which is
  // 0.
  if (std::shared_ptr<Window> window = LookUpWindow(sent->window)) {
    // The receiver gets the record's own copy of the data, not the sender's pointer, which may be
    // invalid after a timeout.
    LPARAM lParam = sent->message == WM_COPYDATA ? reinterpret_cast<LPARAM>(&sent->copyRecord) : sent->lParam;
    result = CallWindowProcedure(window, sent->message, sent->wParam, lParam);
  }
  lock.lock();
  --queue.receivingSends;
  // The result is stored before done is set and the waiters are woken, all under the lock, so a
  // sender that sees done also sees the result.
  sent->result = result;
  sent->done = true;
  WakeWaiters();
}

void ProcessSends(std::unique_lock<std::mutex>& lock, MessageQueue& queue) {
  while (!queue.incoming.empty()) ProcessOneSend(lock, queue);
}

// The next message for GetMessageW/PeekMessageW, in Windows' order: posted messages, then
// WM_QUIT, then due timers. Under the dispatcher lock.
bool TakeMessage(MessageQueue& queue, MSG* msg, HWND filter, UINT filterMin, UINT filterMax, bool remove) {
  // The oldest message that passes the filter is taken; those that do not pass keep their places
  // for a later call.
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (WindowFilterMatches(it->hwnd, filter) && InRange(it->message, filterMin, filterMax)) {
      *msg = *it;
      if (remove) queue.posted.erase(it);
      return true;
    }
  }
  // The quit flag ignores both filters, but comes up only when no posted message matches.
  if (queue.quitPosted) {
    *msg = MakeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
    if (remove) queue.quitPosted = false;
    return true;
  }
  SteadyTime now = std::chrono::steady_clock::now();
  Timer* due = nullptr;
  // Of several due timers the one due longest is taken; on a tie, the one earlier in the list.
  for (Timer& timer : queue.timers) {
    if (timer.due <= now && WindowFilterMatches(timer.window, filter) && InRange(WM_TIMER, filterMin, filterMax) &&
        (due == nullptr || timer.due < due->due)) {
      due = &timer;
    }
  }
  if (due == nullptr) return false;
  *msg = MakeMessage(due->window, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->procedure));
  if (remove) {
    // The next due time counts from now, not from the old one, so missed periods are not made up:
    // a 100 ms timer due at 1000 but fetched at 1350 gives one message and is next due at 1450.
    due->due = now + std::chrono::milliseconds(due->elapseMs);
    due->reported = false;
  }
  return true;
}

// GetMessageW and PeekMessageW. Returns false when nothing came and wait is false.
bool RetrieveMessage(MSG* msg, HWND filter, UINT filterMin, UINT filterMax, bool remove, bool wait) {
  // Fetched before the lock is taken, because CurrentThreadQueue takes the same lock when it has
  // to create the queue.
  std::shared_ptr<MessageQueue> queue = CurrentThreadQueue();
  std::unique_lock<std::mutex> lock(DispatcherMutex());
  for (;;) {
    // The hung check in SendAcrossThreads measures from this time.
    queue->lastPumped = std::chrono::steady_clock::now();
    // Sends come before everything else and are processed even if the caller's filter matches
    // nothing. This also makes PeekMessageW run window procedures.
    ProcessSends(lock, *queue);
    // Looking at the queue makes its input old. MsgWaitForMultipleObjects then wakes only for what
    // arrives later, even if messages were left behind here.
    queue->changeBits = 0;
    if (TakeMessage(*queue, msg, filter, filterMin, filterMax, remove)) return true;
    if (!wait) return false;
    // A thread asleep here is idle, not hung, however long ago it last pumped.
    queue->waitingForMessages = true;
    // Nobody signals the condition when a timer falls due, so the wait has to end by itself at
    // that time. After a wake, for whatever reason, the loop looks at everything again.
    if (std::optional<SteadyTime> next = NextTimerDue(*queue)) {
      DispatcherCondition().wait_until(lock, *next);
    } else {
      DispatcherCondition().wait(lock);
    }
    queue->waitingForMessages = false;
  }
}

// Posts into a queue. Under no lock.
bool PostToQueue(const std::shared_ptr<MessageQueue>& queue, const MSG& msg) {
  {
    std::lock_guard<std::mutex> lock(DispatcherMutex());
    // The thread may have ended between the caller's lookup and this lock.
    if (!queue->alive) return false;
    queue->posted.push_back(msg);
    queue->changeBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  }
  WakeWaiters();
  return true;
}

bool IsValidCopyData(LPARAM lParam) {
  const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  // Null data is allowed for an empty block only. A block of exactly 64 MiB still passes; one byte
  // more does not.
  if (record == nullptr || (record->cbData > 0 && record->lpData == nullptr) || record->cbData > kMaxCopyDataBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Timeout and failure are kept apart because SendMessageTimeoutW sets a different last error for
// each.
enum class SendOutcome { kAnswered, kFailed, kTimedOut };

// Sends to a window of another thread and waits for the answer, processing messages sent
// to this thread meanwhile.
SendOutcome SendAcrossThreads(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam,
                              UINT flags, std::optional<DWORD> timeoutMs, LRESULT* result) {
  // The record is shared by both threads, since the receiver may still be working on it after this
  // function has timed out.
  auto sent = std::make_shared<SentMessage>();
  sent->window = window->handle;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  if (message == WM_COPYDATA) {
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    const BYTE* bytes = static_cast<const BYTE*>(record->lpData);
    // The bytes are copied into the record so that they outlive the caller's buffer; the pointer
    // set below leads into this copy and must be taken after it.
    sent->copyBytes.assign(bytes, bytes + record->cbData);
    sent->copyRecord.dwData = record->dwData;
    sent->copyRecord.cbData = record->cbData;
    sent->copyRecord.lpData = record->cbData > 0 ? sent->copyBytes.data() : nullptr;
  }
  // Must come before the lock: the first call on a thread locks the dispatcher mutex itself.
  std::shared_ptr<MessageQueue> own = CurrentThreadQueue();
  const std::shared_ptr<MessageQueue>& target = window->queue;
  SteadyTime now = std::chrono::steady_clock::now();
  std::optional<SteadyTime> deadline;
  // One deadline for the whole call. Waking up early or processing other sends does not extend it.
  if (timeoutMs) deadline = now + std::chrono::milliseconds(*timeoutMs);
  std::unique_lock<std::mutex> lock(DispatcherMutex());
  if (!target->alive) return SendOutcome::kFailed;
  // Counted as hung only if the thread is neither waiting for messages nor inside a sent message,
  // and last pumped more than 5 seconds ago. The send is then given up before anything is queued.
  if ((flags & SMTO_ABORTIFHUNG) && !target->waitingForMessages && target->receivingSends == 0 &&
      now - target->lastPumped > kHungThreshold) {
    return SendOutcome::kTimedOut;
  }
  target->incoming.push_back(sent);
  target->changeBits |= QS_SENDMESSAGE;
  WakeWaiters();
  while (!sent->done) {
    // Two threads that send to each other at the same time would both wait for ever without this.
    // SMTO_BLOCK turns it off at the caller's wish.
    if (!(flags & SMTO_BLOCK) && !own->incoming.empty()) {
      ProcessOneSend(lock, *own);
      continue;
    }
    if (deadline) {
      // An answer that arrives just as the time runs out still counts, hence the second look at
      // done.
      if (DispatcherCondition().wait_until(lock, *deadline) == std::cv_status::timeout && !sent->done) {
        return SendOutcome::kTimedOut;  // the receiver may still process it; nobody reads the answer
      }
    } else {
      DispatcherCondition().wait(lock);
    }
  }
  if (sent->failed) return SendOutcome::kFailed;
  *result = sent->result;
  return SendOutcome::kAnswered;
}

// Lets WaitForObjects end on queue input as well as on handles. It holds only a reference, so the
// queue must outlive the wait.
class QueueInputCondition : public WaitCondition {
 public:
  QueueInputCondition(MessageQueue& queue, DWORD mask) : queue_(queue), mask_(mask) {}
  bool IsMet() const override {
    // Due timers are marked here because nothing else turns the passing of time into QS_TIMER.
    // IsMet must therefore run under the dispatcher lock.
    NoteDueTimers(queue_, std::chrono::steady_clock::now());
    return (queue_.changeBits & mask_) != 0;
  }

 private:
  MessageQueue& queue_;
  DWORD mask_;
};

}  // namespace

// Creates the queue on the thread's first message call and registers it for other threads to find.
// Callers must not hold the dispatcher lock.
std::shared_ptr<MessageQueue> CurrentThreadQueue() {
  if (t_queue.queue) return t_queue.queue;
  auto queue = std::make_shared<MessageQueue>();
  queue->threadId = GetCurrentThreadId();
  // A new queue starts as just pumped, so a thread does not count as hung before it has reached
  // its message loop.
  queue->lastPumped = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(DispatcherMutex());
    Queues()[queue->threadId] = queue;
  }
  // Handing it to the thread-local holder is what ends the queue together with the thread.
  t_queue.queue = queue;
  return queue;
}

// Null for a thread that has not used any message function yet, since queues are made on demand
// and only by their own thread.
std::shared_ptr<MessageQueue> FindThreadQueue(DWORD threadId) {
  std::lock_guard<std::mutex> lock(DispatcherMutex());
  auto it = Queues().find(threadId);
  return it == Queues().end() ? nullptr : it->second;
}

// Runs the sends waiting for this thread without taking posted messages or clearing the change
// bits.
void ProcessIncomingSends() {
  std::shared_ptr<MessageQueue> own = CurrentThreadQueue();
  std::unique_lock<std::mutex> lock(DispatcherMutex());
  ProcessSends(lock, *own);
}

void KillWindowTimers(const std::shared_ptr<MessageQueue>& queue, HWND window) {
  std::lock_guard<std::mutex> lock(DispatcherMutex());
  auto& timers = queue->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
               timers.end());
}

}  // namespace vnp

using vnp::MessageQueue;
using vnp::Window;

BOOL PostMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  // The data behind lParam need only last until a send returns, so this message cannot be posted.
  if (message == WM_COPYDATA) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  // A null handle makes it a thread message, which DispatchMessageW drops; the loop that fetches
  // it must handle it.
  if (handle == nullptr) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return FALSE;
  if (!vnp::PostToQueue(window->queue, vnp::MakeMessage(handle, message, wParam, lParam))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  // The calling thread gets its queue on demand, as with any message function.
  std::shared_ptr<MessageQueue> queue =
      threadId == GetCurrentThreadId() ? vnp::CurrentThreadQueue() : vnp::FindThreadQueue(threadId);
  if (!queue || !vnp::PostToQueue(queue, vnp::MakeMessage(nullptr, message, wParam, lParam))) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessageTimeoutW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result) {
  // Cleared first, so each failure below leaves a 0 behind.
  if (result != nullptr) *result = 0;
  if (vnp::IsSharedWindowHandle(handle)) {
    if (message == WM_COPYDATA && !vnp::IsValidCopyData(lParam)) return 0;
    LRESULT answer = 0;
    if (!vnp::SendToSharedWindow(handle, message, wParam, lParam, flags, timeoutMs, &answer)) return 0;
    if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
    // The answer itself goes out through result, and the return value only tells success. Clearing
    // the error keeps an old one from being taken for this call's.
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return 0;
  if (message == WM_COPYDATA && !vnp::IsValidCopyData(lParam)) return 0;
  LRESULT answer = 0;
  // Within one thread the procedure is called directly, so neither the timeout nor the flags have
  // any effect.
  if (window->threadId == GetCurrentThreadId()) {
    answer = vnp::CallWindowProcedure(window, message, wParam, lParam);
  } else {
    std::optional<DWORD> timeout;
    if (timeoutMs != INFINITE) timeout = timeoutMs;
    switch (vnp::SendAcrossThreads(window, message, wParam, lParam, flags, timeout, &answer)) {
      case vnp::SendOutcome::kAnswered:
        break;
      case vnp::SendOutcome::kTimedOut:
        SetLastError(ERROR_TIMEOUT);
        return 0;
      case vnp::SendOutcome::kFailed:
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
  }
  if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

LRESULT SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (vnp::IsSharedWindowHandle(handle)) {
    if (message == WM_COPYDATA && !vnp::IsValidCopyData(lParam)) return 0;
    LRESULT answer = 0;
    vnp::SendToSharedWindow(handle, message, wParam, lParam, SMTO_NORMAL, INFINITE, &answer);
    return answer;
  }
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return 0;
  if (message == WM_COPYDATA && !vnp::IsValidCopyData(lParam)) return 0;
  if (window->threadId == GetCurrentThreadId()) return vnp::CallWindowProcedure(window, message, wParam, lParam);
  // A failed send returns 0, which the procedure may also answer; only the last error tells them
  // apart.
  LRESULT answer = 0;
  if (vnp::SendAcrossThreads(window, message, wParam, lParam, SMTO_NORMAL, std::nullopt, &answer) !=
      vnp::SendOutcome::kAnswered) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return answer;
}

BOOL InSendMessage() {
  std::shared_ptr<MessageQueue> queue = vnp::CurrentThreadQueue();
  std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
  return queue->receivingSends > 0 ? TRUE : FALSE;
}

// Returns -1 on an error, so a loop that tests only for nonzero would go on with a message that
// was never filled in.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (window != nullptr && window != vnp::kThreadMessagesOnly) {
    std::shared_ptr<Window> record = vnp::LookUpWindow(window);
    if (!record) return -1;
    // A thread can take messages only for its own windows.
    if (record->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
  }
  vnp::RetrieveMessage(msg, window, filterMin, filterMax, true, true);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without PM_REMOVE the message stays where it is: a quit remains pending and a due timer is not
  // started anew, so the next call can find the same one.
  return vnp::RetrieveMessage(msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  // No keyboard here: there is never a key message to turn into characters.
  return msg != nullptr && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    // Only a procedure this thread registered for that timer is called: a posted WM_TIMER
    // with an arbitrary lParam must not become a call to an arbitrary address.
    TIMERPROC procedure = nullptr;
    {
      std::shared_ptr<MessageQueue> queue = vnp::CurrentThreadQueue();
      // The lock is held for the search only. The timer procedure runs after it is released, since
      // it may call SetTimer or KillTimer, which take the same lock.
      std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
      for (const vnp::Timer& timer : queue->timers) {
        if (timer.window == msg->hwnd && timer.id == msg->wParam &&
            reinterpret_cast<LPARAM>(timer.procedure) == msg->lParam) {
          procedure = timer.procedure;
        }
      }
    }
    // The timer was killed or changed after its message was fetched, so the message is dropped.
    if (procedure == nullptr) return 0;
    procedure(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  std::shared_ptr<Window> window = vnp::LookUpWindow(msg->hwnd);
  if (!window) return 0;
  if (window->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return 0;
  }
  return vnp::CallWindowProcedure(window, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  std::shared_ptr<MessageQueue> queue = vnp::CurrentThreadQueue();
  {
    std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
    // A flag, not a queued message: messages posted even after this call are still fetched before
    // WM_QUIT. A second call before then just replaces the exit code.
    queue->quitPosted = true;
    queue->quitCode = exitCode;
    queue->changeBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  }
  vnp::WakeWaiters();
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  // The integer check must come before name[0], because a small integer is no address to read
  // from.
  if (name == nullptr || IS_INTRESOURCE(name) || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The atom serves as the message number, so 0 is free to mean failure.
  ATOM atom = vnp::AddAtom(vnp::NameKey(name));
  if (atom == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return atom;
}

UINT_PTR SetTimer(HWND handle, UINT_PTR id, UINT elapseMs, TIMERPROC timerProc) {
  std::shared_ptr<MessageQueue> queue;
  if (handle != nullptr) {
    std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
    if (!window) return 0;
    if (window->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    queue = window->queue;
  } else {
    queue = vnp::CurrentThreadQueue();
  }
  // An interval of 0 becomes USER_TIMER_MINIMUM, which is 10 ms, so a timer is not due again the
  // moment it is fetched.
  UINT elapse = std::clamp(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
  auto& timers = queue->timers;
  if (handle == nullptr) {
    // A thread timer gets a new id unless it replaces one of this thread's timers.
    bool replaces = std::any_of(timers.begin(), timers.end(),
                                [&](const vnp::Timer& t) { return t.window == nullptr && t.id == id; });
    // The id the caller passed is ignored here; the one returned must be used for KillTimer.
    if (!replaces) id = vnp::g_nextThreadTimerId++;
  }
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const vnp::Timer& t) { return t.window == handle && t.id == id; });
  // Setting an existing timer again changes it in place and starts its interval over, so there is
  // one entry for each window and id.
  if (it == timers.end()) it = timers.insert(timers.end(), vnp::Timer{});
  it->window = handle;
  it->id = id;
  it->elapseMs = elapse;
  it->procedure = timerProc;
  it->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(elapse);
  // Allows the restarted timer to raise QS_TIMER again.
  it->reported = false;
  return handle != nullptr && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND handle, UINT_PTR id) {
  std::shared_ptr<MessageQueue> queue;
  if (handle != nullptr) {
    std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
    if (!window) return FALSE;
    if (window->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    queue = window->queue;
  } else {
    queue = vnp::CurrentThreadQueue();
  }
  std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
  auto& timers = queue->timers;
  // Window and id must both match, so equal ids on two windows are separate timers.
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const vnp::Timer& t) { return t.window == handle && t.id == id; });
  if (it == timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  timers.erase(it);
  // A WM_TIMER already posted for it is not in the queue: timer messages are made when
  // retrieved, so nothing of a killed timer arrives later.
  return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs, DWORD wakeMask) {
  std::vector<std::shared_ptr<vnp::KernelObject>> objects;
  if (!vnp::ResolveWaitHandles(count, handles, waitAll != FALSE, true, objects)) return WAIT_FAILED;
  std::shared_ptr<MessageQueue> queue = vnp::CurrentThreadQueue();
  vnp::QueueInputCondition condition(*queue, wakeMask);
  // Timers fall due without anyone calling WakeWaiters: wait in steps that end at the next
  // due time, so the condition is checked then.
  vnp::SteadyTime start = std::chrono::steady_clock::now();
  for (;;) {
    DWORD step = timeoutMs;
    if (timeoutMs != INFINITE) {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // What is left of the caller's timeout is worked out anew each round: with 500 ms asked and
      // 120 gone it is 380. A timer due in 40 ms then cuts the step to 40.
      step = elapsed.count() >= timeoutMs ? 0 : timeoutMs - static_cast<DWORD>(elapsed.count());
    }
    std::optional<vnp::SteadyTime> nextDue;
    // Without QS_TIMER in the mask, timers cannot end the wait and need no shorter steps.
    if (wakeMask & QS_TIMER) {
      std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
      nextDue = vnp::NextTimerDue(*queue);
    }
    bool shortened = false;
    if (nextDue) {
      // Rounded up: 0.4 ms left would otherwise become a step of 0, and the loop would spin until
      // the timer is due.
      auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(*nextDue - std::chrono::steady_clock::now());
      DWORD dueMs = untilDue.count() <= 0 ? 0 : static_cast<DWORD>(untilDue.count());
      if (dueMs < step) {
        step = dueMs;
        shortened = true;
      }
    }
    DWORD result = vnp::WaitForObjects(objects, waitAll != FALSE, step, &condition);
    // A timeout of a shortened step only means that a timer is due, so the loop goes round to
    // check the condition. The caller sees WAIT_TIMEOUT only when its own time is up.
    if (result != WAIT_TIMEOUT || !shortened) return result;
  }
}

// Message boxes on the caller's thread and on a box thread of their own.
#include "support/message_boxes.h"

#include <atomic>
#include <mutex>

#include "platform/win32/user/dialogs.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/sync.h"
#include "platform/win32/user/windows.h"
#include "support/core_link.h"
#include "support/lock_order.h"
#include "support/wide_strings.h"

// What the caller and the box thread share; the last owner closes the events, once.
struct MessageBoxThreadState {
  MessageBoxThreadState() = default;
  MessageBoxThreadState(const MessageBoxThreadState&) = delete;
  MessageBoxThreadState& operator=(const MessageBoxThreadState&) = delete;
  ~MessageBoxThreadState() {
    if (started) CloseHandle(started);
    if (answered) CloseHandle(answered);
  }

  HANDLE started = nullptr;
  HANDLE answered = nullptr;
  // GetAnswer reads this without the mutex, possibly while the box thread writes it; 0 means that
  // no button has been reported.
  std::atomic<int> answer{0};
  bool noWait = false;
  UINT style = 0;
  // Guards the hand-over: either the thread takes the texts and starts, or the caller
  // gives up first and the thread shows nothing.
  OrderedMutex<LockLevel::kMessageBox> mutex;
  // Both flags are read and written under the mutex, and at most one of them becomes true.
  bool hasStarted = false;
  bool abandoned = false;
  BString title;
  BString text;
};

namespace {

std::atomic<bool> g_warningShowing{false};

HANDLE CreateBoxThread(LPTHREAD_START_ROUTINE routine, void* parameter, DWORD* threadId) {
  return CreateThread(nullptr, 0, routine, parameter, 0, threadId);
}

void MoveText(BString& from, BString& to) {
  to.Assign(from.GetText());
  from.Receive();  // leaves `from` empty
}

DWORD WINAPI BoxThread(LPVOID parameter) {
  // The parameter is a heap copy of the shared pointer, owned by this thread from here.
  std::unique_ptr<std::shared_ptr<MessageBoxThreadState>> holder(
      static_cast<std::shared_ptr<MessageBoxThreadState>*>(parameter));
  MessageBoxThreadState& state = **holder;
  BString title;
  BString text;
  {
    // The lock makes the check, the taking of the texts and hasStarted one step as seen by a
    // caller whose wait has run out. It is released before MessageBoxW, which blocks until the box
    // closes.
    std::lock_guard lock(state.mutex);
    if (state.abandoned) return 0;
    MoveText(state.title, title);
    MoveText(state.text, text);
    state.hasStarted = true;
    SetEvent(state.started);
  }
  const int button = MessageBoxW(nullptr, text.GetText() ? text.GetText() : u"",
                                 title.GetText() ? title.GetText() : u"", state.style);
  if (!state.noWait) {
    // The answer is stored before the event is set, so a caller woken by the event reads the
    // button.
    state.answer.store(button);
    SetEvent(state.answered);
  }
  return 0;
}

}  // namespace

int VnsupMessageBox::Show() {
  return MessageBoxW(owner_, text_.GetText() ? text_.GetText() : u"", title_.GetText() ? title_.GetText() : u"",
                     style_);
}

VnsupMessageBoxThread::VnsupMessageBoxThread() : creator_(CreateBoxThread) {}

VnsupMessageBoxThread::~VnsupMessageBoxThread() = default;

int VnsupMessageBoxThread::GetAnswer() const { return state_ ? state_->answer.load() : 0; }

HRESULT VnsupMessageBoxThread::Start() {
  state_.reset();  // a failed start must not report an earlier box's answer
  auto state = std::make_shared<MessageBoxThreadState>();
  // Manual-reset events stay signalled, so it does not matter whether the box thread sets one
  // before or after the caller begins to wait.
  state->started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state->answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!state->started || !state->answered) return E_UNEXPECTED;
  state->noWait = noWait_;
  state->style = style_;
  MoveText(title_, state->title);
  MoveText(text_, state->text);
  state_ = state;

  // The thread needs a reference of its own, because this object may be gone while the box is
  // still open.
  auto* parameter = new std::shared_ptr<MessageBoxThreadState>(state);
  HANDLE thread = creator_ ? creator_(BoxThread, parameter, &threadId_) : nullptr;
  if (!thread) {
    // No thread took over the copy, so it is freed here and the texts go back for another attempt.
    delete parameter;
    MoveText(state->title, title_);
    MoveText(state->text, text_);
    return E_FAIL;
  }
  CloseHandle(thread);

  if (WaitForSingleObject(state->started, startTimeoutMs_) == WAIT_OBJECT_0) return S_OK;
  std::lock_guard lock(state->mutex);
  // The thread may have started between the end of the wait and this lock: with a limit of 120000
  // ms, a start at 120001 ms still gives S_OK if the thread got the mutex first.
  if (state->hasStarted) return S_OK;
  state->abandoned = true;
  return E_ABORT;
}

int VnsupMessageBoxThread::Show() {
  if (FAILED(Start())) return GetAnswer();
  WaitForSingleObject(state_->answered, INFINITE);
  return GetAnswer();
}

int AskYesNo(HWND fallbackOwner, UINT id) {
  VnsupMessageBox box;
  WString text;
  WString title;
  text.LoadString(VnsupGetResourceModule(), id);
  title.LoadString(VnsupGetResourceModule(), kQuestionBoxTitleId);
  box.Text().Assign(text.GetText());
  box.Title().Assign(title.GetText());
  UINT style = MB_YESNO | MB_ICONQUESTION;
  // GetActiveWindow sees only windows of the calling thread's message queue, so a worker thread
  // normally gets null and takes the topmost branch.
  HWND owner = GetActiveWindow();
  if (!owner) {
    owner = fallbackOwner;
    style |= MB_TOPMOST;
  }
  box.SetOwner(owner);
  box.SetStyle(style);
  return box.Show();
}

int ShowWarningBox(HWND owner, const WCHAR* text) {
  // The exchange sets the flag and returns its old value in one step, so of two simultaneous
  // callers just one gets past. A call made from within the box's own message loop is turned away
  // too.
  if (g_warningShowing.exchange(true)) return IDABORT;
  VnsupMessageBox box;
  WString title;
  title.LoadString(VnsupGetResourceModule(), kWarningBoxTitleId);
  box.Text().Assign(text);
  box.Title().Assign(title.GetText());
  box.SetOwner(owner ? owner : GetActiveWindow());
  box.SetStyle(MB_ICONWARNING);
  const int button = box.Show();
  g_warningShowing.store(false);
  return button;
}

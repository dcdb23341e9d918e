// Another program's window, played by a window of its own thread in this process.
#include "platform/testing/foreign_window.h"

#include "platform/win32/user/messages.h"
#include "platform/win32/kernel/threads.h"
#include "win32/user/window_table.h"

namespace vnp::testing {
namespace {

// The window's property that leads its procedure back to the object.
constexpr char16_t kSelfProperty[] = u"vnp.ForeignWindow";
// The thread's own message that tells it to destroy the window and stop.
constexpr UINT kQuitNow = WM_APP + 0x3FF0;

}  // namespace

ForeignWindow::ForeignWindow(std::u16string className, std::u16string title, DWORD processId) {
  thread_ = std::thread(&ForeignWindow::Run, this, std::move(className), std::move(title), processId);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return ready_; });
}

ForeignWindow::~ForeignWindow() {
  Resume();
  if (threadId_ != 0) PostThreadMessageW(threadId_, kQuitNow, 0, 0);
  thread_.join();
}

void ForeignWindow::Run(std::u16string className, std::u16string title, DWORD processId) {
  // Each foreign window registers its class under its own instance, so that it can share
  // a name with a predefined class ("#32770") or with another foreign window.
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &ForeignWindow::Procedure;
  windowClass.hInstance = reinterpret_cast<HINSTANCE>(this);
  windowClass.lpszClassName = className.c_str();
  RegisterClassExW(&windowClass);
  HWND window = CreateWindowExW(0, className.c_str(), title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                reinterpret_cast<HINSTANCE>(this), nullptr);
  if (window != nullptr) {
    SetPropW(window, kSelfProperty, this);
    if (processId != 0) vnp::SetWindowProcessId(window, processId);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
    threadId_ = GetCurrentThreadId();
    ready_ = true;
  }
  changed_.notify_all();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kQuitNow) break;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !paused_; });
    }
    DispatchMessageW(&msg);
  }
  if (window != nullptr) DestroyWindow(window);
}

LRESULT CALLBACK ForeignWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<ForeignWindow*>(GetPropW(window, kSelfProperty));
  if (self == nullptr || message == WM_NCCREATE || message == WM_CREATE || message == WM_DESTROY ||
      message == WM_NCDESTROY) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  ReceivedMessage received;
  received.message = message;
  received.wParam = wParam;
  received.lParam = lParam;
  received.sent = InSendMessage() != FALSE;
  if (message == WM_COPYDATA) {
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    received.copyDataKind = record->dwData;
    const BYTE* bytes = static_cast<const BYTE*>(record->lpData);
    if (bytes != nullptr) received.copyData.assign(bytes, bytes + record->cbData);
  }
  LRESULT answer;
  {
    std::unique_lock<std::mutex> lock(self->mutex_);
    // A stopped program does not answer sends either.
    self->changed_.wait(lock, [self] { return !self->paused_; });
    self->received_.push_back(std::move(received));
    answer = self->answer_;
  }
  self->changed_.notify_all();
  return answer;
}

void ForeignWindow::SetAnswer(LRESULT answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = answer;
}

void ForeignWindow::StopPumping() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = true;
}

void ForeignWindow::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

std::vector<ReceivedMessage> ForeignWindow::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool ForeignWindow::WaitForMessages(size_t count, DWORD timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received_.size() >= count; });
}

}  // namespace vnp::testing

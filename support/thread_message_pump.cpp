// The wait in steps that deliver the thread's messages.
#include "support/thread_message_pump.h"

#include <algorithm>

namespace {

// A step of the wait; the thread's messages are also delivered whenever they arrive.
constexpr DWORD kWaitStepMs = 50;

}  // namespace

bool DeliverThreadMessages() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

DWORD WaitPumpingMessages(DWORD count, const HANDLE* handles, DWORD timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  bool quitSeen = false;
  for (;;) {
    const ULONGLONG waited = GetTickCount64() - start;
    if (waited >= timeoutMs) return WaitForMultipleObjects(count, handles, FALSE, 0);
    const DWORD step = static_cast<DWORD>(std::min<ULONGLONG>(kWaitStepMs, timeoutMs - waited));
    // After a WM_QUIT the queue is not looked at again: it holds the quit for the thread's loop.
    const DWORD woke = quitSeen ? WaitForMultipleObjects(count, handles, FALSE, step)
                                : MsgWaitForMultipleObjects(count, handles, FALSE, step, QS_ALLINPUT);
    if (woke < WAIT_OBJECT_0 + count) return woke;
    if (woke == WAIT_OBJECT_0 + count) quitSeen = !DeliverThreadMessages() || quitSeen;
    else if (woke == WAIT_FAILED) return WAIT_FAILED;
  }
}

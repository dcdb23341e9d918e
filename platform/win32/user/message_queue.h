// The per-thread message queue. All queue state is guarded by the dispatcher lock
// (kernel_object.h), so that MsgWaitForMultipleObjects can check "input available" and
// the kernel objects in one atomic step, and one WakeWaiters() wakes every kind of waiter.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "platform/win32/user/messages.h"

namespace vnp {

using SteadyTime = std::chrono::steady_clock::time_point;

// A message sent from another thread, waiting for the owner thread to process it.
struct SentMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // WM_COPYDATA crosses threads as a copy, as it crosses processes on Windows, so the
  // receiver never reads memory the sender has already freed after a timeout.
  COPYDATASTRUCT copyRecord{};
  std::vector<BYTE> copyBytes;
  LRESULT result = 0;
  bool done = false;
  bool failed = false;  // the receiver's thread ended before processing it
};

struct Timer {
  HWND window = nullptr;
  UINT_PTR id = 0;
  UINT elapseMs = 0;
  TIMERPROC procedure = nullptr;
  SteadyTime due;
  bool reported = false;  // counted as new input since it fell due
};

struct MessageQueue {
  DWORD threadId = 0;
  bool alive = true;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> incoming;
  std::vector<Timer> timers;
  bool quitPosted = false;
  int quitCode = 0;
  DWORD changeBits = 0;  // QS_ bits of input that arrived since the thread last looked
  SteadyTime lastPumped;
  bool waitingForMessages = false;  // in GetMessageW: idle, not hung
  int receivingSends = 0;  // nesting of sent messages being processed
  HWND activeWindow = nullptr;
};

// The calling thread's queue, made on first use.
std::shared_ptr<MessageQueue> CurrentThreadQueue();
// The queue of a live thread, or null.
std::shared_ptr<MessageQueue> FindThreadQueue(DWORD threadId);

// Processes the messages other threads have sent to the calling thread (a sender waiting
// for another process does this, as a sender waiting for a thread does).
void ProcessIncomingSends();

// Drops the timers of a window that is being destroyed.
void KillWindowTimers(const std::shared_ptr<MessageQueue>& queue, HWND window);

}  // namespace vnp

// Another program's window in this process: the network-drive program's "VantorialDriveUI",
// the desktop client's notification window, the check-in wizard "#32770". It is a real
// top-level window of its own class, pumped by a thread of its own, so that a send to it
// crosses threads as it would cross processes; it keeps what it received.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace vnp::testing {

struct ReceivedMessage {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool sent = false;  // sent (SendMessageW) rather than posted
  // WM_COPYDATA: the record and a copy of the bytes the receiver saw.
  ULONG_PTR copyDataKind = 0;
  std::vector<BYTE> copyData;
};

class ForeignWindow {
 public:
  // processId: what GetWindowThreadProcessId reports for the window (0: this process).
  ForeignWindow(std::u16string className, std::u16string title, DWORD processId = 0);
  ~ForeignWindow();  // destroys the window and ends its thread
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;

  HWND Handle() const { return window_; }
  DWORD ThreadId() const { return threadId_; }
  // What the window procedure answers (default 1, "processed").
  void SetAnswer(LRESULT answer);
  // A program that hangs: its thread stops pumping until Resume.
  void StopPumping();
  void Resume();

  std::vector<ReceivedMessage> Received() const;
  // Waits until at least count messages arrived or the time ran out; true when they did.
  bool WaitForMessages(size_t count, DWORD timeoutMs) const;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Run(std::u16string className, std::u16string title, DWORD processId);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedMessage> received_;
  LRESULT answer_ = 1;
  bool paused_ = false;
  bool ready_ = false;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
  std::thread thread_;
};

}  // namespace vnp::testing

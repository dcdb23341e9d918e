// The question and warning boxes the provider shows, and a box that runs on a thread of its
// own so that its caller is not held in the box's message loop.
#pragma once

#include <memory>

#include "platform/win32/kernel/threads.h"
#include "platform/win32/kernel/types.h"
#include "support/system_strings.h"

// Title strings of the resource module.
inline constexpr UINT kQuestionBoxTitleId = 1032;
inline constexpr UINT kWarningBoxTitleId = 1033;

class VnsupMessageBox {
 public:
  VnsupMessageBox() = default;
  VnsupMessageBox(const VnsupMessageBox&) = delete;
  VnsupMessageBox& operator=(const VnsupMessageBox&) = delete;
  virtual ~VnsupMessageBox() = default;

  // The button that closed the box; a missing text or title shows as empty.
  virtual int Show();

  void SetOwner(HWND owner) { owner_ = owner; }
  void SetStyle(UINT style) { style_ = style; }
  BString& Title() { return title_; }
  BString& Text() { return text_; }

 protected:
  HWND owner_ = nullptr;
  UINT style_ = 0;
  BString title_;
  BString text_;
};

struct MessageBoxThreadState;

// The box thread shares its state with this object, so the object may go away whenever
// Start has returned, even after a start that timed out.
class VnsupMessageBoxThread : public VnsupMessageBox {
 public:
  static constexpr DWORD kStartTimeoutMs = 120000;
  // How the box thread is created; the default is CreateThread. Returns the thread's handle
  // (which Start closes) or null.
  using ThreadCreator = HANDLE (*)(LPTHREAD_START_ROUTINE routine, void* parameter, DWORD* threadId);

  VnsupMessageBoxThread();
  ~VnsupMessageBoxThread() override;

  // S_OK; E_UNEXPECTED without events; E_FAIL without a thread (title and text stay here);
  // E_ABORT when the box did not start in time (the box is then never shown). The title
  // and text move to the box thread.
  HRESULT Start();
  // Starts, then waits for the answer; the answer, 0 when the start failed.
  int Show() override;

  // With no-wait the box thread never reports its answer.
  void SetNoWait(bool noWait) { noWait_ = noWait; }
  int GetAnswer() const;
  DWORD GetThreadId() const { return threadId_; }
  void SetThreadCreator(ThreadCreator creator) { creator_ = creator; }
  void SetStartTimeout(DWORD milliseconds) { startTimeoutMs_ = milliseconds; }

 private:
  bool noWait_ = false;
  DWORD threadId_ = 0;
  ThreadCreator creator_;
  DWORD startTimeoutMs_ = kStartTimeoutMs;
  std::shared_ptr<MessageBoxThreadState> state_;
};

// A yes/no question with the text of string `id`; owned by the active window, else by
// `fallbackOwner` and then topmost. IDYES or IDNO.
int AskYesNo(HWND fallbackOwner, UINT id);

// A warning owned by `owner`, else the active window. While another warning is showing,
// on any thread, IDABORT at once without a box.
int ShowWarningBox(HWND owner, const WCHAR* text);

// The editors of documents the user checked out: each record is polled every worker cycle
// until its editor ended and the client's check-in wizard, when the drive's reflector shows
// one, is closed again.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32.h"

// How long the first poll waits for the editor to become input-idle.
inline constexpr DWORD kEditorInputIdleWaitMs = 10000;
inline constexpr const WCHAR* kCheckinWizardClass = u"#32770";
// A handle text appended to a record's text is cut to this many characters.
inline constexpr size_t kEditorHandleTextChars = 96;

struct MonitoredEditorProcess {
  MonitoredEditorProcess() = default;
  ~MonitoredEditorProcess();
  MonitoredEditorProcess(const MonitoredEditorProcess&) = delete;
  MonitoredEditorProcess& operator=(const MonitoredEditorProcess&) = delete;

  HWND wizard = nullptr;
  DWORD reflectorProcessId = 0;  // 0 when the reflector's window was not found
  DWORD exitCode = 0;
  HANDLE process = nullptr;  // the record's own handle, closed once the editor ended
  std::u16string text;
  ULONG itemHandle = 0;    // class code in the top 8 bits, object id below
  ULONG folderHandle = 0;
  bool finished = false;
  bool inputIdle = false;
};

enum class EditorPoll { kNothing, kRunning, kEnded };

// The wizard's caption the poll looks for; the default caption when the pages cannot be read.
std::u16string CheckinWizardCaption();
// One poll of the record (see the header's comment).
EditorPoll PollEditor(MonitoredEditorProcess& editor, const std::u16string& wizardCaption);

// The records, shared by Outlook's thread (which adds them) and the worker (which polls and
// removes them); the lock is held only to move records in and out, never while one is polled.
class EditorProcessList {
 public:
  void Add(std::unique_ptr<MonitoredEditorProcess> editor);
  // All records, in order, for one cycle's polling; the list is empty meanwhile.
  std::vector<std::unique_ptr<MonitoredEditorProcess>> TakeAll();
  // The records of TakeAll that are left, put back before any added meanwhile.
  void PutBack(std::vector<std::unique_ptr<MonitoredEditorProcess>> editors);
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<MonitoredEditorProcess>> editors_;
};

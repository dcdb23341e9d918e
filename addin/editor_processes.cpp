/*
 * Follows a checked-out document's editor, one step per poll, from its start to the closing of the
 * check-in wizard that may come after it. PollEditor moves a record from the idle wait through the
 * running process to a remembered wizard window, then to finished. The list lets one thread add
 * records while another polls a batch it has taken out.
 */
#include "addin/editor_processes.h"

#include "addin/checkin_caption.h"

MonitoredEditorProcess::~MonitoredEditorProcess() {
  if (process != nullptr) CloseHandle(process);
}

std::u16string CheckinWizardCaption() {
  HvnCheckinDialogCaption caption;
  if (FAILED(caption.Load(kCheckinFirstPage, kCheckinSecondPage))) return kDefaultCheckinCaption;
  return caption.GetTextOrEmpty();
}

EditorPoll PollEditor(MonitoredEditorProcess& editor, const std::u16string& wizardCaption) {
  if (editor.process != nullptr) {
    // The wait can block for up to ten seconds, so inputIdle is set whatever its result and each
    // record waits only once.
    if (!editor.inputIdle) {
      WaitForInputIdle(editor.process, kEditorInputIdleWaitMs);
      editor.inputIdle = true;
      return EditorPoll::kRunning;
    }
    if (GetExitCodeProcess(editor.process, &editor.exitCode)) {
      if (editor.exitCode != STILL_ACTIVE) {
        CloseHandle(editor.process);
        editor.process = nullptr;
      }
      // The poll that sees the exit also stops here; the search for the wizard starts with the
      // next poll.
      return EditorPoll::kNothing;
    }
  }
  if (editor.process == nullptr && editor.wizard != nullptr) {
    if (IsWindow(editor.wizard)) return EditorPoll::kNothing;
    editor.finished = true;
    return EditorPoll::kEnded;
  }
  HWND wizard = FindWindowW(kCheckinWizardClass, wizardCaption.c_str());
  DWORD owner = 0;
  if (wizard != nullptr) GetWindowThreadProcessId(wizard, &owner);
  // Other programs can show a dialog of this class and caption, so the reflector's process must
  // own it. With reflector id 0 no window matches and the record ends.
  if (wizard != nullptr && editor.reflectorProcessId != 0 && owner == editor.reflectorProcessId) {
    editor.wizard = wizard;
    return EditorPoll::kNothing;
  }
  editor.finished = true;
  return EditorPoll::kEnded;
}

void EditorProcessList::Add(std::unique_ptr<MonitoredEditorProcess> editor) {
  if (editor == nullptr) return;
  std::lock_guard<std::mutex> guard(lock_);
  editors_.push_back(std::move(editor));
}

std::vector<std::unique_ptr<MonitoredEditorProcess>> EditorProcessList::TakeAll() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::unique_ptr<MonitoredEditorProcess>> taken;
  taken.swap(editors_);
  return taken;
}

void EditorProcessList::PutBack(std::vector<std::unique_ptr<MonitoredEditorProcess>> editors) {
  std::lock_guard<std::mutex> guard(lock_);
  // Moves records added since TakeAll behind the returned ones, so the swap installs a list in the
  // original order.
  for (auto& added : editors_) editors.push_back(std::move(added));
  editors_.swap(editors);
}

size_t EditorProcessList::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return editors_.size();
}

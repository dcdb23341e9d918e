// The launcher tests install: it records requests and starts scripted programs.
#include "platform/testing/launcher.h"
#include "win32/kernel/kernel_object.h"

namespace vnp::testing {
namespace {

// Scripted programs get ids no real process has.
constexpr DWORD kFirstScriptedProcessId = 0x7F000000;

}  // namespace

ScriptedProcess::ScriptedProcess(DWORD id) : id_(id) {}

// Only the first exit counts; later calls neither change the code nor wake anybody.
void ScriptedProcess::Exit(DWORD exitCode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exited_) return;
    exited_ = true;
    exitCode_ = exitCode;
  }
  // mutex_ has been released by now, so a thread that holds the dispatcher's lock and calls
  // HasExited cannot deadlock with this one.
  std::lock_guard<std::mutex> dispatcher(DispatcherMutex());
  WakeWaiters();
}

void ScriptedProcess::SetInputIdle(bool idle) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputIdle_ = idle;
}

bool ScriptedProcess::HasExited(DWORD* exitCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The code is written only once the process has ended; until then the caller's value stays as it
  // was.
  if (exited_) *exitCode = exitCode_;
  return exited_;
}

bool ScriptedProcess::Terminate(UINT exitCode) {
  {
    // The lock ends with this block because Exit takes the same mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    if (exited_) return false;
  }
  Exit(exitCode);
  return true;
}

bool ScriptedProcess::IsInputIdle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inputIdle_;
}

// Failures queue up: each later Start uses one, in the order given.
void RecordingLauncher::FailNextStart(DWORD error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back(error);
}

// Returns a copy made under the lock, so a test can read it while other threads start programs.
std::vector<LaunchRequest> RecordingLauncher::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<ShellChange> RecordingLauncher::ShellChanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

std::vector<std::shared_ptr<ScriptedProcess>> RecordingLauncher::Processes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return processes_;
}

std::shared_ptr<StartedProcess> RecordingLauncher::Start(const LaunchRequest& request, DWORD* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the failure check, so refused starts appear among the requests too.
  requests_.push_back(request);
  if (!failures_.empty()) {
    *error = failures_.front();
    failures_.pop_front();
    return nullptr;
  }
  // Ids follow the number of successful starts: 0x7F000000, then 0x7F000001. A failed start uses
  // none.
  auto process = std::make_shared<ScriptedProcess>(kFirstScriptedProcessId + static_cast<DWORD>(processes_.size()));
  processes_.push_back(process);
  return process;
}

void RecordingLauncher::OnShellChange(LONG eventId, UINT flags, const std::u16string& item1,
                                      const std::u16string& item2) {
  std::lock_guard<std::mutex> lock(mutex_);
  changes_.push_back(ShellChange{eventId, flags, item1, item2});
}

}  // namespace vnp::testing

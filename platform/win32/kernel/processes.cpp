// CreateProcessW and the process handle functions, over the installed launcher.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/processes.h"
#include "platform/win32/kernel/sync.h"
#include "win32/kernel/command_line.h"
#include "win32/kernel/process_object.h"

namespace vnp {
namespace {

// WaitForInputIdle sleeps this long between checks, so it may notice idleness or its time-out
// about that much late.
constexpr auto kInputIdlePollInterval = std::chrono::milliseconds(10);

// State shared by the process functions, with one mutex for both the launcher and the table. The
// table holds weak references, so it keeps no process object alive; looking up one that is gone
// gives null.
struct LauncherSlot {
  std::mutex mutex;
  std::shared_ptr<testing::ProcessLauncher> installed;
  // The programs started, by id, so that OpenProcess finds them again.
  std::unordered_map<DWORD, std::weak_ptr<testing::StartedProcess>> started;
};

// Created on first use and never destroyed, so it stays usable while static objects are being torn
// down at exit.
LauncherSlot& Slot() {
  static auto* slot = new LauncherSlot;
  return *slot;
}

// This process, as OpenProcess(GetCurrentProcessId()) sees it: it has not ended.
class CurrentProcess : public testing::StartedProcess {
 public:
  DWORD Id() const override { return GetCurrentProcessId(); }
  bool HasExited(DWORD* /*exitCode*/) override { return false; }
  // _Exit does not return, which is why no value follows. It skips atexit handlers and static
  // destructors.
  bool Terminate(UINT exitCode) override { std::_Exit(static_cast<int>(exitCode)); }
  bool IsInputIdle() override { return true; }
};

// A process of the machine this process did not start: it runs while it exists. Its exit
// code cannot be read here; an ended one reports 0.
class HostProcess : public testing::StartedProcess {
 public:
  explicit HostProcess(DWORD id) : id_(id) {}
  DWORD Id() const override { return id_; }
  bool HasExited(DWORD* exitCode) override {
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it
    // exists but belongs to another user, so it counts as running.
    if (kill(static_cast<pid_t>(id_), 0) == 0 || errno == EPERM) return false;
    *exitCode = 0;
    return true;
  }
  // A signal carries no exit code, so the one asked for is dropped.
  bool Terminate(UINT /*exitCode*/) override { return kill(static_cast<pid_t>(id_), SIGKILL) == 0; }
  bool IsInputIdle() override { return true; }

 private:
  DWORD id_;
};

// The current-process pseudo handle gets a fresh object on each call; other handles are looked up.
// On null the last error is already set, so callers just return their failure value.
std::shared_ptr<ProcessObject> ProcessOf(HANDLE handle) {
  if (handle == GetCurrentProcess()) return std::make_shared<ProcessObject>(std::make_shared<CurrentProcess>());
  std::shared_ptr<ProcessObject> process = ReferenceHandleAs<ProcessObject>(handle);
  if (!process) SetLastError(ERROR_INVALID_HANDLE);
  return process;
}

}  // namespace

std::shared_ptr<testing::ProcessLauncher> CurrentLauncher() {
  LauncherSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // Made under the lock, so threads that arrive together share one default launcher. It is also
  // made anew after a null launcher was installed.
  if (!slot.installed) slot.installed = testing::MakeDefaultLauncher();
  return slot.installed;
}

bool StartProcess(const testing::LaunchRequest& request, HANDLE* process, HANDLE* thread, DWORD* processId,
                  DWORD* threadId) {
  DWORD error = ERROR_SUCCESS;
  // CurrentLauncher has released the slot's mutex by the time Start runs, so a launcher may take
  // its time or call back into these functions.
  std::shared_ptr<testing::StartedProcess> started = CurrentLauncher()->Start(request, &error);
  if (!started) {
    // A launcher that fails without giving a reason is reported as a missing file, so the last
    // error is never success after a failure.
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
    return false;
  }
  {
    LauncherSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Assignment replaces an older entry when the host has reused the id.
    slot.started[started->Id()] = started;
  }
  auto object = std::make_shared<ProcessObject>(started);
  if (process != nullptr) *process = InsertHandle(object);
  // The main thread's handle: it ends with the process.
  if (thread != nullptr) *thread = InsertHandle(object);
  if (processId != nullptr) *processId = started->Id();
  // Threads have no ids of their own here, so the process id serves for the main thread too.
  if (threadId != nullptr) *threadId = started->Id();
  return true;
}

namespace testing {

// Returns the launcher that was in place so that the caller can put it back. This is null when
// none had been installed or made yet, and handing null back makes CurrentLauncher create the
// default again.
std::shared_ptr<ProcessLauncher> InstallLauncher(std::shared_ptr<ProcessLauncher> launcher) {
  LauncherSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  std::shared_ptr<ProcessLauncher> previous = std::move(slot.installed);
  slot.installed = std::move(launcher);
  return previous;
}

}  // namespace testing
}  // namespace vnp

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* /*processAttributes*/,
                    SECURITY_ATTRIBUTES* /*threadAttributes*/, BOOL /*inheritHandles*/, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  // With no application name the program comes from the command line, which must then not be
  // empty. Both structures are required although startupInfo is not read further.
  if ((applicationName == nullptr && (commandLine == nullptr || commandLine[0] == 0)) || startupInfo == nullptr ||
      processInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (environment != nullptr || (creationFlags & CREATE_SUSPENDED)) {
    SetLastError(ERROR_NOT_SUPPORTED);  // nothing here passes another environment or resumes threads
    return FALSE;
  }
  vnp::testing::LaunchRequest request;
  request.commandLine = commandLine != nullptr ? commandLine : u"";
  // Without a command line the application name becomes the only argument, so the program still
  // sees its own name first.
  request.arguments = commandLine != nullptr ? vnp::SplitCommandLine(commandLine)
                                             : std::vector<std::u16string>{applicationName};
  // The program is the application name, else the first argument exactly: an unquoted
  // path with spaces is not tried piece by piece, so "C:\Program Files\x" cannot start
  // "C:\Program".
  request.program = applicationName != nullptr ? applicationName : request.arguments.front();
  // An empty application name passes the null checks above and is caught here, before the launcher
  // is asked.
  if (request.program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  request.currentDirectory = currentDirectory != nullptr ? currentDirectory : u"";
  request.creationFlags = creationFlags;
  // Filled locally, so the caller's structure is untouched when the start fails.
  PROCESS_INFORMATION info{};
  if (!vnp::StartProcess(request, &info.hProcess, &info.hThread, &info.dwProcessId, &info.dwThreadId)) return FALSE;
  *processInformation = info;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Looks first among the programs started here, whose objects can know their exit code, then at
// this process, and last at the host, where only existence can be told. The access rights asked
// for are ignored.
HANDLE OpenProcess(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, DWORD processId) {
  if (processId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<vnp::testing::StartedProcess> process;
  {
    vnp::LauncherSlot& slot = vnp::Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    auto it = slot.started.find(processId);
    // lock() gives null when the object is gone, and the id is then tried as this process or a
    // host process.
    if (it != slot.started.end()) process = it->second.lock();
  }
  if (!process && processId == GetCurrentProcessId()) process = std::make_shared<vnp::CurrentProcess>();
  if (!process) {
    if (kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM) {
      SetLastError(ERROR_INVALID_PARAMETER);  // no such process
      return nullptr;
    }
    process = std::make_shared<vnp::HostProcess>(processId);
  }
  return vnp::InsertHandle(std::make_shared<vnp::ProcessObject>(std::move(process)));
}

// Returns 0 for a bad handle, with the last error set by ProcessOf.
DWORD GetProcessId(HANDLE handle) {
  std::shared_ptr<vnp::ProcessObject> process = vnp::ProcessOf(handle);
  return process ? process->Process().Id() : 0;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
  std::shared_ptr<vnp::ProcessObject> process = vnp::ProcessOf(handle);
  if (!process) return FALSE;
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stays 0 if the process reports its end without a code. A program that ends with the value of
  // STILL_ACTIVE cannot be told from a running one by this call.
  DWORD code = 0;
  *exitCode = process->Process().HasExited(&code) ? code : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
  std::shared_ptr<vnp::ProcessObject> process = vnp::ProcessOf(handle);
  if (!process) return FALSE;
  DWORD ignored;
  if (process->Process().HasExited(&ignored) || !process->Process().Terminate(exitCode)) {
    SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a process that has ended
    return FALSE;
  }
  vnp::WakeWaiters();
  return TRUE;
}

DWORD WaitForInputIdle(HANDLE handle, DWORD timeoutMs) {
  std::shared_ptr<vnp::ProcessObject> process = vnp::ProcessOf(handle);
  if (!process) return WAIT_FAILED;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    DWORD ignored;
    // Tested before the time-out, so a timeout of 0 still makes one check. A program that has
    // ended also returns 0, as it would never become idle.
    if (process->Process().IsInputIdle() || process->Process().HasExited(&ignored)) return 0;
    // Compares elapsed time on the steady clock, so changes to the system time do not shorten or
    // lengthen the wait.
    if (timeoutMs != INFINITE && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
      return WAIT_TIMEOUT;
    }
    std::this_thread::sleep_for(vnp::kInputIdlePollInterval);
  }
}

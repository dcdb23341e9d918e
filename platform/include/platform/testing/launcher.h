// Who starts programs. CreateProcessW, ShellExecuteW and ShellExecuteExW hand the launcher
// an argument vector; the default launcher starts the real program with posix_spawn (never a
// shell), tests install a recording launcher and script what the programs do.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace vnp::testing {

struct LaunchRequest {
  // The program to run in the system's path form (backslashes), and its argument vector
  // with the program as first argument. No text of it is ever read by a shell.
  std::u16string program;
  std::vector<std::u16string> arguments;
  std::u16string commandLine;  // as CreateProcessW received it, or as the shell built it
  std::u16string currentDirectory;
  DWORD creationFlags = 0;
  // For a start through the shell: the verb and the file it was asked to open.
  std::u16string verb;
  std::u16string file;
};

// A started program as the layer sees it. Every operation is quick and never blocks.
class StartedProcess {
 public:
  virtual ~StartedProcess() = default;
  virtual DWORD Id() const = 0;
  // True, with the exit code, once the program has ended.
  virtual bool HasExited(DWORD* exitCode) = 0;
  virtual bool Terminate(UINT exitCode) = 0;
  virtual bool IsInputIdle() = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Null, with a Win32 error in *error, when the program cannot be started.
  virtual std::shared_ptr<StartedProcess> Start(const LaunchRequest& request, DWORD* error) = 0;
  virtual void OnShellChange(LONG /*eventId*/, UINT /*flags*/, const std::u16string& /*item1*/,
                             const std::u16string& /*item2*/) {}
};

// Installs the process's launcher (null: the default one); returns the previous one.
std::shared_ptr<ProcessLauncher> InstallLauncher(std::shared_ptr<ProcessLauncher> launcher);
// Starts real programs: the system's path is read with '\' as separator, a bare name is
// searched on PATH, "x.exe" runs "x" when only that exists. Command interpreters (cmd,
// command, powershell, sh, bash...) are refused with ERROR_ACCESS_DENIED: the system has no
// reason to start one, and text handed to one would be read as commands.
std::shared_ptr<ProcessLauncher> MakeDefaultLauncher();

// A program that runs until the test ends it.
class ScriptedProcess : public StartedProcess {
 public:
  explicit ScriptedProcess(DWORD id);
  void Exit(DWORD exitCode);  // wakes whoever waits on its handle
  void SetInputIdle(bool idle);

  DWORD Id() const override { return id_; }
  bool HasExited(DWORD* exitCode) override;
  bool Terminate(UINT exitCode) override;
  bool IsInputIdle() override;

 private:
  const DWORD id_;
  std::mutex mutex_;
  bool exited_ = false;
  bool inputIdle_ = true;
  DWORD exitCode_ = 0;
};

struct ShellChange {
  LONG eventId = 0;
  UINT flags = 0;
  std::u16string item1;
  std::u16string item2;
};

// Records every request and starts nothing real: each start gives a new ScriptedProcess,
// unless a failure was scripted for it.
class RecordingLauncher : public ProcessLauncher {
 public:
  void FailNextStart(DWORD error);
  std::vector<LaunchRequest> Requests() const;
  std::vector<ShellChange> ShellChanges() const;
  // The processes started, in order.
  std::vector<std::shared_ptr<ScriptedProcess>> Processes() const;

  std::shared_ptr<StartedProcess> Start(const LaunchRequest& request, DWORD* error) override;
  void OnShellChange(LONG eventId, UINT flags, const std::u16string& item1, const std::u16string& item2) override;

 private:
  mutable std::mutex mutex_;
  std::deque<DWORD> failures_;
  std::vector<LaunchRequest> requests_;
  std::vector<ShellChange> changes_;
  std::vector<std::shared_ptr<ScriptedProcess>> processes_;
};

}  // namespace vnp::testing

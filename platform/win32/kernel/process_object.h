// Process handles: waitable kernel objects over a started program, signalled when it ends.
#pragma once

#include <memory>

#include "platform/testing/launcher.h"
#include "win32/kernel/kernel_object.h"

namespace vnp {

class ProcessObject : public KernelObject {
 public:
  explicit ProcessObject(std::shared_ptr<testing::StartedProcess> process) : process_(std::move(process)) {}
  bool IsWaitable() const override { return true; }
  bool IsSignaledFor(DWORD /*threadId*/) const override {
    DWORD ignored;
    return process_->HasExited(&ignored);
  }
  // Another program's end wakes nobody here; waits re-check it.
  bool NeedsPolling() const override { return true; }
  testing::StartedProcess& Process() const { return *process_; }
  const std::shared_ptr<testing::StartedProcess>& Shared() const { return process_; }

 private:
  std::shared_ptr<testing::StartedProcess> process_;
};

// The launcher the process installed, or the default one.
std::shared_ptr<testing::ProcessLauncher> CurrentLauncher();

// Starts a program through the launcher and fills the handles and ids; false with the last
// error set when it cannot be started.
bool StartProcess(const testing::LaunchRequest& request, HANDLE* process, HANDLE* thread, DWORD* processId,
                  DWORD* threadId);

}  // namespace vnp

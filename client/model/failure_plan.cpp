/*
 * Keeps at most one planned answer per operation, under one mutex, and hands it out as the
 * operation runs: Inject replaces the slot, Take counts it down, Apply acts on it.
 */
#include "model/failure_plan.h"

#include "platform/win32.h"

namespace vnclient::model {

void FailurePlan::Inject(Operation operation, const Failure& failure) {
  std::lock_guard lock(mutex_);
  planned_[static_cast<size_t>(operation)] = failure;
}

void FailurePlan::Clear() {
  std::lock_guard lock(mutex_);
  for (auto& p : planned_) p.reset();
}

std::optional<Failure> FailurePlan::Take(Operation operation) {
  std::lock_guard lock(mutex_);
  auto& slot = planned_[static_cast<size_t>(operation)];
  if (!slot) return std::nullopt;
  if (slot->passFirst > 0) {
    --slot->passFirst;
    return std::nullopt;
  }
  // With passFirst 1 and times 2, the first call passes, the next two fail and the slot empties;
  // times 0 stays until cleared or replaced.
  Failure failure = *slot;
  if (slot->times > 0 && --slot->times == 0) slot.reset();
  return failure;
}

std::optional<Failure> FailurePlan::Apply(Operation operation) {
  auto failure = Take(operation);
  if (!failure) return std::nullopt;
  // The platform's Sleep, which runs in test time when a test set its clock.
  if (failure->delayMs > 0) Sleep(static_cast<DWORD>(failure->delayMs));
  if (failure->status == 0) return std::nullopt;
  return failure;
}

FailurePlan& FailurePlan::Process() {
  static FailurePlan plan;
  return plan;
}

}  // namespace vnclient::model

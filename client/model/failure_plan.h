// Failures on demand: tests (and the main job's scenarios) tell the client how an operation
// must answer next: a server status (-1, -103, -201, -203, -223, -300, -400 with an HTTP
// status...), slowly, a given number of times. The client's components consult the plan
// before they touch the model.
#pragma once

#include <array>
#include <mutex>
#include <optional>

#include "vnclient/simulation.h"

namespace vnclient::model {

using sim::Failure;
using sim::Operation;

class FailurePlan {
 public:
  void Inject(Operation operation, const Failure& failure);
  void Clear();
  // The failure the operation must answer now (used up by this call), or none.
  std::optional<Failure> Take(Operation operation);
  // Takes the failure and sleeps its delay; the answer to give, if any (status non-zero).
  std::optional<Failure> Apply(Operation operation);

  static FailurePlan& Process();  // the plan of this process

 private:
  std::mutex mutex_;
  std::array<std::optional<Failure>, static_cast<size_t>(Operation::kCount)> planned_;
};

}  // namespace vnclient::model

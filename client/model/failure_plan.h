// Failures on demand: tests (and the main job's scenarios) tell the client how an operation
// must answer next: a server status (-1, -103, -201, -203, -223, -300, -400 with an HTTP
// status...), slowly, a given number of times. The client's components consult the plan
// before they touch the model.
#pragma once

#include <array>
#include <mutex>
#include <optional>

namespace vnclient::model {

enum class Operation {
  kFetch,          // Fetch, FetchProperties, FetchFromServer, OpenItem
  kFetchChildren,
  kFetchContent,   // FetchContent, Download
  kCreate,         // Create, CreateWithContent, CreateChild stores
  kUpdate,
  kCopy,
  kMove,
  kDelete,
  kLock,
  kRequest,        // request execution (PROPFIND)
  kQuery,          // lineage and search queries
  kLogin,
  kOnlineTest,     // answers a non-zero value: the network is not available
  kServerCheck,    // answers a code: 2 or -101 offline, -503 no authentication data
  kCount
};

struct Failure {
  long status = 0;      // the server status answered (0: succeed, only the delay applies)
  int httpStatus = 0;   // beside -400
  int times = 1;        // how many answers; -1: until cleared
  int delayMs = 0;      // slow: wait this long before answering

  static Failure Status(long status, int times = 1) { return {status, 0, times, 0}; }
  static Failure Http(int httpStatus, int times = 1) { return {-400, httpStatus, times, 0}; }
  static Failure Slow(int delayMs, int times = 1) { return {0, 0, times, delayMs}; }
};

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

// Control of the simulated client, for tests and the main job: which sample folder and data
// folder the server model comes from, failures on demand, and the scripted answers of its
// windows. Not part of the client's COM surface; programs that only use the client through
// COM never call it.
#pragma once

#include <string>
#include <vector>

namespace vnclient::sim {

// The operations whose answers can be planned.
enum class Operation {
  kFetch,          // Fetch, FetchProperties, FetchFromServer, OpenItem
  kFetchChildren,
  kFetchContent,   // FetchContent, Download
  kCreate,         // Create, CreateWithContent
  kUpdate,
  kCopy,
  kMove,
  kDelete,         // either step of Delete, the first one reached
  kDeletePrepare,  // the first step of Delete alone
  kDeleteCommit,   // the second step of Delete alone
  kLock,
  kRequest,        // request execution (PROPFIND)
  kQuery,          // lineage and search queries
  kLogin,
  kOnlineTest,     // a non-zero status: the network is not available
  kServerCheck,    // the code the check fails with: 2 or -101 offline, -503 no authentication data
  kCount
};

struct Failure {
  long status = 0;     // the server status answered (0: succeed, only the delay applies)
  int httpStatus = 0;  // beside -400
  int times = 1;       // how many answers; -1: until cleared
  int delayMs = 0;     // slow: wait this long before answering

  static Failure Status(long status, int times = 1) { return {status, 0, times, 0}; }
  static Failure Http(int httpStatus, int times = 1) { return {-400, httpStatus, times, 0}; }
  static Failure Slow(int delayMs, int times = 1) { return {0, 0, times, delayMs}; }
};

// Where the server model comes from. An empty data folder keeps the model in memory;
// otherwise it is kept there and survives restarts. Without a call the client reads the
// environment: VN_CLIENT_SAMPLES (else $VN_SOURCE_DIR/samples/server) and VN_CLIENT_DATA.
// Reloads the model at once; false with the reason when it cannot be loaded.
bool Configure(const std::string& sampleFolder, const std::string& dataFolder, std::string* error);
// Why the model could not be loaded ("" when it was).
std::string LoadError();

void InjectFailure(Operation operation, const Failure& failure);
void ClearFailures();

// Progress windows record every call ("SetTitle Opening 'Reports'", "SetPosition 25"...),
// and answer IsCancelled with true from the given call on (-1: never).
void ScriptProgressCancel(int afterCalls);
std::vector<std::string> ProgressLog();
void ClearProgressLog();

}  // namespace vnclient::sim

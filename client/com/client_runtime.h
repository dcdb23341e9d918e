// The client's state in a process: the server model (loaded on first use), its store in
// the data folder, the change notice queues fed by the model, the failure plan and the
// scripted answers of progress windows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/change_notices.h"
#include "model/failure_plan.h"
#include "model/model_store.h"
#include "model/server_model.h"

namespace vnclient::com {

// The session with the server, one per process like the client's own; a new configuration
// starts a new one.
struct ServerSession {
  std::mutex mutex;
  bool loggedIn = false;
  bool unmapped = false;  // the user removed the server's mapping
  uint32_t optionFlags = 0;
  uint32_t checkOptionFlags = 0;  // the option flags the last server check ran with
  uint32_t listOptions = 0;
  uint32_t noticeReads = 0;  // how often its pending notice was asked for
  std::map<int32_t, int32_t> properties;
};

class ClientRuntime {
 public:
  static ClientRuntime& Get();

  // Never null; empty when the model could not be loaded (LoadError says why).
  model::ServerModel& Model() { return model_; }
  bool Loaded() const;
  std::string LoadError() const;
  bool Configure(const std::string& sampleFolder, const std::string& dataFolder, std::string& error);

  model::NoticeQueues& Notices() { return notices_; }
  ServerSession& Session() { return session_; }
  model::FailurePlan& Failures() { return model::FailurePlan::Process(); }

  // Progress windows' scripted Cancel and their record of calls.
  void ScriptProgressCancel(int afterCalls);
  // Records one call; true when the scripted Cancel has come.
  bool RecordProgressCall(const std::string& call);
  std::vector<std::string> ProgressLog() const;
  void ClearProgressLog();

 private:
  ClientRuntime();
  void LoadFromEnvironment();

  mutable std::mutex mutex_;
  model::ServerModel model_;
  std::unique_ptr<model::SqliteModelStore> store_;
  model::NoticeQueues notices_;
  ServerSession session_;
  bool loaded_ = false;
  std::string loadError_;
  int cancelAfter_ = -1;
  std::vector<std::string> progressLog_;
};

}  // namespace vnclient::com

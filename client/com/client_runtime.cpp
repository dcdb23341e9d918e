/*
 * Keeps the client's process-wide state in one runtime, which the first Get creates and loads from
 * the environment. Configure can later replace the contents, either from a sample folder in memory
 * or through a store in a data folder. Changes to the model pass through a listener that turns
 * them into notices. The functions in the sim namespace mostly forward to this one runtime, and
 * mutex_ guards its load state and progress log.
 */
#include "com/client_runtime.h"

#include "com/item_requests.h"

#include <cstdlib>

#include "com/custom_type_keys.h"
#include "model/sample_loader.h"
#include "vnclient/simulation.h"

namespace vnclient::com {
namespace {

constexpr const char* kSamplesVariable = "VN_CLIENT_SAMPLES";
constexpr const char* kDataVariable = "VN_CLIENT_DATA";
constexpr const char* kSourceVariable = "VN_SOURCE_DIR";
constexpr const char* kSamplesBelowSource = "/samples/server";
constexpr const char* kSharedStateVariable = "VN_CLIENT_SHARED_STATE";
constexpr const char* kSharedNoticesSuffix = ".notices";

// An unset variable reads as empty, so callers treat the two alike.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

ClientRuntime& ClientRuntime::Get() {
  // Concurrent first callers wait until loading has finished. Nothing run during the load may call
  // Get, since re-entering the initialization of a static is undefined.
  static ClientRuntime* runtime = [] {
    auto* created = new ClientRuntime();  // lives for the process: objects may outlive statics
    created->LoadFromEnvironment();
    return created;
  }();
  return *runtime;
}

ClientRuntime::ClientRuntime() {
  // Programs that share the client's state share its notification service too.
  if (const std::string shared = Environment(kSharedStateVariable); !shared.empty())
    notices_.SetSharedFile(shared + kSharedNoticesSuffix);
  // One change can yield several notices. Capturing this is sound because the runtime is never
  // destroyed.
  model_.AddChangeListener([this](const model::ChangeEvent& change) {
    for (const auto& notice : model::NoticeQueues::FromChange(change, model_.Info().url)) notices_.Post(notice);
  });
}

void ClientRuntime::LoadFromEnvironment() {
  std::string samples = Environment(kSamplesVariable);
  // The samples variable wins; otherwise a source folder of "/src" gives "/src/samples/server".
  if (samples.empty() && !Environment(kSourceVariable).empty()) samples = Environment(kSourceVariable) + kSamplesBelowSource;
  std::string error;
  // The local text is dropped, but Configure also keeps it for LoadError.
  Configure(samples, Environment(kDataVariable), error);
}

bool ClientRuntime::Loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

std::string ClientRuntime::LoadError() const {
  std::lock_guard lock(mutex_);
  return loadError_;
}

bool ClientRuntime::Configure(const std::string& sampleFolder, const std::string& dataFolder, std::string& error) {
  std::lock_guard lock(mutex_);
  // The model lets go of the store before the store is destroyed, so it never refers to a dead
  // one.
  model_.SetStore(nullptr);
  store_.reset();
  model_.Reset({});
  loaded_ = false;
  ForgetCustomTypeRegistration();
  {
    // The session's mutex is taken while mutex_ is held; code that needs both must keep this order
    // or risk a deadlock.
    std::lock_guard sessionLock(session_.mutex);
    session_.loggedIn = session_.unmapped = false;
    session_.optionFlags = session_.listOptions = 0;
    session_.properties.clear();
  }
  // With neither folder the model stays empty and unloaded.
  if (sampleFolder.empty() && dataFolder.empty()) {
    loadError_ = error = "no sample folder configured";
    return false;
  }
  bool ok = false;
  if (dataFolder.empty()) {
    model::ModelContents contents;
    model::FormatError formatError;
    ok = model::LoadSampleFolder(sampleFolder, contents, formatError) && model_.Reset(std::move(contents));
    if (!ok) error = formatError.Text();
  } else {
    auto store = std::make_unique<model::SqliteModelStore>();
    ok = model::OpenModelInDataFolder(dataFolder, sampleFolder, model_, *store, error);
    // The store is kept only after a successful opening. On failure the model is detached first,
    // because the local store is destroyed at the end of this block.
    if (ok) store_ = std::move(store);
    else model_.SetStore(nullptr);
  }
  loaded_ = ok;
  loadError_ = ok ? std::string() : error;
  return ok;
}

void ClientRuntime::ScriptProgressCancel(int afterCalls) {
  std::lock_guard lock(mutex_);
  cancelAfter_ = afterCalls;
}

bool ClientRuntime::RecordProgressCall(const std::string& call) {
  std::lock_guard lock(mutex_);
  progressLog_.push_back(call);
  // With a limit of 2, the first two calls return false and the third, making the log 3 long,
  // returns true. A limit of 0 cancels at the first call, a negative one never.
  return cancelAfter_ >= 0 && progressLog_.size() > static_cast<size_t>(cancelAfter_);
}

std::vector<std::string> ClientRuntime::ProgressLog() const {
  std::lock_guard lock(mutex_);
  return progressLog_;
}

void ClientRuntime::ClearProgressLog() {
  std::lock_guard lock(mutex_);
  // This also restarts the count towards a scripted cancel, while the limit itself stays set.
  progressLog_.clear();
}

}  // namespace vnclient::com

namespace vnclient::sim {

bool Configure(const std::string& sampleFolder, const std::string& dataFolder, std::string* error) {
  std::string why;
  const bool ok = com::ClientRuntime::Get().Configure(sampleFolder, dataFolder, why);
  if (error) *error = why;
  return ok;
}

std::string LoadError() { return com::ClientRuntime::Get().LoadError(); }
void InjectFailure(Operation operation, const Failure& failure) { model::FailurePlan::Process().Inject(operation, failure); }
// Failures are held in two places, the process's plan and the item requests, and both have to be
// emptied.
void ClearFailures() {
  model::FailurePlan::Process().Clear();
  com::ClearItemFailures();
}
void ScriptProgressCancel(int afterCalls) { com::ClientRuntime::Get().ScriptProgressCancel(afterCalls); }
std::vector<std::string> ProgressLog() { return com::ClientRuntime::Get().ProgressLog(); }
void ClearProgressLog() { com::ClientRuntime::Get().ClearProgressLog(); }

}  // namespace vnclient::sim

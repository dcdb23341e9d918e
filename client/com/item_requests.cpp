/*
 * Keeps a log of item requests and a table of planned answers, all in one process-wide state
 * behind one mutex. The sim functions at the end fill the plans and read or clear the log, while
 * the com functions are called as requests run and take a plan's answer. Failure plans are keyed
 * by object id, so a handle is first looked up in the server model. The last two functions bypass
 * the plans and change the model directly.
 */
#include "com/item_requests.h"

#include <map>
#include <mutex>
#include <utility>

#include "com/client_runtime.h"
#include "platform/win32.h"

namespace vnclient::com {
namespace {

struct RequestState {
  std::mutex mutex;
  std::vector<sim::ItemRequest> requests;
  std::map<std::pair<uint32_t, model::Operation>, model::Failure> planned;
  std::optional<std::string> storedHandle;
  // A positive count is the number of reads still to fail; a negative one is never counted down,
  // so the failure lasts until cleared or replaced.
  struct PlannedRead {
    HRESULT failure;
    int times;
  };
  std::map<std::pair<uint32_t, std::string>, PlannedRead> reads;
};

RequestState& State() {
  static RequestState state;
  return state;
}

std::optional<uint32_t> ObjectOf(const std::string& handle) {
  auto& model = ClientRuntime::Get().Model();
  auto item = model.GetByHandle(handle);
  return item ? std::optional<uint32_t>(item->id) : std::nullopt;
}

}  // namespace

void RecordItemRequest(sim::ItemRequest request) {
  RequestState& state = State();
  std::lock_guard lock(state.mutex);
  state.requests.push_back(std::move(request));
}

// Copies the plan before counting it down, because the last use erases the entry. With times 2,
// two calls get the failure and the third finds none.
std::optional<model::Failure> TakeItemFailure(uint32_t objectId, model::Operation operation) {
  RequestState& state = State();
  std::optional<model::Failure> failure;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.planned.find({objectId, operation});
    if (it == state.planned.end()) return std::nullopt;
    failure = it->second;
    if (it->second.times > 0 && --it->second.times == 0) state.planned.erase(it);
  }
  // The wait comes after the lock is released, so a delayed operation does not hold up other
  // threads that need the state.
  if (failure->delayMs > 0) Sleep(static_cast<DWORD>(failure->delayMs));
  // A plan with status 0 only delays: the caller waits, then is told of no failure.
  if (failure->status == 0) return std::nullopt;
  return failure;
}

HRESULT TakePropertyReadFailure(uint32_t objectId, const std::string& name) {
  RequestState& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.reads.find({objectId, name});
  if (it == state.reads.end()) return S_OK;
  const HRESULT failure = it->second.failure;
  if (it->second.times > 0 && --it->second.times == 0) state.reads.erase(it);
  return failure;
}

// The request log is kept; only ClearItemRequests empties it.
void ClearItemFailures() {
  RequestState& state = State();
  std::lock_guard lock(state.mutex);
  state.planned.clear();
  state.storedHandle.reset();
  state.reads.clear();
}

std::optional<std::string> TakeStoredHandleAnswer() {
  RequestState& state = State();
  std::lock_guard lock(state.mutex);
  return std::exchange(state.storedHandle, std::nullopt);
}

}  // namespace vnclient::com

namespace vnclient::sim {

std::vector<ItemRequest> ItemRequests() {
  auto& state = com::State();
  std::lock_guard lock(state.mutex);
  return state.requests;
}

void ClearItemRequests() {
  auto& state = com::State();
  std::lock_guard lock(state.mutex);
  state.requests.clear();
}

// An unknown handle plans nothing, silently. A second plan for the same object and operation
// replaces the first.
void InjectItemFailure(const std::string& handle, Operation operation, const Failure& failure) {
  const auto id = com::ObjectOf(handle);
  if (!id) return;
  auto& state = com::State();
  std::lock_guard lock(state.mutex);
  state.planned[{*id, operation}] = failure;
}

void AnswerNextStoredHandle(const std::string& text) {
  auto& state = com::State();
  std::lock_guard lock(state.mutex);
  state.storedHandle = text;
}

void FailPropertyRead(const std::string& handle, const std::string& name, long failure, int times) {
  const auto id = com::ObjectOf(handle);
  // Zero times is refused here because the countdown would otherwise treat it as a failure without
  // end.
  if (!id || times == 0) return;
  auto& state = com::State();
  std::lock_guard lock(state.mutex);
  state.reads[{*id, name}] = {static_cast<HRESULT>(failure), times};
}

bool RenameServerObject(const std::string& handle, const std::string& name) {
  auto& model = com::ClientRuntime::Get().Model();
  auto item = model.GetByHandle(handle);
  if (!item) return false;
  item->name = name;
  return model.Update(*item).ok();
}

bool RemoveServerObject(const std::string& handle) {
  auto& model = com::ClientRuntime::Get().Model();
  auto item = model.GetByHandle(handle);
  return item && model.Remove(item->id).ok();
}

}  // namespace vnclient::sim

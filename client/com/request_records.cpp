/*
 * Keeps what tests observe and steer about requests: the list of requests made, a planned form for
 * coming replies and the receive chunk size. The request side records and takes, the sim functions
 * plan, read and clear. All of it sits in one Records object, and each function holds its mutex
 * for the whole access.
 */
#include "com/request_records.h"

#include <mutex>

namespace vnclient::com {
namespace {

constexpr size_t kDefaultReceiveChunkBytes = 1u << 20;

struct Records {
  std::mutex mutex;
  std::vector<sim::RecordedRequest> requests;
  sim::ReplyForm plannedForm = sim::ReplyForm::kModel;
  // 0 means no plan, a positive count falls with each reply taken, and a negative one never runs
  // out.
  int plannedTimes = 0;
  size_t chunkBytes = kDefaultReceiveChunkBytes;
};

Records& Get() {
  static Records* records = new Records();  // lives for the process, as the runtime does
  return *records;
}

}  // namespace

void RecordRequest(sim::RecordedRequest request) {
  auto& records = Get();
  std::lock_guard lock(records.mutex);
  records.requests.push_back(std::move(request));
}

sim::ReplyForm TakeReplyForm() {
  auto& records = Get();
  std::lock_guard lock(records.mutex);
  if (records.plannedTimes == 0) return sim::ReplyForm::kModel;
  if (records.plannedTimes > 0) --records.plannedTimes;
  return records.plannedForm;
}

// Uses up a planned reply only when the form matches; otherwise the plan stays for another caller.
bool TakeReplyFormIf(sim::ReplyForm form) {
  auto& records = Get();
  std::lock_guard lock(records.mutex);
  if (records.plannedTimes == 0 || records.plannedForm != form) return false;
  if (records.plannedTimes > 0) --records.plannedTimes;
  return true;
}

size_t ReceiveChunkBytes() {
  auto& records = Get();
  std::lock_guard lock(records.mutex);
  return records.chunkBytes;
}

}  // namespace vnclient::com

namespace vnclient::sim {

std::vector<RecordedRequest> RecordedRequests() {
  auto& records = com::Get();
  std::lock_guard lock(records.mutex);
  return records.requests;
}

void ClearRecordedRequests() {
  auto& records = com::Get();
  std::lock_guard lock(records.mutex);
  records.requests.clear();
}

void PlanReplyForm(ReplyForm form, int times) {
  auto& records = com::Get();
  std::lock_guard lock(records.mutex);
  records.plannedForm = form;
  // Planning kModel cancels the plan, whatever the count.
  records.plannedTimes = form == ReplyForm::kModel ? 0 : times;
}

void SetReceiveChunkBytes(size_t bytes) {
  auto& records = com::Get();
  std::lock_guard lock(records.mutex);
  // 0 restores the default, so the chunk size is never 0.
  records.chunkBytes = bytes ? bytes : com::kDefaultReceiveChunkBytes;
}

}  // namespace vnclient::sim

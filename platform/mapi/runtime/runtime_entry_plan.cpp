// Failures on demand of MAPIInitialize and MAPILogonEx, and the record of their callers.
#include "mapi/runtime/runtime_entry_plan.h"

#include <mutex>

namespace vn::mapirt::entry_plan {
namespace {

struct Plan {
  std::mutex lock;
  HRESULT initializeResult = S_OK;
  HRESULT logonResult = S_OK;
  bool recording = false;
  std::vector<vnp::testing::MapiEntryCall> calls;
};

Plan& ThePlan() {
  static auto* plan = new Plan;
  return *plan;
}

}  // namespace

HRESULT InitializeResult() {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  return ThePlan().initializeResult;
}

HRESULT LogonResult() {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  return ThePlan().logonResult;
}

void Record(const vnp::testing::MapiEntryCall& call) {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  if (ThePlan().recording) ThePlan().calls.push_back(call);
}

}  // namespace vn::mapirt::entry_plan

namespace vnp::testing {

using vn::mapirt::entry_plan::ThePlan;

void SetMapiInitializeResult(HRESULT failure) {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  ThePlan().initializeResult = failure;
}

void SetMapiLogonResult(HRESULT failure) {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  ThePlan().logonResult = failure;
}

void RecordMapiEntryCalls(bool on) {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  ThePlan().recording = on;
  ThePlan().calls.clear();
}

std::vector<MapiEntryCall> MapiEntryCalls() {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  return ThePlan().calls;
}

}  // namespace vnp::testing

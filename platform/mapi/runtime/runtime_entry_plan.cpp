// Failures on demand of MAPIInitialize and MAPILogonEx, and the record of their callers.
#include "mapi/runtime/runtime_entry_plan.h"

#include <atomic>
#include <mutex>

namespace vn::mapirt::entry_plan {
namespace {

// Holds one process-wide plan of results and switches, which tests set through vnp::testing and
// the runtime reads back through entry_plan, along with counters and a list of recorded calls. The
// mutex guards the plan's fields except the two counters, which are atomic and used without it.
// Results start as S_OK and a setting lasts until it is set again, so a test that plans a failure
// has to put S_OK back. The counters only go up, so compare values taken before and after.
struct Plan {
  std::mutex lock;
  HRESULT initializeResult = S_OK;
  HRESULT logonResult = S_OK;
  HRESULT modifyStatusRowResult = S_OK;
  HRESULT setProviderUidResult = S_OK;
  HRESULT validateResult = S_OK;
  HRESULT serviceAdminResults[5] = {S_OK, S_OK, S_OK, S_OK, S_OK};
  bool narrowServiceNames = false;
  std::atomic<unsigned> validations{0};
  std::atomic<unsigned> uninitializations{0};
  bool recording = false;
  std::vector<vnp::testing::MapiEntryCall> calls;
};

// Created on first use, which the language makes safe between threads, and never deleted, so calls
// made while the process shuts down still find a live mutex.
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

// Returns a reference into the plan, so the reader and the setter share one mapping. The caller
// must hold the lock for as long as it uses the reference. A value without a case of its own ends
// at validateResult.
HRESULT& ProviderCallSlot(Plan& plan, vnp::testing::ProviderCall call) {
  switch (call) {
    case vnp::testing::ProviderCall::kModifyStatusRow:
      return plan.modifyStatusRowResult;
    case vnp::testing::ProviderCall::kSetProviderUid:
      return plan.setProviderUidResult;
    case vnp::testing::ProviderCall::kValidateIpmSubtree:
      break;
  }
  return plan.validateResult;
}

HRESULT ProviderCallResult(vnp::testing::ProviderCall call) {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  return ProviderCallSlot(ThePlan(), call);
}

HRESULT ServiceAdminCallResult(vnp::testing::ServiceAdminCall call) {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  // The enumerator's number is the index, so it must lie between 0 and 4; a new enumerator needs a
  // larger array.
  return ThePlan().serviceAdminResults[static_cast<size_t>(call)];
}

bool ServiceTableNarrowNamesOnly() {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  return ThePlan().narrowServiceNames;
}

void CountValidation() { ++ThePlan().validations; }
void CountUninitialization() { ++ThePlan().uninitializations; }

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

void SetProviderCallResult(ProviderCall call, HRESULT failure) {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  vn::mapirt::entry_plan::ProviderCallSlot(ThePlan(), call) = failure;
}

void SetServiceAdminCallResult(ServiceAdminCall call, HRESULT failure) {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  ThePlan().serviceAdminResults[static_cast<size_t>(call)] = failure;
}

void SetServiceTableNarrowNamesOnly(bool on) {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  ThePlan().narrowServiceNames = on;
}

unsigned IpmSubtreeValidations() { return ThePlan().validations.load(); }
unsigned MapiUninitializations() { return ThePlan().uninitializations.load(); }

void RecordMapiEntryCalls(bool on) {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  ThePlan().recording = on;
  // Cleared on stopping as well as on starting, so fetch the calls before turning recording off.
  ThePlan().calls.clear();
}

std::vector<MapiEntryCall> MapiEntryCalls() {
  std::lock_guard<std::mutex> guard(ThePlan().lock);
  return ThePlan().calls;
}

}  // namespace vnp::testing

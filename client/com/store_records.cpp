/*
 * Keeps one process-wide list of store operations, which RecordStore appends to and the sim
 * functions read and clear, each under the same mutex.
 */
#include "com/store_records.h"

#include <mutex>
#include <utility>

namespace vnclient::com {
namespace {

struct StoreRecordState {
  std::mutex mutex;
  std::vector<sim::StoreRecord> records;
};

StoreRecordState& SharedStoreRecordState() {
  static StoreRecordState state;
  return state;
}

}  // namespace

void RecordStore(sim::StoreRecord record) {
  StoreRecordState& state = SharedStoreRecordState();
  std::lock_guard lock(state.mutex);
  state.records.push_back(std::move(record));
}

}  // namespace vnclient::com

namespace vnclient::sim {

std::vector<StoreRecord> StoreRecords() {
  auto& state = com::SharedStoreRecordState();
  std::lock_guard lock(state.mutex);
  // Copied while the lock is held, so the caller can walk the result while other threads go on
  // recording.
  return state.records;
}

void ClearStoreRecords() {
  auto& state = com::SharedStoreRecordState();
  std::lock_guard lock(state.mutex);
  state.records.clear();
}

}  // namespace vnclient::sim

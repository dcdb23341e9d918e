/*
 * One process-wide table maps each claimed store to its holding thread; a claim adds a row, a
 * release erases it, and the lock covers just that table step, not the wait between tries.
 */
#include "folders/load/folder_sync_marker.h"

#include <map>
#include <mutex>

#include "platform/win32.h"
#include "support/lock_order.h"

namespace {

struct MarkerTable {
  OrderedMutex<LockLevel::kSyncMarkers> lock;
  std::map<const MAPICacheStore*, DWORD> holders;  // store -> the thread that syncs it
};

MarkerTable& Markers() {
  static MarkerTable table;
  return table;
}

enum class ClaimAnswer { kClaimed, kHeldElsewhere, kHeldHere };

// emplace leaves an existing row untouched, so testing and claiming are one step under the lock,
// and the row's thread decides between the two refusals.
ClaimAnswer TryClaim(const MAPICacheStore* store, DWORD thread) {
  MarkerTable& table = Markers();
  std::lock_guard guard(table.lock);
  auto [it, inserted] = table.holders.emplace(store, thread);
  if (inserted) return ClaimAnswer::kClaimed;
  return it->second == thread ? ClaimAnswer::kHeldHere : ClaimAnswer::kHeldElsewhere;
}

// Lets the thread's window messages run while it waits.
void PumpMessages() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

HRESULT StoreSyncMarker::Claim(const MAPICacheStore* store, const WaitReport& report) {
  const DWORD thread = GetCurrentThreadId();
  for (int waited = 0;;) {
    switch (TryClaim(store, thread)) {
      case ClaimAnswer::kClaimed: return S_OK;
      case ClaimAnswer::kHeldHere: return MAPI_E_BUSY;
      case ClaimAnswer::kHeldElsewhere: break;
    }
    // Tested after a failed try, so the last sleep still earns a try: 300 sleeps, 301 tries, then
    // E_ABORT.
    if (waited >= kSyncWaitLimitSeconds) return E_ABORT;
    // The table lock is free here, so a dispatched handler can itself claim or release.
    PumpMessages();
    Sleep(kSyncWaitStepMs);
    ++waited;
    if (report) report(waited);
  }
}

void StoreSyncMarker::Release(const MAPICacheStore* store) {
  MarkerTable& table = Markers();
  std::lock_guard guard(table.lock);
  auto it = table.holders.find(store);
  // A store without a row, or one held by another thread, is left as it is.
  if (it != table.holders.end() && it->second == GetCurrentThreadId()) table.holders.erase(it);
}

bool StoreSyncMarker::IsClaimed(const MAPICacheStore* store) {
  MarkerTable& table = Markers();
  std::lock_guard guard(table.lock);
  return table.holders.count(store) != 0;
}

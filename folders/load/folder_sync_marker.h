// The store's sync marker: at most one sync of a store writes its cache at a time. A sync
// claims the marker of its store atomically; another thread that finds it claimed waits in
// one-second steps (pumping its window messages, so that Outlook's thread stays responsive
// and the thread it waits for can send to it), reporting the seconds waited, and gives up
// after 300 seconds. A sync entered again on the thread that holds the marker (a refresh
// started from inside a sync) would wait for itself: it is refused at once.
#pragma once

#include <functional>

#include "platform/mapi.h"

class MAPICacheStore;

inline constexpr int kSyncWaitLimitSeconds = 300;
inline constexpr DWORD kSyncWaitStepMs = 1000;

class StoreSyncMarker {
 public:
  // Called once a second while waiting, with the seconds waited so far.
  using WaitReport = std::function<void(int seconds)>;

  // S_OK when the calling thread now holds the store's marker; E_ABORT after the wait limit;
  // MAPI_E_BUSY at once when the calling thread holds it already.
  static HRESULT Claim(const MAPICacheStore* store, const WaitReport& report);
  // Lets the marker go (only its holder does).
  static void Release(const MAPICacheStore* store);
  // Whether a sync of the store runs now.
  static bool IsClaimed(const MAPICacheStore* store);
};

// Holds a claimed marker until the end of a scope (or an earlier Release).
class StoreSyncClaim {
 public:
  explicit StoreSyncClaim(const MAPICacheStore* store) : store_(store) {}
  ~StoreSyncClaim() { Release(); }
  StoreSyncClaim(const StoreSyncClaim&) = delete;
  StoreSyncClaim& operator=(const StoreSyncClaim&) = delete;

  HRESULT Claim(const StoreSyncMarker::WaitReport& report) {
    const HRESULT hr = StoreSyncMarker::Claim(store_, report);
    held_ = hr == S_OK;
    return hr;
  }
  void Release() {
    if (held_) StoreSyncMarker::Release(store_);
    held_ = false;
  }

 private:
  const MAPICacheStore* store_;
  bool held_ = false;
};

// SharedStoreCounter: the per-user block every process of the Windows user shares, counting
// the logged-on stores of each server, so that the last store of a server may purge its
// private cache copies and the last store of the user may remove the local files. The block
// is a named page-file mapping that only its user can reach; every change to it is made
// under a per-user named mutex, and what is read from it is checked before use.
#pragma once

#include <string>

#include "platform/win32.h"

inline constexpr const WCHAR* kSharedCounterSuffix = u"VNCMS32.DLL";
inline constexpr const WCHAR* kSharedCounterMutexSuffix = u".Lock";
inline constexpr DWORD kSharedCounterBytes = 4096;
inline constexpr int kSharedCounterSlots = 40;
// Block layout: stores attached (all servers), then the slots' server ids (0 = free), then
// the slots' store counts.
inline constexpr size_t kSharedCounterTotalOffset = 0;
inline constexpr size_t kSharedCounterIdsOffset = 4;
inline constexpr size_t kSharedCounterCountsOffset = kSharedCounterIdsOffset + 4 * kSharedCounterSlots;
// The user name part of the block name, in characters (256 less the suffix).
inline constexpr DWORD kSharedCounterUserChars = 245;
// A process that holds the block's mutex longer than this is taken as hung.
inline constexpr DWORD kSharedCounterLockTimeoutMs = 5000;

// The user's block name: the user name, "." and "VNCMS32.DLL" (just "VNCMS32.DLL" when the
// user name cannot be read), unless the process named a block of its own.
std::u16string SharedStoreCounterName();
// Names the block of this process's stores (test programs that run at once must not count
// each other's stores); empty goes back to the user's block.
void SetSharedStoreCounterName(std::u16string name);

class SharedStoreCounter {
 public:
  // `blockName` (default: the user's block) names the mapping; its mutex adds ".Lock".
  explicit SharedStoreCounter(ULONG serverId, std::u16string blockName = SharedStoreCounterName());
  ~SharedStoreCounter();
  SharedStoreCounter(const SharedStoreCounter&) = delete;
  SharedStoreCounter& operator=(const SharedStoreCounter&) = delete;

  // Creates or opens the block and attaches: 0 when this process made it, 1 when it existed;
  // E_HANDLE when already open; the Win32 error as HRESULT.
  HRESULT Open();
  // The store count of this server changed by delta: the new count; a new slot for a positive
  // delta when the server has none; -1 without a slot among the 40, or when not open.
  // Counts never fall below 0.
  int AddToServer(int delta);
  // One store fewer: 1 when stores remain attached, 0 when none does (the mapping is closed),
  // -1 when the count is unknown (never opened, or the block could not be locked).
  int Detach();

  bool IsOpen() const { return mapping_ != nullptr; }
  bool CreatedHere() const { return createdHere_; }

 private:
  // Runs `change` on the mapped block under the mutex; false when it cannot.
  template <typename Change>
  bool WithBlock(Change change);
  int Attach();

  ULONG serverId_;
  std::u16string blockName_;
  HANDLE mapping_ = nullptr;
  HANDLE mutex_ = nullptr;
  bool createdHere_ = false;
};

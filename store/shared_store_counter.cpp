/*
 * Counts logged-on stores across processes in a named memory block, as a total and per server.
 * Open creates or joins the block and adds one to the total, AddToServer changes the count of this
 * object's server, and Detach takes one off the total again. The changes run as callbacks of
 * WithBlock, which holds the mutex and maps the view for that one call. When it cannot, the
 * callback does not run and the caller's result stays -1.
 */
#include "store/shared_store_counter.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "support/lock_order.h"

namespace {

struct BlockView {
  LONG total;
  LONG ids[kSharedCounterSlots];
  LONG counts[kSharedCounterSlots];
};
// Processes share these offsets, so the fields must not move: ids start at 4, counts at 4 + 4 * 40
// = 164, and the last count ends at 324.
static_assert(offsetof(BlockView, ids) == kSharedCounterIdsOffset);
static_assert(offsetof(BlockView, counts) == kSharedCounterCountsOffset);

// Another process may have written anything: negative counts are taken as none.
LONG Checked(LONG count) { return count < 0 ? 0 : count; }

// Summed in 64 bits so that nothing overflows before the clamp to 0..INT_MAX. A stored -5 is taken
// as 0, so adding 1 gives 1.
LONG Added(LONG count, int delta) {
  const long long sum = static_cast<long long>(Checked(count)) + delta;
  if (sum < 0) return 0;
  return sum > INT_MAX ? INT_MAX : static_cast<LONG>(sum);
}

}  // namespace

namespace {

OrderedMutex<LockLevel::kStoreCounterName> gNameLock;
std::u16string gProcessBlockName;

}  // namespace

void SetSharedStoreCounterName(std::u16string name) {
  std::lock_guard hold(gNameLock);
  gProcessBlockName = std::move(name);
}

std::u16string SharedStoreCounterName() {
  {
    std::lock_guard hold(gNameLock);
    if (!gProcessBlockName.empty()) return gProcessBlockName;
  }
  WCHAR user[kSharedCounterUserChars + 1] = {};
  DWORD size = kSharedCounterUserChars;
  if (!GetUserNameW(user, &size) || user[0] == 0) return kSharedCounterSuffix;
  return std::u16string(user) + u"." + kSharedCounterSuffix;
}

SharedStoreCounter::SharedStoreCounter(ULONG serverId, std::u16string blockName)
    : serverId_(serverId), blockName_(std::move(blockName)) {}

// Closes the handles but leaves the total as it is, so an attached store must call Detach
// beforehand.
SharedStoreCounter::~SharedStoreCounter() {
  if (mapping_) CloseHandle(mapping_);
  if (mutex_) CloseHandle(mutex_);
}

template <typename Change>
bool SharedStoreCounter::WithBlock(Change change) {
  if (!mapping_ || !mutex_) return false;
  const DWORD waited = WaitForSingleObject(mutex_, kSharedCounterLockTimeoutMs);
  // An abandoned mutex still gives the block: every value read is checked anyway.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
  void* view = MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, kSharedCounterBytes);
  if (view != nullptr) {
    change(*static_cast<BlockView*>(view), view);
    UnmapViewOfFile(view);
  }
  ReleaseMutex(mutex_);
  return view != nullptr;
}

HRESULT SharedStoreCounter::Open() {
  if (mapping_) return E_HANDLE;
  const std::u16string mutexName = blockName_ + kSharedCounterMutexSuffix;
  if (!mutex_) mutex_ = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  if (!mutex_) return HRESULT_FROM_WIN32(GetLastError());
  // The block is made and first zeroed under the mutex, so no process attaches in between.
  const DWORD waited = WaitForSingleObject(mutex_, kSharedCounterLockTimeoutMs);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSharedCounterBytes,
                                blockName_.c_str());
  // Read before ReleaseMutex can overwrite it: after a success it alone tells a new block from an
  // existing one.
  const DWORD error = GetLastError();
  ReleaseMutex(mutex_);
  if (!mapping_) return HRESULT_FROM_WIN32(error);
  createdHere_ = error != ERROR_ALREADY_EXISTS;
  Attach();
  return createdHere_ ? 0 : 1;
}

int SharedStoreCounter::Attach() {
  int total = -1;
  WithBlock([&](BlockView& block, void* raw) {
    if (createdHere_) std::memset(raw, 0, kSharedCounterBytes);
    block.total = Added(block.total, 1);
    total = block.total;
  });
  return total;
}

int SharedStoreCounter::AddToServer(int delta) {
  int result = -1;
  const LONG id = static_cast<LONG>(serverId_);
  WithBlock([&](BlockView& block, void*) {
    if (id == 0) return;  // 0 marks a free slot
    // All slots are searched for the id before a free one is taken, so that a server does not get
    // a second slot. A slot whose count drops to 0 keeps its id for the same server.
    for (int slot = 0; slot < kSharedCounterSlots; ++slot) {
      if (block.ids[slot] != id) continue;
      block.counts[slot] = Added(block.counts[slot], delta);
      result = block.counts[slot];
      return;
    }
    if (delta <= 0) return;
    for (int slot = 0; slot < kSharedCounterSlots; ++slot) {
      if (block.ids[slot] != 0) continue;
      block.ids[slot] = id;
      block.counts[slot] = delta;
      result = delta;
      return;
    }
  });
  return result;
}

int SharedStoreCounter::Detach() {
  int remaining = -1;
  WithBlock([&](BlockView& block, void*) {
    block.total = Added(block.total, -1);
    remaining = block.total > 0 ? 1 : 0;
  });
  // At -1 nothing was counted down, so the mapping stays open. Once it is closed, Open can be
  // called again and reuses the mutex.
  if (remaining == 0) {
    CloseHandle(mapping_);
    mapping_ = nullptr;
  }
  return remaining;
}

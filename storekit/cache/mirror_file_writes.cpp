/*
 * Keeps whole-file writes in two process-wide lists, one of open batches and one of writes put off
 * past their batch, both guarded by one mutex. A write for a store with an open batch goes into
 * that batch; otherwise it goes to disk at once and discards put-off content of the same path.
 * Ending a batch takes it off the list under the lock, then writes each file or moves it to the
 * put-off list, which a last flush for the store writes out. File replacement runs outside the
 * lock.
 */
#include "storekit/cache/mirror_file_writes.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "storekit/cache/file_replacement.h"
#include "platform/ole/storage_interfaces.h"
#include "support/data_folders.h"

namespace {

struct HeldWrite {
  std::u16string path;
  std::u16string asideSuffix;
  std::vector<BYTE> bytes;
};

struct OpenBatch {
  MAPICacheStore* store;
  std::vector<HeldWrite> writes;
  std::vector<std::u16string> deferredPaths;
};

struct DeferredWrite {
  MAPICacheStore* store;
  HeldWrite write;
};

// A leaf lock: nothing is called while it is held but the list's own work.
std::mutex& BatchesLock() {
  static std::mutex lock;
  return lock;
}

std::vector<OpenBatch>& Batches() {
  static std::vector<OpenBatch> batches;
  return batches;
}

std::vector<DeferredWrite>& Deferred() {
  static std::vector<DeferredWrite> deferred;
  return deferred;
}

// The caller holds BatchesLock for as long as it uses the iterator, since another thread's push or
// erase can invalidate it.
std::vector<OpenBatch>::iterator FindBatch(MAPICacheStore* store) {
  return std::find_if(Batches().begin(), Batches().end(), [store](const OpenBatch& batch) { return batch.store == store; });
}

// Under BatchesLock.
void DropDeferred(const std::u16string& path) {
  std::erase_if(Deferred(), [&path](const DeferredWrite& deferred) { return deferred.write.path == path; });
}

HRESULT WriteNow(const HeldWrite& write) {
  // The size is passed on as a DWORD, so longer content is refused instead of cut: 0x100000005
  // bytes would otherwise go on as 5.
  if (write.bytes.size() > 0xFFFFFFFFu) return STG_E_MEDIUMFULL;
  return ReplaceFileContent(write.path.c_str(), write.asideSuffix.c_str(), write.bytes.data(),
                            static_cast<DWORD>(write.bytes.size()));
}

// A write that reaches the file makes any deferred content of that file stale.
HRESULT WriteHeld(const HeldWrite& write) {
  {
    // The guard ends before WriteNow, so slow disk work does not hold up the other users of the
    // lists.
    std::lock_guard<std::mutex> guard(BatchesLock());
    DropDeferred(write.path);
  }
  return WriteNow(write);
}

}  // namespace

HRESULT WriteMirrorFile(MAPICacheStore* store, const WCHAR* path, const WCHAR* asideSuffix, std::vector<BYTE> bytes) {
  if (!path || !*path || !asideSuffix || !*asideSuffix) return E_INVALIDARG;
  HeldWrite write{path, asideSuffix, std::move(bytes)};
  if (store) {
    std::lock_guard<std::mutex> guard(BatchesLock());
    const auto batch = FindBatch(store);
    if (batch != Batches().end()) {
      const auto held = std::find_if(batch->writes.begin(), batch->writes.end(),
                                     [&write](const HeldWrite& other) { return other.path == write.path; });
      // Replacing in place keeps the path's position: writes of A, B and then A again leave A with
      // its second content, followed by B.
      if (held != batch->writes.end()) {
        *held = std::move(write);
      } else {
        batch->writes.push_back(std::move(write));
      }
      return S_OK;
    }
  }
  return WriteHeld(write);
}

bool HasPendingMirrorWrite(MAPICacheStore* store, const WCHAR* path) {
  if (!store || !path || !*path) return false;
  const std::u16string_view wanted(path);
  std::lock_guard<std::mutex> guard(BatchesLock());
  const auto batch = FindBatch(store);
  if (batch != Batches().end() &&
      std::any_of(batch->writes.begin(), batch->writes.end(), [&wanted](const HeldWrite& held) { return held.path == wanted; })) {
    return true;
  }
  return std::any_of(Deferred().begin(), Deferred().end(), [store, &wanted](const DeferredWrite& deferred) {
    return deferred.store == store && deferred.write.path == wanted;
  });
}

MirrorWriteBatch::MirrorWriteBatch(MAPICacheStore* store) : store_(store), owns_(false) {
  if (!store_) return;
  std::lock_guard<std::mutex> guard(BatchesLock());
  if (FindBatch(store_) != Batches().end()) return;
  Batches().push_back(OpenBatch{store_, {}, {}});
  owns_ = true;
}

MirrorWriteBatch::~MirrorWriteBatch() { Flush(); }

void MirrorWriteBatch::DeferPastBatch(const WCHAR* path) {
  if (!store_ || !path || !*path) return;
  std::lock_guard<std::mutex> guard(BatchesLock());
  const auto batch = FindBatch(store_);
  if (batch != Batches().end()) batch->deferredPaths.emplace_back(path);
}

HRESULT MirrorWriteBatch::Flush() {
  if (!owns_) return S_OK;
  // Cleared first, so the destructor's call after an explicit Flush finds nothing to do.
  owns_ = false;
  std::vector<HeldWrite> writes;
  std::vector<std::u16string> deferredPaths;
  {
    std::lock_guard<std::mutex> guard(BatchesLock());
    const auto batch = FindBatch(store_);
    if (batch == Batches().end()) return S_OK;
    writes = std::move(batch->writes);
    deferredPaths = std::move(batch->deferredPaths);
    // With the batch off the list before a file is written, a write arriving from now on goes
    // straight to its file or into a newer batch.
    Batches().erase(batch);
  }
  HRESULT first = S_OK;
  for (HeldWrite& write : writes) {
    const bool defer = std::find(deferredPaths.begin(), deferredPaths.end(), write.path) != deferredPaths.end() &&
                       FileExists(write.path.c_str());
    if (defer) {
      std::lock_guard<std::mutex> guard(BatchesLock());
      // Older put-off content of the path goes first, whichever store left it, so the list holds
      // at most one entry per path.
      DropDeferred(write.path);
      Deferred().push_back(DeferredWrite{store_, std::move(write)});
      continue;
    }
    const HRESULT written = WriteHeld(write);
    if (FAILED(written) && SUCCEEDED(first)) first = written;
  }
  return first;
}

HRESULT FlushDeferredMirrorFiles(MAPICacheStore* store) {
  std::vector<HeldWrite> writes;
  {
    std::lock_guard<std::mutex> guard(BatchesLock());
    for (auto it = Deferred().begin(); it != Deferred().end();) {
      if (it->store != store) {
        ++it;
        continue;
      }
      writes.push_back(std::move(it->write));
      it = Deferred().erase(it);
    }
  }
  HRESULT first = S_OK;
  for (const HeldWrite& write : writes) {
    // WriteNow is enough, as the entries have left the list already; WriteHeld would also discard
    // newer content put off for the path meanwhile.
    const HRESULT written = WriteNow(write);
    if (FAILED(written) && SUCCEEDED(first)) first = written;
  }
  return first;
}

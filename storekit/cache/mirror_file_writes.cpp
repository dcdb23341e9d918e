#include "storekit/cache/mirror_file_writes.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "storekit/cache/file_replacement.h"
#include "platform/ole/storage_interfaces.h"

namespace {

struct HeldWrite {
  std::u16string path;
  std::u16string asideSuffix;
  std::vector<BYTE> bytes;
};

struct OpenBatch {
  MAPICacheStore* store;
  std::vector<HeldWrite> writes;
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

std::vector<OpenBatch>::iterator FindBatch(MAPICacheStore* store) {
  return std::find_if(Batches().begin(), Batches().end(), [store](const OpenBatch& batch) { return batch.store == store; });
}

HRESULT WriteHeld(const HeldWrite& write) {
  if (write.bytes.size() > 0xFFFFFFFFu) return STG_E_MEDIUMFULL;
  return ReplaceFileContent(write.path.c_str(), write.asideSuffix.c_str(), write.bytes.data(),
                            static_cast<DWORD>(write.bytes.size()));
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

MirrorWriteBatch::MirrorWriteBatch(MAPICacheStore* store) : store_(store), owns_(false) {
  if (!store_) return;
  std::lock_guard<std::mutex> guard(BatchesLock());
  if (FindBatch(store_) != Batches().end()) return;
  Batches().push_back(OpenBatch{store_, {}});
  owns_ = true;
}

MirrorWriteBatch::~MirrorWriteBatch() { Flush(); }

HRESULT MirrorWriteBatch::Flush() {
  if (!owns_) return S_OK;
  owns_ = false;
  std::vector<HeldWrite> writes;
  {
    std::lock_guard<std::mutex> guard(BatchesLock());
    const auto batch = FindBatch(store_);
    if (batch == Batches().end()) return S_OK;
    writes = std::move(batch->writes);
    Batches().erase(batch);
  }
  HRESULT first = S_OK;
  for (const HeldWrite& write : writes) {
    const HRESULT written = WriteHeld(write);
    if (FAILED(written) && SUCCEEDED(first)) first = written;
  }
  return first;
}

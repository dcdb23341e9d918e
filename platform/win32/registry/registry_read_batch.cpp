#include "platform/win32/registry/registry_read_batch.h"

#include <mutex>

#include "win32/registry/registry_store.h"

namespace vnp {

// The lock first: the scope's transaction is begun and ended under it.
struct RegistryReadBatch::Held {
  std::lock_guard<std::recursive_mutex> lock{RegistryStore::Instance().mutex()};
  RegistryStore::ReadScope reads{RegistryStore::Instance()};
};

RegistryReadBatch::RegistryReadBatch() : held_(std::make_unique<Held>()) {}

RegistryReadBatch::~RegistryReadBatch() = default;

}  // namespace vnp

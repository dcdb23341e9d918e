// This platform's own (no Windows call): the registry calls of a scope read one snapshot, in
// one read transaction begun at the first read, so that the database's locks are taken once
// rather than by every call (each call, and each stamp check of a kept reading, is otherwise
// a transaction of its own). The registry's lock is held for the scope: another thread's
// registry call waits until it ends, so a batch is for a burst of registry calls that waits
// for nothing else. A write inside ends the snapshot and the reads after it see the write;
// another process's commits show again once the batch ends. Batches nest.
#pragma once

#include <memory>

namespace vnp {

class RegistryReadBatch {
 public:
  RegistryReadBatch();
  ~RegistryReadBatch();
  RegistryReadBatch(const RegistryReadBatch&) = delete;
  RegistryReadBatch& operator=(const RegistryReadBatch&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace vnp

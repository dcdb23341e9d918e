// This platform's own (no Windows call): the registry's stamp, for callers that keep what
// they read from the registry. The stamp changes with every write transaction of this
// process, every commit of another process sharing the registry and every switch of
// database, so a reading taken after a stamp was read still answers as a fresh read while
// the present stamp equals it. Another process's commits count for durable keys only (its
// volatile keys would cost a look at their own database at every check): what a caller keeps
// is read from durable keys.
#pragma once

#include <cstdint>

namespace vnp {

struct RegistryStamp {
  uint64_t generation = 0;
  uint64_t writes = 0;
  int64_t dataVersion = 0;
  bool operator==(const RegistryStamp&) const = default;
};

// The present stamp; false when it cannot be read (nothing kept may be used then). Read it
// before the reading it stamps: a change between the two then shows at the next check.
bool ReadRegistryStamp(RegistryStamp* stamp);

}  // namespace vnp

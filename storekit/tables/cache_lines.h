// The processor's cache line, for the passes over rows that fetch what they touch next ahead.
#pragma once

#include <cstddef>

namespace table_memory {

inline constexpr std::size_t kCacheLineBytes = 64;

}  // namespace table_memory

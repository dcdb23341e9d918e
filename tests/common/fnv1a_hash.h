// The 64-bit FNV-1a hash of bytes: a fingerprint of a long output (a record, a reply body)
// that a test compares with the one the code before wrote.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vntest {

inline constexpr uint64_t kFnv1aOffsetBasis = 14695981039346656037ull;
inline constexpr uint64_t kFnv1aPrime = 1099511628211ull;

inline uint64_t Fnv1a64(const void* bytes, size_t length) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  uint64_t hash = kFnv1aOffsetBasis;
  for (size_t i = 0; i < length; ++i) hash = (hash ^ at[i]) * kFnv1aPrime;
  return hash;
}

}  // namespace vntest

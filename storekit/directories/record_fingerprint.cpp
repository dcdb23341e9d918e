// The fingerprint of an item record.
#include "storekit/directories/record_fingerprint.h"

#include <cstddef>
#include <cstring>

namespace {

// The mixing constants (odd 64-bit multipliers with well spread bits).
constexpr uint64_t kWordMultiplier = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kFinalMultiplier = 0xBF58476D1CE4E5B9ull;
constexpr unsigned kWordRotation = 31;
constexpr unsigned kFinalShift = 29;

uint64_t RotateLeft(uint64_t value, unsigned bits) { return (value << bits) | (value >> (64 - bits)); }

}  // namespace

uint64_t ItemRecordFingerprint(const BYTE* record, ULONG length) {
  // Four lanes of words side by side, each mixed on its own, so that a long record is not one
  // chain of dependent multiplications; then the lanes, the words left and the tail.
  constexpr size_t kWord = sizeof(uint64_t);
  constexpr size_t kLanes = 4;
  if (!record) length = 0;
  uint64_t lanes[kLanes] = {length * kWordMultiplier, length * kFinalMultiplier, ~uint64_t{length},
                            uint64_t{length} << kFinalShift};
  const auto mix = [](uint64_t hash, uint64_t word) {
    return RotateLeft(hash ^ (word * kWordMultiplier), kWordRotation) * kFinalMultiplier;
  };
  // Within a lane a word is xored in and the lane multiplied by an odd number, a one-to-one
  // step: a lane whose words differ in one place ends different, whatever follows.
  size_t at = 0;
  for (; at + kLanes * kWord <= length; at += kLanes * kWord) {
    for (size_t lane = 0; lane < kLanes; ++lane) {
      uint64_t word = 0;
      std::memcpy(&word, record + at + lane * kWord, kWord);
      lanes[lane] = (lanes[lane] ^ word) * kWordMultiplier;
    }
  }
  uint64_t hash = lanes[0];
  for (size_t lane = 1; lane < kLanes; ++lane) hash = mix(hash, lanes[lane]);
  for (; at + kWord <= length; at += kWord) {
    uint64_t word = 0;
    std::memcpy(&word, record + at, kWord);
    hash = mix(hash, word);
  }
  uint64_t tail = 0;
  if (length > at) std::memcpy(&tail, record + at, length - at);
  hash = mix(hash, tail);
  hash ^= hash >> kFinalShift;
  hash *= kWordMultiplier;
  hash ^= hash >> kFinalShift;
  // kNoRecordFingerprint stands for none taken: a record that gives it is given the next.
  return hash == kNoRecordFingerprint ? kNoRecordFingerprint + 1 : hash;
}

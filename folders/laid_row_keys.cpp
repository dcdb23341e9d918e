// The row keys laid once per object of a folder.
#include "folders/laid_row_keys.h"

#include <cstring>

namespace {

// The fingerprint's mixing constants (odd 64-bit multipliers with well spread bits).
constexpr uint64_t kWordMultiplier = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kFinalMultiplier = 0xBF58476D1CE4E5B9ull;
constexpr unsigned kWordRotation = 31;
constexpr unsigned kFinalShift = 29;
// Texts left behind by keys laid again are let go with every key once they outweigh the
// live ones and this many units: the keys are laid anew as rows read them.
constexpr size_t kLeastDroppedUnits = 1 << 16;

uint64_t RotateLeft(uint64_t value, unsigned bits) { return (value << bits) | (value >> (64 - bits)); }

}  // namespace

uint64_t LaidRowKeys::Fingerprint(const BYTE* record, ULONG length) {
  // Four lanes of words side by side, each mixed on its own, so that a long record is not one
  // chain of dependent multiplications; then the lanes, the words left and the tail.
  constexpr size_t kWord = sizeof(uint64_t);
  constexpr size_t kLanes = 4;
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
  std::memcpy(&tail, record + at, length - at);
  hash = mix(hash, tail);
  hash ^= hash >> kFinalShift;
  hash *= kWordMultiplier;
  return hash ^ (hash >> kFinalShift);
}

bool LaidRowKeys::Append(const std::u16string& text, uint32_t* at, uint16_t* units) {
  if (text.size() > kMostUnits || texts_.size() + text.size() >= kNoText) return false;
  *at = static_cast<uint32_t>(texts_.size());
  *units = static_cast<uint16_t>(text.size());
  texts_.insert(texts_.end(), text.begin(), text.end());
  liveUnits_ += text.size();
  return true;
}

bool LaidRowKeys::ClassIndex(const std::u16string& messageClass, uint16_t* index) {
  for (size_t i = 0; i < classes_.size(); ++i) {
    if (classes_[i] == messageClass) {
      *index = static_cast<uint16_t>(i);
      return true;
    }
  }
  if (classes_.size() >= kMostClasses) return false;
  classes_.push_back(messageClass);
  *index = static_cast<uint16_t>(classes_.size() - 1);
  return true;
}

void LaidRowKeys::Lay(ULONG objectNumber, const BYTE* record, ULONG length, const MessageRowKeys& keys) {
  if (!record) return;
  try {
    const size_t dropped = texts_.size() - liveUnits_;
    if (dropped > liveUnits_ && dropped > kLeastDroppedUnits) Clear();
    Laid laid{Fingerprint(record, length), length, kNoText, kNoText, 0, 0, 0, 0, keys.delivery, keys.size};
    if (keys.hasClass) {
      if (!ClassIndex(keys.messageClass, &laid.classIndex)) return;
      laid.flags |= kHasClass;
    }
    const size_t mark = texts_.size();
    const size_t liveMark = liveUnits_;
    const auto undo = [&] {
      texts_.resize(mark);
      liveUnits_ = liveMark;
    };
    if (keys.hasSubject) {
      if (!Append(keys.subject, &laid.subjectAt, &laid.subjectUnits)) return undo();
      laid.flags |= kHasSubject;
    }
    if (keys.hasNormalizedSubject) {
      laid.flags |= kHasNormalized;
      if (keys.normalizedIsSubject) laid.flags |= kNormalizedIsSubject;
      else if (!Append(keys.normalizedSubject, &laid.normalizedAt, &laid.normalizedUnits)) return undo();
    }
    bool made = false;
    Laid* slot = byNumber_.Insert(KeyOf(objectNumber), &made);
    if (!slot) return undo();
    // The texts of the key laid before are left behind.
    if (!made) liveUnits_ -= size_t{slot->subjectUnits} + slot->normalizedUnits;
    *slot = laid;
  } catch (const std::bad_alloc&) {
    // Without room the key is not laid: the row reads its record.
  }
}

bool LaidRowKeys::Find(ULONG objectNumber, const BYTE* record, ULONG length, MessageRowKeys* keys) const {
  const Laid* laid = byNumber_.Find(KeyOf(objectNumber));
  if (!laid || !record || laid->recordLength != length || laid->fingerprint != Fingerprint(record, length))
    return false;
  keys->Clear();
  if (laid->flags & kHasClass) {
    keys->messageClass = classes_[laid->classIndex];
    keys->hasClass = true;
  }
  if (laid->flags & kHasSubject) {
    keys->subject.assign(texts_.data() + laid->subjectAt, laid->subjectUnits);
    keys->hasSubject = true;
  }
  if (laid->flags & kNormalizedIsSubject) {
    keys->SetSubjectNormalized();
  } else if (laid->flags & kHasNormalized) {
    keys->SetNormalizedSubject(std::u16string(texts_.data() + laid->normalizedAt, laid->normalizedUnits));
  }
  keys->delivery = laid->delivery;
  keys->size = laid->size;
  return true;
}

void LaidRowKeys::Clear() {
  byNumber_.Clear();
  texts_.clear();
  texts_.shrink_to_fit();
  classes_.clear();
  liveUnits_ = 0;
}

// The row keys laid once per object of a folder.
#include "folders/laid_row_keys.h"


namespace {

// Texts left behind by keys laid again are let go with every key once they outweigh the
// live ones and this many units: the keys are laid anew as rows read them.
constexpr size_t kLeastDroppedUnits = 1 << 16;

}  // namespace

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

void LaidRowKeys::Lay(ULONG objectNumber, ULONG length, uint64_t fingerprint, const MessageRowKeys& keys) {
  if (fingerprint == kNoRecordFingerprint) return;
  try {
    const size_t dropped = texts_.size() - liveUnits_;
    if (dropped > liveUnits_ && dropped > kLeastDroppedUnits) Clear();
    Laid laid{fingerprint, length, kNoText, kNoText, 0, 0, 0, 0, keys.delivery, keys.size};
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

bool LaidRowKeys::Find(ULONG objectNumber, ULONG length, uint64_t fingerprint, MessageRowKeys* keys) const {
  const Laid* laid = byNumber_.Find(KeyOf(objectNumber));
  if (!laid || fingerprint == kNoRecordFingerprint || laid->recordLength != length || laid->fingerprint != fingerprint)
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

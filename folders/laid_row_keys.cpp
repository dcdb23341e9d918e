// The row keys laid once per object of a folder.
#include "folders/laid_row_keys.h"

#include <algorithm>
#include <new>

namespace {

// Keys left behind by keys laid again are let go with every key once they outweigh the live
// ones and this many bytes: the keys are laid anew as rows read them.
constexpr size_t kLeastRetiredBytes = 1 << 17;

}  // namespace

const KeptRowKeys* LaidRowKeys::Lay(ULONG objectNumber, ULONG length, uint64_t fingerprint,
                                    const MessageRowKeys& keys) {
  if (fingerprint == kNoRecordFingerprint || objectNumber == kUnlaidNumber) return nullptr;
  const size_t retired = placed_.RetiredBytes();
  if (retired > placed_.LiveBytes() && retired > kLeastRetiredBytes) Clear();
  bool made = false;
  SharedRowKeys::Handle* slot = DenseSlot(objectNumber);
  if (slot) {
    // A number keyed by hash before the index reached it is let go there: the index answers.
    // (The slots are this object's own, so their value may be changed through Find's answer.)
    if (auto* hashed = const_cast<SharedRowKeys::Handle*>(byNumber_.Find(KeyOf(objectNumber)));
        hashed && *hashed != SharedRowKeys::kNoHandle) {
      placed_.Retire(*hashed);
      *hashed = SharedRowKeys::kNoHandle;
      --laidNumbers_;
    }
  } else {
    slot = byNumber_.Insert(KeyOf(objectNumber), &made);
    if (!slot) return nullptr;
  }
  // The keys laid before stay whole for the rows holding them.
  const bool held = *slot != SharedRowKeys::kNoHandle;
  if (held) placed_.Retire(*slot);
  *slot = placed_.Place(keys, SharedRowKeys::Source{fingerprint, length});
  const bool holds = *slot != SharedRowKeys::kNoHandle;
  if (holds && !held) ++laidNumbers_;
  if (held && !holds) --laidNumbers_;
  return placed_.At(*slot);
}

void LaidRowKeys::Reserve(size_t count) { reserved_ = std::max(reserved_, count); }

size_t LaidRowKeys::DenseBound() const { return kDenseSpread * std::max(laidNumbers_, reserved_) + kDenseSlack; }

SharedRowKeys::Handle* LaidRowKeys::DenseSlot(ULONG objectNumber) {
  if (objectNumber < dense_.size()) return &dense_[objectNumber];
  const size_t bound = DenseBound();
  if (objectNumber >= bound) return nullptr;
  const size_t grown = std::min(bound, std::max(size_t{objectNumber} + 1, dense_.size() * 2));
  try {
    dense_.resize(grown, SharedRowKeys::kNoHandle);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &dense_[objectNumber];
}

const KeptRowKeys* LaidRowKeys::Found(ULONG objectNumber, ULONG length, uint64_t fingerprint) const {
  if (fingerprint == kNoRecordFingerprint || objectNumber == kUnlaidNumber) return nullptr;
  const SharedRowKeys::Handle* slot = objectNumber < dense_.size() && dense_[objectNumber] != SharedRowKeys::kNoHandle
                                           ? &dense_[objectNumber]
                                           : byNumber_.Find(KeyOf(objectNumber));
  const KeptRowKeys* laid = slot ? placed_.At(*slot) : nullptr;
  if (!laid) return nullptr;
  const SharedRowKeys::Source source = SharedRowKeys::SourceOf(laid);
  return source.length == length && source.fingerprint == fingerprint ? laid : nullptr;
}

KeptRowKeys::Ptr LaidRowKeys::Share(ULONG objectNumber, ULONG length, uint64_t fingerprint) const {
  return SharedRowKeys::Share(Found(objectNumber, length, fingerprint));
}

bool LaidRowKeys::Find(ULONG objectNumber, ULONG length, uint64_t fingerprint, MessageRowKeys* keys) const {
  const KeptRowKeys* laid = Found(objectNumber, length, fingerprint);
  if (!laid) return false;
  keys->Clear();
  if (const WCHAR* text = laid->MessageClassText()) {
    keys->messageClass = text;
    keys->hasClass = true;
  }
  if (const WCHAR* text = laid->SubjectText()) {
    keys->subject = text;
    keys->hasSubject = true;
  }
  const WCHAR* normalized = laid->NormalizedSubjectText();
  if (normalized && normalized == laid->SubjectText()) keys->SetSubjectNormalized();
  else if (normalized) keys->SetNormalizedSubject(normalized);
  keys->delivery = laid->Delivery();
  keys->size = laid->Size();
  return true;
}

void LaidRowKeys::Clear() {
  std::vector<SharedRowKeys::Handle>().swap(dense_);
  laidNumbers_ = 0;
  byNumber_.Clear();
  placed_.Clear();
}

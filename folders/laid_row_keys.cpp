// The row keys laid once per object of a folder.
#include "folders/laid_row_keys.h"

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
  SharedRowKeys::Handle* slot = byNumber_.Insert(KeyOf(objectNumber), &made);
  if (!slot) return nullptr;
  // The keys laid before stay whole for the rows holding them.
  if (!made) placed_.Retire(*slot);
  *slot = placed_.Place(keys, SharedRowKeys::Source{fingerprint, length});
  return placed_.At(*slot);
}

const KeptRowKeys* LaidRowKeys::Found(ULONG objectNumber, ULONG length, uint64_t fingerprint) const {
  if (fingerprint == kNoRecordFingerprint || objectNumber == kUnlaidNumber) return nullptr;
  const SharedRowKeys::Handle* slot = byNumber_.Find(KeyOf(objectNumber));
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
  byNumber_.Clear();
  placed_.Clear();
}

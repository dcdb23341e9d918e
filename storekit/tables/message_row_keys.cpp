// The keys a contents row keeps, in one block.
#include "storekit/tables/message_row_keys.h"

#include <cstring>
#include <new>

static_assert(alignof(KeptRowKeys) >= alignof(WCHAR), "the texts behind the header stay aligned for their units");

KeptRowKeys::Ptr KeptRowKeys::Make(const MessageRowKeys& keys) {
  const bool ownNormalized = keys.hasNormalizedSubject && !keys.normalizedIsSubject;
  // Each kept text with its terminating unit.
  const size_t units = (keys.hasClass ? keys.messageClass.size() + 1 : 0) +
                       (keys.hasSubject ? keys.subject.size() + 1 : 0) +
                       (ownNormalized ? keys.normalizedSubject.size() + 1 : 0);
  if (units >= kNone) return nullptr;
  void* block = ::operator new(sizeof(KeptRowKeys) + units * sizeof(WCHAR), std::nothrow);
  if (!block) return nullptr;
  Ptr kept(new (block) KeptRowKeys);
  kept->delivery_ = keys.delivery;
  kept->size_ = keys.size;
  auto* texts = reinterpret_cast<WCHAR*>(kept.get() + 1);
  uint32_t next = 0;
  const auto place = [&](const std::u16string& text) {
    const uint32_t at = next;
    std::memcpy(texts + at, text.data(), text.size() * sizeof(WCHAR));
    texts[at + text.size()] = 0;
    next += static_cast<uint32_t>(text.size() + 1);
    return at;
  };
  if (keys.hasClass) kept->classAt_ = place(keys.messageClass);
  if (keys.hasSubject) kept->subjectAt_ = place(keys.subject);
  if (ownNormalized) kept->normalizedAt_ = place(keys.normalizedSubject);
  else if (keys.hasNormalizedSubject) kept->normalizedAt_ = kept->subjectAt_;
  return kept;
}

void KeptRowKeys::Free(KeptRowKeys* keys) {
  if (!keys) return;
  keys->~KeptRowKeys();
  ::operator delete(keys);
}

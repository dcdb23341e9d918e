// Row keys placed once in chunks that their rows hold.
#include "storekit/tables/shared_row_keys.h"

#include <cstring>
#include <new>

// The chunk's header; its room follows, where every key starts on its head.
struct alignas(alignof(uint64_t)) SharedRowKeys::Chunk {
  std::atomic<size_t> holds;  // the store's and one per key handed to a row
  size_t used;                // bytes of room taken
  BYTE* Room() { return reinterpret_cast<BYTE*>(this) + sizeof(Chunk); }
  static constexpr size_t RoomBytes() { return kChunkBytes - sizeof(Chunk); }
};

namespace {

// Heads hold 64-bit values.
constexpr size_t kSharedKeyAlign = alignof(uint64_t);

constexpr size_t RoundToSharedKey(size_t bytes) { return (bytes + kSharedKeyAlign - 1) / kSharedKeyAlign * kSharedKeyAlign; }

}  // namespace

static_assert(alignof(KeptRowKeys) <= kSharedKeyAlign, "a key behind its head stays aligned");

SharedRowKeys::Head* SharedRowKeys::HeadOf(const KeptRowKeys* keys) {
  return reinterpret_cast<Head*>(reinterpret_cast<BYTE*>(const_cast<KeptRowKeys*>(keys)) - sizeof(Head));
}

SharedRowKeys::Source SharedRowKeys::SourceOf(const KeptRowKeys* keys) {
  const Head* head = HeadOf(keys);
  return Source{head->fingerprint, head->length};
}

KeptRowKeys::Ptr SharedRowKeys::Share(const KeptRowKeys* keys) {
  if (!keys) return nullptr;
  HeadOf(keys)->chunk->holds.fetch_add(1, std::memory_order_relaxed);
  return KeptRowKeys::Ptr(const_cast<KeptRowKeys*>(keys));
}

void SharedRowKeys::Release(const KeptRowKeys* keys) { ReleaseChunk(HeadOf(keys)->chunk); }

void SharedRowKeys::ReleaseChunk(Chunk* chunk) {
  if (chunk->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  chunk->~Chunk();
  ::operator delete(chunk);
}

bool SharedRowKeys::MakeRoom(size_t bytes) {
  if (current_ && current_->used + bytes <= Chunk::RoomBytes()) return true;
  void* memory = ::operator new(kChunkBytes, std::nothrow);
  if (!memory) return false;
  try {
    chunks_.push_back(static_cast<Chunk*>(memory));
  } catch (const std::bad_alloc&) {
    ::operator delete(memory);
    return false;
  }
  current_ = new (memory) Chunk{{1}, 0};
  currentClasses_.clear();
  return true;
}

BYTE* SharedRowKeys::Take(size_t bytes) {
  BYTE* at = current_->Room() + current_->used;
  current_->used += bytes;
  return at;
}

const WCHAR* SharedRowKeys::ClassInChunk(const std::u16string& messageClass) {
  for (const ChunkClass& known : currentClasses_)
    if (known.text == messageClass) return reinterpret_cast<const WCHAR*>(current_->Room() + known.at);
  const size_t bytes = RoundToSharedKey((messageClass.size() + 1) * sizeof(WCHAR));
  currentClasses_.push_back({messageClass, static_cast<int32_t>(current_->used)});
  auto* text = reinterpret_cast<WCHAR*>(Take(bytes));
  std::memcpy(text, messageClass.data(), messageClass.size() * sizeof(WCHAR));
  text[messageClass.size()] = 0;
  return text;
}

const KeptRowKeys* SharedRowKeys::Place(const MessageRowKeys& keys, const Source& source) {
  static_assert(alignof(Head) <= kSharedKeyAlign && sizeof(Head) % kSharedKeyAlign == 0, "keys follow their heads aligned");
  const bool ownNormalized = keys.hasNormalizedSubject && !keys.normalizedIsSubject;
  const size_t units = (keys.hasSubject ? keys.subject.size() + 1 : 0) +
                       (ownNormalized ? keys.normalizedSubject.size() + 1 : 0);
  const size_t bytes = RoundToSharedKey(sizeof(Head) + sizeof(KeptRowKeys) + units * sizeof(WCHAR));
  const size_t classBytes = keys.hasClass ? RoundToSharedKey((keys.messageClass.size() + 1) * sizeof(WCHAR)) : 0;
  if (bytes + classBytes > kLargestKeyBytes) return nullptr;
  try {
    // The class text and the key share a chunk: the key names its class by an offset.
    if (!MakeRoom(bytes + classBytes)) return nullptr;
    const WCHAR* classText = keys.hasClass ? ClassInChunk(keys.messageClass) : nullptr;
    BYTE* at = Take(bytes);
    new (at) Head{current_, source.fingerprint, source.length, static_cast<uint32_t>(bytes)};
    auto* kept = new (at + sizeof(Head)) KeptRowKeys;
    kept->placement_ = KeptRowKeys::Placement::kShared;
    kept->delivery_ = keys.delivery;
    kept->size_ = keys.size;
    auto* texts = reinterpret_cast<WCHAR*>(kept + 1);
    int32_t next = 0;
    const auto place = [&](const std::u16string& text) {
      const int32_t placedAt = next;
      std::memcpy(texts + placedAt, text.data(), text.size() * sizeof(WCHAR));
      texts[placedAt + text.size()] = 0;
      next += static_cast<int32_t>(text.size() + 1);
      return placedAt;
    };
    if (classText) kept->classAt_ = static_cast<int32_t>(classText - texts);
    if (keys.hasSubject) kept->subjectAt_ = place(keys.subject);
    if (ownNormalized) kept->normalizedAt_ = place(keys.normalizedSubject);
    else if (keys.hasNormalizedSubject) kept->normalizedAt_ = kept->subjectAt_;
    liveBytes_ += bytes;
    return kept;
  } catch (const std::bad_alloc&) {
    // A class that could not be noted: the key is not placed.
    return nullptr;
  }
}

void SharedRowKeys::Retire(const KeptRowKeys* keys) {
  const size_t bytes = HeadOf(keys)->bytes;
  liveBytes_ -= bytes;
  retiredBytes_ += bytes;
}

void SharedRowKeys::Clear() {
  for (Chunk* chunk : chunks_) ReleaseChunk(chunk);
  chunks_.clear();
  chunks_.shrink_to_fit();
  currentClasses_.clear();
  current_ = nullptr;
  liveBytes_ = retiredBytes_ = 0;
}

// Row keys placed once in chunks that their rows hold.
#include "storekit/tables/shared_row_keys.h"

#include <cstring>
#include <new>

// The chunk's header; its room follows, where every key starts on its head.
struct SharedRowKeys::Chunk {
  std::atomic<size_t> holds;  // the store's and one per key handed to a row
  size_t used;                // bytes of room taken
  BYTE* Room() { return reinterpret_cast<BYTE*>(this) + sizeof(Chunk); }
  static constexpr size_t RoomBytes() { return kChunkBytes - sizeof(Chunk); }
};

namespace {

// Heads, keys and class texts are placed on this alignment.
constexpr size_t kSharedKeyAlign = 4;

constexpr size_t RoundToSharedKey(size_t bytes) { return (bytes + kSharedKeyAlign - 1) / kSharedKeyAlign * kSharedKeyAlign; }

}  // namespace

static_assert(alignof(KeptRowKeys) <= kSharedKeyAlign, "a key behind its head stays aligned");

SharedRowKeys::Head* SharedRowKeys::HeadOf(const KeptRowKeys* keys) {
  return reinterpret_cast<Head*>(reinterpret_cast<BYTE*>(const_cast<KeptRowKeys*>(keys)) - sizeof(Head));
}

SharedRowKeys::Chunk* SharedRowKeys::ChunkOf(const KeptRowKeys* keys) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(keys) & ~(uintptr_t{kChunkBytes} - 1));
}

size_t SharedRowKeys::BytesOf(const KeptRowKeys* keys) {
  size_t units = 0;
  const WCHAR* subject = keys->SubjectText();
  const WCHAR* normalized = keys->NormalizedSubjectText();
  if (subject) units += std::char_traits<WCHAR>::length(subject) + 1;
  if (normalized && normalized != subject) units += std::char_traits<WCHAR>::length(normalized) + 1;
  return RoundToSharedKey(sizeof(Head) + sizeof(KeptRowKeys) + units * sizeof(WCHAR));
}

SharedRowKeys::Source SharedRowKeys::SourceOf(const KeptRowKeys* keys) {
  const Head* head = HeadOf(keys);
  return Source{(uint64_t{head->fingerprintHigh} << 32) | head->fingerprintLow, head->length};
}

KeptRowKeys::Ptr SharedRowKeys::Share(const KeptRowKeys* keys) {
  if (!keys) return nullptr;
  ChunkOf(keys)->holds.fetch_add(1, std::memory_order_relaxed);
  return KeptRowKeys::Ptr(const_cast<KeptRowKeys*>(keys));
}

void SharedRowKeys::Release(const KeptRowKeys* keys) { ReleaseChunk(ChunkOf(keys)); }

void SharedRowKeys::ReleaseChunk(Chunk* chunk) {
  if (chunk->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  chunk->~Chunk();
  ::operator delete(chunk, std::align_val_t{kChunkBytes});
}

bool SharedRowKeys::MakeRoom(size_t bytes) {
  if (current_ && current_->used + bytes <= Chunk::RoomBytes()) return true;
  if (chunks_.size() >= kMostChunks) return false;
  void* memory = ::operator new(kChunkBytes, std::align_val_t{kChunkBytes}, std::nothrow);
  if (!memory) return false;
  try {
    chunks_.push_back(static_cast<Chunk*>(memory));
  } catch (const std::bad_alloc&) {
    ::operator delete(memory, std::align_val_t{kChunkBytes});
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
  // Every key laid asks: the rows of a folder share a few classes, mostly in runs, so the one
  // found last is tried first, and the units are compared as bytes (equality needs no order).
  const auto same = [&messageClass](const ChunkClass& known) {
    return known.text.size() == messageClass.size() &&
           std::memcmp(known.text.data(), messageClass.data(), messageClass.size() * sizeof(WCHAR)) == 0;
  };
  if (lastClass_ < currentClasses_.size() && same(currentClasses_[lastClass_]))
    return reinterpret_cast<const WCHAR*>(current_->Room() + currentClasses_[lastClass_].at);
  for (size_t i = 0; i < currentClasses_.size(); ++i) {
    if (!same(currentClasses_[i])) continue;
    lastClass_ = i;
    return reinterpret_cast<const WCHAR*>(current_->Room() + currentClasses_[i].at);
  }
  lastClass_ = currentClasses_.size();
  const size_t bytes = RoundToSharedKey((messageClass.size() + 1) * sizeof(WCHAR));
  currentClasses_.push_back({messageClass, static_cast<int32_t>(current_->used)});
  auto* text = reinterpret_cast<WCHAR*>(Take(bytes));
  std::memcpy(text, messageClass.data(), messageClass.size() * sizeof(WCHAR));
  text[messageClass.size()] = 0;
  return text;
}

SharedRowKeys::Handle SharedRowKeys::Place(const MessageRowKeys& keys, const Source& source) {
  static_assert(alignof(Head) <= kSharedKeyAlign && sizeof(Head) % kSharedKeyAlign == 0,
                "keys follow their heads aligned");
  const bool ownNormalized = keys.hasNormalizedSubject && !keys.normalizedIsSubject;
  const size_t units = (keys.hasSubject ? keys.subject.size() + 1 : 0) +
                       (ownNormalized ? keys.normalizedSubject.size() + 1 : 0);
  const size_t bytes = RoundToSharedKey(sizeof(Head) + sizeof(KeptRowKeys) + units * sizeof(WCHAR));
  const size_t classBytes = keys.hasClass ? RoundToSharedKey((keys.messageClass.size() + 1) * sizeof(WCHAR)) : 0;
  if (bytes + classBytes > kLargestKeyBytes) return kNoHandle;
  try {
    // The class text and the key share a chunk: the key names its class by an offset.
    if (!MakeRoom(bytes + classBytes)) return kNoHandle;
    const WCHAR* classText = keys.hasClass ? ClassInChunk(keys.messageClass) : nullptr;
    const size_t place = current_->used;
    BYTE* at = Take(bytes);
    new (at) Head{static_cast<uint32_t>(source.fingerprint), static_cast<uint32_t>(source.fingerprint >> 32),
                  source.length};
    auto* kept = new (at + sizeof(Head)) KeptRowKeys;
    kept->placement_ = KeptRowKeys::Placement::kShared;
    kept->delivery_ = keys.delivery;
    kept->size_ = keys.size;
    // The class text lies before the key, in the same chunk.
    if (classText) kept->classAt_ = static_cast<int32_t>(classText - reinterpret_cast<const WCHAR*>(kept + 1));
    kept->PlaceTexts(keys, false);
    liveBytes_ += bytes;
    return static_cast<Handle>((chunks_.size() << kPlaceBits) | (place / kSharedKeyAlign));
  } catch (const std::bad_alloc&) {
    // A class that could not be noted: the key is not placed.
    return kNoHandle;
  }
}

const KeptRowKeys* SharedRowKeys::At(Handle handle) const {
  if (handle == kNoHandle) return nullptr;
  const size_t chunk = (handle >> kPlaceBits) - 1;
  const size_t place = (handle & ((Handle{1} << kPlaceBits) - 1)) * kSharedKeyAlign;
  if (chunk >= chunks_.size()) return nullptr;
  return reinterpret_cast<const KeptRowKeys*>(chunks_[chunk]->Room() + place + sizeof(Head));
}

void SharedRowKeys::Retire(Handle handle) {
  const KeptRowKeys* keys = At(handle);
  if (!keys) return;
  const size_t bytes = BytesOf(keys);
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

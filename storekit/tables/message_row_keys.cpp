// The keys a contents row keeps, in one block.
#include "storekit/tables/message_row_keys.h"

#include <cstring>
#include <new>

#include "storekit/tables/shared_row_keys.h"

// Packs a row's class, subject and normalized subject behind one KeptRowKeys header, so the keys
// take a single block. Make sizes the block, takes it from the arena or else the heap, and records
// the placement that Free later reads. The arena hands out room without a lock and gives memory
// back only in its destructor, so keys placed in it must not be used after that.
static_assert(alignof(KeptRowKeys) >= alignof(WCHAR), "the texts behind the header stay aligned for their units");

KeptRowKeysArena::~KeptRowKeysArena() {
  for (Block* block = current_.load(std::memory_order_acquire); block;) {
    Block* next = block->next;
    block->~Block();
    ::operator delete(block);
    block = next;
  }
}

size_t KeptRowKeysArena::BlockHeaderBytes() {
  constexpr size_t align = alignof(KeptRowKeys);
  return (sizeof(Block) + align - 1) / align * align;
}

void* KeptRowKeysArena::Take(size_t bytes) {
  constexpr size_t align = alignof(KeptRowKeys);
  bytes = (bytes + align - 1) / align * align;
  // Keys this large are rare: a block of their own would waste what the next ones leave.
  constexpr size_t kLargestShared = kBlockBytes / 8;
  if (bytes > kLargestShared) return nullptr;
  const size_t room = kBlockBytes - BlockHeaderBytes();
  for (;;) {
    Block* block = current_.load(std::memory_order_acquire);
    if (block) {
      // The add reserves a range no other thread gets. One that overshoots also closes the block:
      // with room 1000 and used 960, asking for 64 leaves used at 1024, so even a smaller later
      // request moves on to a new block.
      const size_t at = block->used.fetch_add(bytes, std::memory_order_relaxed);
      if (at + bytes <= room) return reinterpret_cast<BYTE*>(block) + BlockHeaderBytes() + at;
    }
    void* memory = ::operator new(kBlockBytes, std::nothrow);
    if (!memory) return nullptr;
    Block* fresh = new (memory) Block{block, {bytes}};
    // The new block already counts this caller's bytes, so once it is published the caller owns
    // the room at its start.
    if (current_.compare_exchange_strong(block, fresh, std::memory_order_acq_rel)) {
      return reinterpret_cast<BYTE*>(fresh) + BlockHeaderBytes();
    }
    // Another thread put a block in meanwhile: take room in that one.
    fresh->~Block();
    ::operator delete(memory);
  }
}

KeptRowKeys::Ptr KeptRowKeys::Make(const MessageRowKeys& keys, KeptRowKeysArena* arena) {
  const bool ownNormalized = keys.hasNormalizedSubject && !keys.normalizedIsSubject;
  // Each kept text with its terminating unit.
  const size_t units = (keys.hasClass ? keys.messageClass.size() + 1 : 0) +
                       (keys.hasSubject ? keys.subject.size() + 1 : 0) +
                       (ownNormalized ? keys.normalizedSubject.size() + 1 : 0);
  // Text positions are kept as int32_t, so the total number of units must fit one.
  if (units >= static_cast<size_t>(INT32_MAX)) return nullptr;
  const size_t bytes = sizeof(KeptRowKeys) + units * sizeof(WCHAR);
  void* block = arena ? arena->Take(bytes) : nullptr;
  const bool inArena = block != nullptr;
  if (!block) block = ::operator new(bytes, std::nothrow);
  if (!block) return nullptr;
  Ptr kept(new (block) KeptRowKeys);
  kept->placement_ = inArena ? Placement::kArena : Placement::kHeap;
  kept->delivery_ = keys.delivery;
  kept->size_ = keys.size;
  kept->PlaceTexts(keys, true);
  return kept;
}

// Positions count units from the end of the header. "IPM.Note", "Re: Hi" and "Hi" land at 0, 9 and
// 16; a normalized subject equal to the subject shares its position and takes no room.
void KeptRowKeys::PlaceTexts(const MessageRowKeys& keys, bool placeClass) {
  auto* texts = reinterpret_cast<WCHAR*>(this + 1);
  int32_t next = 0;
  const auto place = [&](const std::u16string& text) {
    const int32_t at = next;
    std::memcpy(texts + at, text.data(), text.size() * sizeof(WCHAR));
    texts[at + text.size()] = 0;
    next += static_cast<int32_t>(text.size() + 1);
    return at;
  };
  if (placeClass && keys.hasClass) classAt_ = place(keys.messageClass);
  if (keys.hasSubject) subjectAt_ = place(keys.subject);
  if (keys.hasNormalizedSubject && !keys.normalizedIsSubject) normalizedAt_ = place(keys.normalizedSubject);
  else if (keys.hasNormalizedSubject) normalizedAt_ = subjectAt_;
}

void KeptRowKeys::Free(KeptRowKeys* keys) {
  if (!keys) return;
  switch (keys->placement_) {
    case Placement::kHeap:
      keys->~KeptRowKeys();
      ::operator delete(keys);
      return;
    case Placement::kArena:
      // The bytes stay in the arena's block and are not handed out again.
      keys->~KeptRowKeys();
      return;
    case Placement::kShared:
      // Held by others too: only this hold goes.
      SharedRowKeys::Release(keys);
      return;
  }
}

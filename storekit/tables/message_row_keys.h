// The values a contents table sorts and restricts a message row by, as the row's message
// answers them: read into MessageRowKeys, then kept per row as KeptRowKeys, so that a sort
// of a large folder reads each row once and makes no message for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/mapi.h"

struct MessageRowKeys {
  std::u16string messageClass;
  std::u16string subject;
  std::u16string normalizedSubject;  // empty while it is the subject itself
  bool hasClass = false;
  bool hasSubject = false;
  bool hasNormalizedSubject = false;
  bool normalizedIsSubject = false;
  FILETIME delivery{};
  LONG size = -1;

  // Back to a set of no keys, the texts' buffers kept for the next row's.
  void Clear() {
    messageClass.clear();
    subject.clear();
    normalizedSubject.clear();
    hasClass = hasSubject = hasNormalizedSubject = normalizedIsSubject = false;
    delivery = FILETIME{};
    size = -1;
  }

  // Keeps the normalized subject (none when empty); most subjects have no prefix, and their
  // normalized subject is not kept a second time.
  void SetNormalizedSubject(std::u16string text) {
    hasNormalizedSubject = !text.empty();
    normalizedIsSubject = hasNormalizedSubject && hasSubject && text == subject;
    normalizedSubject = normalizedIsSubject ? std::u16string() : std::move(text);
  }
  // The subject has no prefix: it is its own normalized subject (none when it is empty).
  void SetSubjectNormalized() {
    hasNormalizedSubject = hasSubject && !subject.empty();
    normalizedIsSubject = hasNormalizedSubject;
    normalizedSubject.clear();
  }
  // The normalized subject; null when there is none.
  const WCHAR* NormalizedSubjectText() const {
    if (!hasNormalizedSubject) return nullptr;
    return normalizedIsSubject ? subject.c_str() : normalizedSubject.c_str();
  }
};

class KeptRowKeys;

// Room for the kept keys of many rows that go together (a slab of rows): a sort of a large
// folder keys every row at once, and a heap block per row cost more than reading the keys
// (the heap searching its free lists for each, and freeing each again at the close). Keys are
// placed one behind the other in large blocks and let go all together with the arena;
// placing is safe from several threads at once.
class KeptRowKeysArena {
 public:
  KeptRowKeysArena() = default;
  ~KeptRowKeysArena();
  KeptRowKeysArena(const KeptRowKeysArena&) = delete;
  KeptRowKeysArena& operator=(const KeptRowKeysArena&) = delete;

  // Room for `bytes` bytes aligned for a KeptRowKeys, kept until the arena goes; null when
  // memory runs out or the keys are too large to share a block (the heap takes them then).
  void* Take(size_t bytes);

 private:
  struct Block {
    Block* next;
    std::atomic<size_t> used;
  };
  static constexpr size_t kBlockBytes = 32 * 1024;
  static size_t BlockHeaderBytes();

  std::atomic<Block*> current_{nullptr};
};

// The keys as a row keeps them: one block with the delivery time and size and the texts end
// to end behind them (class, subject, and the normalized subject only when it differs). A
// row's own block lives in its slab's arena or on the heap; keys its folder laid are shared
// (SharedRowKeys), their class text placed once for many keys, and the row holds them.
class KeptRowKeys {
 public:
  struct Deleter {
    void operator()(KeptRowKeys* keys) const { KeptRowKeys::Free(keys); }
  };
  using Ptr = std::unique_ptr<KeptRowKeys, Deleter>;

  // A block holding what `keys` holds, in the arena when one is given and has room, else on
  // the heap; null when memory runs out or a text is too long to place.
  static Ptr Make(const MessageRowKeys& keys, KeptRowKeysArena* arena = nullptr);

  // Null for a text the row has none of.
  const WCHAR* MessageClassText() const { return TextAt(classAt_); }
  const WCHAR* SubjectText() const { return TextAt(subjectAt_); }
  const WCHAR* NormalizedSubjectText() const { return TextAt(normalizedAt_); }
  FILETIME Delivery() const { return delivery_; }
  LONG Size() const { return size_; }

 private:
  friend class SharedRowKeys;
  // A text's place in units from the first unit behind the header (a shared key's class text
  // lies before it); kNone for a text not kept.
  static constexpr int32_t kNone = INT32_MIN;
  // Where the block lies, which tells how it is let go.
  enum class Placement : uint8_t {
    kHeap,    // freed on its own
    kArena,   // freed with its arena
    kShared,  // a hold on its chunk of a SharedRowKeys
  };

  KeptRowKeys() = default;
  static void Free(KeptRowKeys* keys);
  // Places the texts of `keys` (the class too when placeClass) end to end behind the header,
  // which has room for them.
  void PlaceTexts(const MessageRowKeys& keys, bool placeClass);
  const WCHAR* TextAt(int32_t at) const {
    return at == kNone ? nullptr : reinterpret_cast<const WCHAR*>(this + 1) + at;
  }

  FILETIME delivery_{};
  LONG size_ = -1;
  int32_t classAt_ = kNone;
  int32_t subjectAt_ = kNone;
  int32_t normalizedAt_ = kNone;
  Placement placement_ = Placement::kHeap;
};

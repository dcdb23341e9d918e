// SharedRowKeys: kept row keys placed once by their folder and referred to by every row that
// sorts by them, so that a large folder's rows keep no copy of their own. The keys lie in
// chunks that each key's holders keep alive: the store holds every chunk it placed keys in
// until it is cleared, and a row handed a key (Share) holds that key's chunk until it lets
// go of it. A row may so outlive its table, and keys placed again or cleared stay whole for
// the rows still holding them. A placed key never changes: keys placed again are new ones.
//
// Each key carries what it was read from (the record's length and fingerprint), which the
// store's owner compares before handing it out. The keys' class texts are placed once per
// chunk: a folder's messages share a few classes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "storekit/tables/message_row_keys.h"

class SharedRowKeys {
 public:
  // What a placed key was read from.
  struct Source {
    uint64_t fingerprint = 0;
    ULONG length = 0;
  };
  // A placed key named in 32 bits (its chunk and place), for an owner that keeps many;
  // kNoHandle names none.
  using Handle = uint32_t;
  static constexpr Handle kNoHandle = 0;

  SharedRowKeys() = default;
  ~SharedRowKeys() { Clear(); }
  SharedRowKeys(const SharedRowKeys&) = delete;
  SharedRowKeys& operator=(const SharedRowKeys&) = delete;

  // The keys placed with what they were read from; kNoHandle when they cannot be placed (out
  // of memory, texts too long for a chunk).
  Handle Place(const MessageRowKeys& keys, const Source& source);
  // The key a handle of this store names; valid until the store is cleared.
  const KeptRowKeys* At(Handle handle) const;
  // Marks a placed key as no longer handed out by the owner: its bytes count as left behind.
  void Retire(Handle handle);
  // Lets go of every chunk; rows holding keys keep theirs.
  void Clear();
  // Bytes of placed keys still handed out, and those left behind by Retire.
  size_t LiveBytes() const { return liveBytes_; }
  size_t RetiredBytes() const { return retiredBytes_; }

  // What a placed key was read from.
  static Source SourceOf(const KeptRowKeys* keys);
  // A hold on a placed key for a row: its chunk lives until the pointer goes.
  static KeptRowKeys::Ptr Share(const KeptRowKeys* keys);

 private:
  friend class KeptRowKeys;
  struct Chunk;
  // Placed before each key: what it was read from (the fingerprint in two halves, so that a
  // key needs no more than the 4-byte alignment of its texts).
  struct Head {
    uint32_t fingerprintLow;
    uint32_t fingerprintHigh;
    ULONG length;
  };
  struct ChunkClass {
    std::u16string text;
    int32_t at;  // of the text's first byte in the chunk's room
  };
  // Chunks are aligned to their size: a key finds its chunk from its own address.
  static constexpr size_t kChunkBytes = 64 * 1024;
  // Keys larger than this are not placed: a chunk of their own would waste what is left.
  static constexpr size_t kLargestKeyBytes = kChunkBytes / 8;
  // A handle: 1 + the chunk's index above kPlaceBits, the head's place in 4-byte units below.
  static constexpr unsigned kPlaceBits = 14;
  static constexpr size_t kMostChunks = (size_t{1} << (32 - kPlaceBits)) - 1;

  static Head* HeadOf(const KeptRowKeys* keys);
  static Chunk* ChunkOf(const KeptRowKeys* keys);
  // The bytes a placed key takes with its head.
  static size_t BytesOf(const KeptRowKeys* keys);
  // Lets go of one hold on the key's chunk (KeptRowKeys::Free for a shared key).
  static void Release(const KeptRowKeys* keys);
  static void ReleaseChunk(Chunk* chunk);
  // A current chunk with `bytes` free (a multiple of the head's alignment); false when
  // memory runs out.
  bool MakeRoom(size_t bytes);
  // Room for `bytes` taken from the current chunk, which has it.
  BYTE* Take(size_t bytes);
  // Where the class text lies in the current chunk, placed there when new; the chunk has room
  // for it.
  const WCHAR* ClassInChunk(const std::u16string& messageClass);

  Chunk* current_ = nullptr;
  std::vector<Chunk*> chunks_;  // every chunk the store holds, the current one last
  std::vector<ChunkClass> currentClasses_;
  size_t lastClass_ = 0;  // of currentClasses_, the one found last (checked against its size)
  size_t liveBytes_ = 0;
  size_t retiredBytes_ = 0;
};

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

  SharedRowKeys() = default;
  ~SharedRowKeys() { Clear(); }
  SharedRowKeys(const SharedRowKeys&) = delete;
  SharedRowKeys& operator=(const SharedRowKeys&) = delete;

  // The keys placed with what they were read from; null when they cannot be placed (out of
  // memory, texts too long for a chunk).
  const KeptRowKeys* Place(const MessageRowKeys& keys, const Source& source);
  // Marks a placed key as no longer handed out by the owner: its bytes count as left behind.
  void Retire(const KeptRowKeys* keys);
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
  // Placed before each key: its chunk, what it was read from and its bytes with the head.
  struct Head {
    Chunk* chunk;
    uint64_t fingerprint;
    ULONG length;
    uint32_t bytes;
  };
  struct ChunkClass {
    std::u16string text;
    int32_t at;  // of the text's first unit, from the chunk's first text unit
  };
  static constexpr size_t kChunkBytes = 64 * 1024;
  // Keys larger than this are not placed: a chunk of their own would waste what is left.
  static constexpr size_t kLargestKeyBytes = kChunkBytes / 8;

  static Head* HeadOf(const KeptRowKeys* keys);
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
  size_t liveBytes_ = 0;
  size_t retiredBytes_ = 0;
};

// LaidRowKeys: the row keys of a folder's messages (class, subject, normalized subject,
// delivery time, size) laid down once per object, when a sync writes the object's record or
// when a row first reads them, and kept by the folder (SharedRowKeys). A contents table reads
// its folder's message directory anew each time it is made, so keys kept with the entries or
// the rows die with each table; these outlive them, and the first sort of a new table reads
// them instead of walking every record again. A row is handed the laid keys themselves (a
// hold on them), not a copy: one set of keys per object, however many rows sort by it.
//
// Each laid key carries the length and the fingerprint of every byte of the record it was
// read from (ItemRecordFingerprint, which the entry keeps and every setter of its record lets
// go): a row whose record has changed since (a later sync, an edit, another writer of the
// directory) finds no key and is read from its record again, never sorted by a stale key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "folders/load/keyed_slots.h"
#include "platform/mapi.h"
#include "storekit/directories/record_fingerprint.h"
#include "storekit/tables/message_row_keys.h"
#include "storekit/tables/shared_row_keys.h"

class LaidRowKeys {
 public:
  // Keeps the keys read from the object's record of `length` bytes with that fingerprint, in
  // place of any laid before (rows holding those keep them); keys that cannot be placed (out
  // of memory, a text too long) are not kept. The keys laid, or null.
  const KeptRowKeys* Lay(ULONG objectNumber, ULONG length, uint64_t fingerprint, const MessageRowKeys& keys);
  // A hold on the keys laid for the object when they were read from a record of this length
  // and fingerprint; null when none were laid or the record differs.
  KeptRowKeys::Ptr Share(ULONG objectNumber, ULONG length, uint64_t fingerprint) const;
  // As Share, the keys copied into *keys; false (keys untouched) when there are none.
  bool Find(ULONG objectNumber, ULONG length, uint64_t fingerprint, MessageRowKeys* keys) const;
  // Every key gone: what they were read with (the folder's class) changed.
  void Clear();
  // Room for `count` objects' keys (a sync knows its reply's count): their numbers, when they
  // run from near 0, are indexed as they stand.
  void Reserve(size_t count);

 private:
  // Keyed by the object's number + 1, since a key is never 0 (the last number is never laid):
  // a slot of two 32-bit values, for a folder of many objects.
  static constexpr ULONG kUnlaidNumber = UINT32_MAX;
  static uint32_t KeyOf(ULONG objectNumber) { return objectNumber + 1; }
  const KeptRowKeys* Found(ULONG objectNumber, ULONG length, uint64_t fingerprint) const;
  // The handle of the number among those indexed as they stand, the index grown to it when
  // the number lies within kDenseSpread times the keys laid or reserved; null for a number
  // beyond (or when memory runs out): it is keyed by hash then.
  SharedRowKeys::Handle* DenseSlot(ULONG objectNumber);
  size_t DenseBound() const;

  // A folder's objects are numbered in sequence from near 0, and a large folder's rows read
  // their keys in about that order: a handle per number read in that order meets its
  // neighbours in the same cache line, where hashed slots were a miss per row. Numbers
  // spread wider than this many per key (and a few) are keyed by hash.
  static constexpr size_t kDenseSpread = 4;
  static constexpr size_t kDenseSlack = 1024;
  std::vector<SharedRowKeys::Handle> dense_;  // by number; kNoHandle for none
  size_t laidNumbers_ = 0;  // numbers given keys since the last Clear
  size_t reserved_ = 0;
  KeyedSlots<SharedRowKeys::Handle, uint32_t> byNumber_;
  SharedRowKeys placed_;
};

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
  // Room for `count` objects' keys without growing (a sync knows its reply's count).
  void Reserve(size_t count) { byNumber_.Reserve(count); }

 private:
  // Keyed by the object's number + 1, since a key is never 0 (the last number is never laid):
  // a slot of two 32-bit values, for a folder of many objects.
  static constexpr ULONG kUnlaidNumber = UINT32_MAX;
  static uint32_t KeyOf(ULONG objectNumber) { return objectNumber + 1; }
  const KeptRowKeys* Found(ULONG objectNumber, ULONG length, uint64_t fingerprint) const;

  KeyedSlots<SharedRowKeys::Handle, uint32_t> byNumber_;
  SharedRowKeys placed_;
};

// LaidRowKeys: the row keys of a folder's messages (class, subject, normalized subject,
// delivery time, size) laid down once per object, when a sync writes the object's record or
// when a row first reads them, and kept by the folder in one dense array beside the texts.
// A contents table reads its folder's message directory anew each time it is made, so keys
// kept with the entries or the rows die with each table; these outlive them, and the first
// sort of a new table reads them instead of walking every record again.
//
// Each laid key carries the length and the fingerprint of every byte of the record it was
// read from (ItemRecordFingerprint, which the entry keeps and every setter of its record lets
// go): a row whose record has changed since (a later sync, an edit, another writer of the
// directory) finds no key and is read from its record again, never sorted by a stale key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "folders/load/keyed_slots.h"
#include "platform/mapi.h"
#include "storekit/directories/record_fingerprint.h"
#include "storekit/tables/message_row_keys.h"

class LaidRowKeys {
 public:
  // Keeps the keys read from the object's record of `length` bytes with that fingerprint, in
  // place of any laid before; keys that cannot be placed (out of memory, a text too long) are
  // not kept.
  void Lay(ULONG objectNumber, ULONG length, uint64_t fingerprint, const MessageRowKeys& keys);
  // The keys laid for the object into *keys when they were read from a record of this length
  // and fingerprint; false (keys untouched) when none were laid or the record differs.
  bool Find(ULONG objectNumber, ULONG length, uint64_t fingerprint, MessageRowKeys* keys) const;
  // Every key gone: what they were read with (the folder's class) changed.
  void Clear();
  // Room for `count` objects' keys without growing (a sync knows its reply's count).
  void Reserve(size_t count) { byNumber_.Reserve(count); }

 private:
  // Where a laid text starts among texts_ and how many units it has; kNoText: none.
  static constexpr uint32_t kNoText = UINT32_MAX;
  static constexpr uint16_t kMostUnits = UINT16_MAX;
  // Flags of a laid key.
  static constexpr uint8_t kHasClass = 0x1;
  static constexpr uint8_t kHasSubject = 0x2;
  static constexpr uint8_t kHasNormalized = 0x4;
  static constexpr uint8_t kNormalizedIsSubject = 0x8;
  // A folder's messages share a few classes: each is laid once and named by its index.
  static constexpr uint16_t kMostClasses = 64;

  struct Laid {
    uint64_t fingerprint;
    ULONG recordLength;
    uint32_t subjectAt;
    uint32_t normalizedAt;
    uint16_t subjectUnits;
    uint16_t normalizedUnits;
    uint16_t classIndex;
    uint8_t flags;
    FILETIME delivery;
    LONG size;
  };
  // Keyed by the object's number + 1, since a key is never 0.
  static uint64_t KeyOf(ULONG objectNumber) { return uint64_t{objectNumber} + 1; }
  // The text's place among texts_ after appending it; false when it cannot be placed.
  bool Append(const std::u16string& text, uint32_t* at, uint16_t* units);
  // The class's index among classes_, added when new; false when there is no room.
  bool ClassIndex(const std::u16string& messageClass, uint16_t* index);

  KeyedSlots<Laid> byNumber_;
  std::vector<char16_t> texts_;
  size_t liveUnits_ = 0;  // of texts_, those a laid key still names
  std::vector<std::u16string> classes_;
};

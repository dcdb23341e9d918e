// EntrySideImages: what the memory-mode cached objects of record-only entries learn while
// their messages load (a mail's native rendition handle),
// kept per object in the process's memory beside the directory entry instead of in it. An
// entry that took a stored image would open from that image afterwards instead of its record,
// so the record stays the entry's only content and this side image is found by the item's
// next opening. A side image stands for the record it was learnt from: a changed record (the
// item changed on the server) or a gone object drops it.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/ole.h"

class MAPIEntry;

class EntrySideImages {
 public:
  // The side image of the object for the entry's present record, as a new compound file on
  // memory (read-only or writable as asked); S_FALSE with none (one kept for another record
  // is dropped).
  HRESULT Open(ULONGLONG objectKey, const MAPIEntry& entry, bool readOnly, IStorage** storage);
  // Whether the object has a side image for the entry's present record.
  bool Has(ULONGLONG objectKey, const MAPIEntry& entry);
  // Keeps the storage's compound file (a storage on memory) as the object's side image for the
  // entry's present record.
  HRESULT Keep(ULONGLONG objectKey, const MAPIEntry& entry, IStorage* storage);
  void Drop(ULONGLONG objectKey);
  size_t Count();

 private:
  struct Image {
    uint64_t recordStamp = 0;
    std::vector<BYTE> bytes;
  };
  // Stands for the entry's record: its length, time stamp and bytes.
  static uint64_t RecordStamp(const MAPIEntry& entry);
  // The kept image of the object when it was learnt from this record (else dropped); null.
  Image* Current(ULONGLONG objectKey, const MAPIEntry& entry);

  std::mutex lock_;
  std::unordered_map<ULONGLONG, Image> images_;
};

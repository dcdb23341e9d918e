// ReplyEntryWriter: the sync of a PROPFIND reply in the memory cache mode. There a loaded
// message keeps nothing in the cache but the server's record of it in its directory entry;
// making a message object per reply object only to have it write that record cost most of a
// large folder's load. The writer writes the record into the entry itself: the bytes the
// message would have stored (the reply object's record below the folder's object id), under
// the name a new message of the folder is numbered with, marked seen.
//
// An entry that already stands for the same server object (object id and class code of its
// record) keeps its name and with it its entry identifier, so that Outlook's views and open
// messages stay valid: it is marked seen and takes the new record when the record differs,
// and a message of it that is open takes that record too. The entries are indexed by server
// object once per sync, so that the walk stays linear in the reply's size. Each record is
// laid out straight from the reply and written once, into the shared record blocks the writer
// fills (as a directory read fills them), which the entry views: a sync allocates per block of
// records, not per record.
//
// New entries are placed side by side in slabs the writer fills (as a directory read places
// them), not allocated one by one; each holds its slab until it goes.
//
// New entries take their numbers from blocks reserved of the store (the store's counter read
// and written once a block rather than once an entry, which cost most of a small folder's
// sync); numbers of a block left unused are skipped, never handed out twice.
//
// The folder keeps the delivery time the message made from the reply would have had for
// each entry written, so that the contents table that lists them next sorts its rows by
// delivery time without making a message per row.
#pragma once

#include <cstdint>

#include "folders/load/server_object_index.h"
#include "platform/mapi.h"
#include "server/entry_ids.h"
#include "server/reply_prop_record.h"

class MAPIDirectory;
class MAPIEntry;
class MAPIEntryRecordBlock;
class VNMAPIFolder;
class VnXmlObject;

class ReplyEntryWriter {
 public:
  // `expected`: how many objects the reply lists, so that the indexes are sized once.
  ReplyEntryWriter(VNMAPIFolder& folder, MAPIDirectory& directory, size_t expected);
  ~ReplyEntryWriter();
  ReplyEntryWriter(const ReplyEntryWriter&) = delete;
  ReplyEntryWriter& operator=(const ReplyEntryWriter&) = delete;

  // The object's record in its entry: S_OK, or why it could not be written (the caller
  // records the failure as a failed conversion).
  HRESULT Write(const VnXmlObject& object);

  // Entries made and entries whose record changed (tests).
  ULONG Added() const { return added_; }
  ULONG Updated() const { return updated_; }

 private:
  // False when memory for the index runs out.
  bool IndexEntries();
  // The next number of the reserved block, reserving a block when none is left.
  HRESULT NextNumber(ULONG* number);
  HRESULT AddEntry(const BYTE* record, ULONG length, uint64_t key, const FILETIME& delivery);
  HRESULT UpdateEntry(MAPIEntry& entry, const BYTE* record, ULONG length, const FILETIME& delivery);
  // Room for one new entry in the slab being filled (a new, larger slab when it is full), or
  // null when memory runs out.
  void* EntryRoom();
  // Room for a record of `length` bytes at the end of the block being filled (a new block
  // when it does not fit there), or null when memory runs out.
  BYTE* RoomFor(size_t length);
  // The entry views the record written into that room, which it takes; counts one change of
  // the directory, as a new record does.
  void PutRecord(MAPIEntry& entry, const BYTE* record, ULONG length);
  // The open message of the entry takes the entry's new record.
  void UpdateOpenMessage(MAPIEntry& entry);

  VNMAPIFolder& folder_;
  MAPIDirectory& directory_;
  const size_t expected_;
  // The names of new entries, numbered below the folder's path: read once, not per entry.
  const ChildObjectNamer messageNames_;
  // Entries by server object; the directory holds them for the walk.
  ServerObjectIndex byServerObject_;
  // Each object's record is laid out here, then written once, into the block its entry views;
  // the builder is kept between objects, so a sync allocates nothing per record for it.
  ReplyRecordBuilder records_;
  // The block records are written into; the writer's reference goes with the writer.
  MAPIEntryRecordBlock* block_ = nullptr;
  size_t blockUsed_ = 0;
  // The slab new entries are placed in; the writer's reference goes with the writer.
  static constexpr size_t kFirstEntriesPerSlab = 16;
  static constexpr size_t kMostEntriesPerSlab = 512;
  MAPIEntryRecordBlock* slab_ = nullptr;
  size_t slabEntries_ = 0;
  size_t slabUsed_ = 0;
  // The type every new entry's name reads as (its extension follows the number), read from
  // the first name.
  ULONG entryType_ = 0;
  bool entryTypeRead_ = false;
  // The reserved numbers not handed out yet, from nextNumber_ on.
  static constexpr size_t kNumbersPerReservation = 64;
  ULONG nextNumber_ = 0;
  ULONG numbersLeft_ = 0;
  // New entries are stamped with the sync's start, read and converted once rather than once
  // an entry.
  FILETIME started_{};
  size_t objectsWritten_ = 0;  // reply objects given to Write, this one included
  bool indexed_ = false;
  ULONG added_ = 0;
  ULONG updated_ = 0;
};

// MAPIDirectory: the cached children of one parent object of one object type (the subfolders
// of a folder, its messages or associated messages, the attachments or recipients of a
// message), read from and written back to one directory stream; MAPIDirectory2 also copies
// its stream to a mirror file of its own after every save.
//
// Directory stream (every integer little-endian, written field by field):
//   u32 N, then N entry records of 28 bytes, then the blob area: for each record in record
//   order its item record bytes (L1), then its property image bytes (L2).
// Entry record: u32 number, u32 type, FILETIME (low, high), u32 L1, u32 load mark, u32 L2.
// A record removed in place carries 0xFFFFFFFF as number and type and keeps its blobs.
#pragma once

#include <vector>

#include "storekit/directories/directory_entry.h"
#include "storekit/directories/entry_number_index.h"
#include "platform/ole.h"
#include "support/com_object_base.h"
#include "support/object_lists.h"
#include "support/wide_strings.h"

class MAPICacheStore;

// The private interface of a directory; it adds nothing to IUnknown.
struct IVNMAPIDirectory : IUnknown {};

namespace directory_stream {
inline constexpr ULONG kCountBytes = 4;
inline constexpr ULONG kRecordBytes = 28;
inline constexpr size_t kNumberOffset = 0;
inline constexpr size_t kTypeOffset = 4;
inline constexpr size_t kTimeLowOffset = 8;
inline constexpr size_t kTimeHighOffset = 12;
inline constexpr size_t kItemRecordLengthOffset = 16;
inline constexpr size_t kLoadMarkOffset = 20;
inline constexpr size_t kPropertyImageLengthOffset = 24;
// Number and type of a record removed in place.
inline constexpr ULONG kRemovedMark = 0xFFFFFFFF;
// The most bytes a directory stream may hold (also the most a mirror file copies).
inline constexpr ULONGLONG kMaxStreamBytes = 0x7FFF0000;
}  // namespace directory_stream

// The entries of a directory, kept compact: they occupy the first slots in order. The list
// also knows its entries by object number, so that finding one does not walk a large
// directory; every change of membership goes through the list's own Add, RemoveAt and
// ReleaseAll, which keep that index.
class MAPIEntryList : public CObjCollection<MAPIEntry> {
 public:
  HRESULT Add(MAPIEntry* entry);
  HRESULT RemoveAt(int index);
  HRESULT ReleaseAll();
  // The slot of that very entry; -1 when it is not listed.
  int IndexOf(const MAPIEntry* entry) const;
  // Puts the given entries, in that order, into the first slots; no reference changes.
  void Arrange(MAPIEntry* const* order, int count);
  // The listed entry of the number that comes first in slot order; none.
  MAPIEntry* FindNumber(ULONG number) const;
  // Room in the number index for `more` entries beyond those listed, so that adding many
  // (a folder's sync) does not rehash it again and again; a failure only loses the room.
  void ReserveIndex(size_t more);
  // The number index's slot for the number fetched ahead of an Add (see EntryNumberIndex).
  void PrefetchIndexOf(ULONG number) const {
    if (!indexLost_) byNumber_.Prefetch(number);
  }

 private:
  void IndexAdded(MAPIEntry* entry);
  void IndexRemoved(MAPIEntry* entry);
  MAPIEntry* FirstOfNumber(ULONG number) const;
  // Filled in by the look-ups that had to walk the list.
  mutable EntryNumberIndex byNumber_;
  bool indexLost_ = false;  // an allocation failed: look-ups walk the list
};

// MAPIDirectory::Load flags.
inline constexpr ULONG kDirectoryLoadReadOnly = 0x1;

class MAPIDirectory : public MyIUnknownImpl<IVNMAPIDirectory> {
 public:
  MAPIDirectory(ULONG parentNumber, ULONG entryType);
  // The parent number from the leading digits of the path.
  MAPIDirectory(const char* objectPath, ULONG entryType);

  // Writes an empty directory (N = 0) at the stream's position and commits the stream; keeps
  // the stream, and the storage when given; with a store as well, records it and registers
  // the directory. The stream commit's result; a short write: E_UNEXPECTED.
  HRESULT InitNewStream(IStream* stream, IStorage* storage, MAPICacheStore* store);
  // ReadEntries from the stream; when that succeeded, the directory is writable and a storage
  // is given, keeps stream and storage and, with a store, records it and registers.
  HRESULT Load(ULONG flags, IStream* stream, IStorage* storage, MAPICacheStore* store);
  // Appends an entry for every live record read from the stream's position (none: the kept
  // stream; E_POINTER without). The stream comes from a file: the count, the lengths and
  // every read are bounded by the bytes that remain; a stream that ends early gives
  // E_UNEXPECTED and adds nothing.
  HRESULT ReadEntries(IStream* stream);
  // Writes the directory back when it changed (1 when there was nothing to write): the
  // stream is rewritten and cut to its new length and committed, then the storage. With a
  // switch, continues with SwitchToMemoryCopy. A registered directory that writes behind
  // (DeferWritesUntilRead) only notes that its stream is due: 0.
  HRESULT Save(int switchToMemoryCopy);
  // For directories whose stream lives in memory and is copied to no file: a save leaves the
  // stream as it is until something reads it (a copy, a switch to a memory copy, the close),
  // so that saving one entry of a large directory does not rewrite all of it each time.
  // Nothing outside the process ever sees such a stream.
  void DeferWritesUntilRead() { deferWrites_ = true; }
  // Writes a stream a deferred save left due: the write's result, 1 when none was due.
  HRESULT FlushDeferredWrite();
  bool HasDeferredWrite() const { return writeDue_; }
  // Trades the store's stream for a memory copy and becomes read-only (and unregistered).
  // 1 when read-only or without stream; the copy's result; 0 without storage.
  HRESULT SwitchToMemoryCopy();
  // Clears the directory of every listed entry; unregisters and drops stream and storage:
  // 0; 1 without stream.
  HRESULT Close();

  // Entry types, then parent numbers, then (both with a store) the stores' server ids.
  int Compare(const MAPIDirectory* other) const;
  // 1 when an entry's number is the name's leading number.
  int ContainsId(const char* objectName) const;
  // The entry of the identifier's object path, with a reference; MAPI_E_NOT_FOUND.
  HRESULT FindEntry(const BYTE* entryId, MAPIEntry** entry);
  // A new entry for the name stamped with the current UTC time, handed out with a reference
  // when asked; counts one change. The list's Add result.
  HRESULT AddEntry(const char* objectName, MAPIEntry** entry);
  // The same, stamped with `now` (a time kept for the number still wins): a caller adding a
  // whole folder's entries reads the clock once for all of them.
  HRESULT AddEntry(const char* objectName, const SYSTEMTIME& now, MAPIEntry** entry);
  // The same for a caller that made the name of `number` and `type` (the number and type
  // AddEntry would read back from it) and converted its clock once (`stamp`): the entry is
  // placed at `at`, room for one entry in `slab`, which it holds until it goes, so that a
  // sync adding a large folder's entries allocates per slab, not per entry.
  HRESULT AddPlacedEntry(ULONG number, ULONG type, const FILETIME& stamp, MAPIEntryRecordBlock* slab, void* at,
                         MAPIEntry** entry);
  // Removes the first entry of the name's number and type: 0; 1 when none matches.
  HRESULT RemoveEntry(const char* objectName);
  // The list's RemoveAt result when not 0; else compacts and counts one change: 0.
  HRESULT RemoveEntryAt(int index);
  // Removes that entry (E_POINTER without list, E_INVALIDARG when not listed), compacts when
  // asked, counts one change: 0.
  HRESULT RemoveEntryObject(MAPIEntry* entry, int compact);
  // Ascending by display name (item record text 2); entries without that text come first.
  // 1 without entries, else 0. Counts no change.
  HRESULT SortEntries();
  // A new directory with the same parent number and type: loaded from the stream when there
  // is one (so unsaved changes are not in it), else with copies of the entries. Never
  // registered.
  HRESULT Clone(MAPIDirectory** copy);

  void CountChange() { ++changeCount_; }
  ULONG GetParentNumber() const { return parentNumber_; }
  ULONG GetEntryType() const { return entryType_; }
  int IsReadOnly() const { return readOnly_; }
  int GetChangeCount() const { return changeCount_; }
  MAPICacheStore* GetStore() const { return store_; }
  IStorage* GetStorage() const { return storage_; }
  bool HasStreamAndStorage() const { return stream_ && storage_; }
  MAPIEntryList& Entries() { return entries_; }

 protected:
  ~MAPIDirectory() override;
  // Copies the stream to the directory's own file after a save; nothing here.
  virtual HRESULT SaveToFile() { return 0; }
  // The time stamp a new entry of the number takes instead of the current time; none here.
  virtual bool KeptEntryTime(ULONG /*number*/, SYSTEMTIME* /*time*/) { return false; }
  // Whether a save also writes a file, which must then follow every save.
  virtual bool MirrorsToFile() const { return false; }
  IStream* GetStream() const { return stream_; }

 private:
  HRESULT ReadRecords(IStream* stream, ULONG count, ULONGLONG blobBytes);
  // The live entries into the stream from its start, the stream cut to their length.
  HRESULT WriteEntries();
  // The whole directory into the stream and the commits; under the process-wide lock.
  HRESULT WriteStream();
  // A save may be deferred: the directory writes behind and is the one the registry hands
  // out, so every reader of the stream comes through it.
  bool MayDeferWrite();
  void Keep(IStream* stream, IStorage* storage);
  // Lists a new entry, handing it out with a reference when asked (counts one change): the
  // list's Add result. The entry's own reference goes either way.
  HRESULT ListAdded(MAPIEntry* added, MAPIEntry** entry);
  void RecordStoreAndRegister(MAPICacheStore* store);

  ULONG parentNumber_;
  ULONG entryType_;
  int readOnly_ = 0;
  MAPIEntryList entries_;
  int changeCount_ = 0;
  IStream* stream_ = nullptr;
  IStorage* storage_ = nullptr;
  MAPICacheStore* store_ = nullptr;
  bool deferWrites_ = false;
  bool writeDue_ = false;  // a deferred save has not reached the stream yet
};

class MAPIDirectory2 : public MAPIDirectory {
 public:
  MAPIDirectory2(ULONG parentNumber, ULONG entryType, const WCHAR* mirrorPath);

  const WCHAR* GetMirrorPath() const { return mirrorPath_.GetText(); }
  // For a directory made anew over a mirror file a former process left (a memory-mode
  // store remakes its standard folders at each logon): the time stamps of the entries the
  // file listed when the process first read it, which an entry of the same number added
  // later takes, so that the directory written again is the same file. Read once a process
  // (also at the first entry added when not asked before), before the process writes it.
  void KeepEntryTimesOfMirror();

 protected:
  // Hands the stream's bytes from its start (at most 0x7FFF0000) to the mirror file's write
  // (mirror_file_writes: replaced only once whole, not when it holds them already);
  // E_POINTER without stream.
  HRESULT SaveToFile() override;
  bool MirrorsToFile() const override { return true; }
  bool KeptEntryTime(ULONG number, SYSTEMTIME* time) override;

 private:
  WString mirrorPath_;
};

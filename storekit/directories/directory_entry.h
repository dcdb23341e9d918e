// MAPIEntry: the record a parent keeps in its directory for one cached child (number, type,
// time stamp, load mark, a copy of the child's server item record and, in memory mode, the
// child's whole property image), with the live links to the child's open cached property
// object and server-backed object.
//
// A large folder's directory holds an entry per message and is read whole each time the
// folder's contents are listed: an entry is kept small (a reference count of its own, no
// object lock, its name in place), and an entry read from a stream views its item record in
// a shared block of the directory's records until a reader needs the record as a global block;
// the entries read from a stream live in shared blocks too.
#pragma once

#include <atomic>

#include "platform/ole.h"
#include "storekit/directories/entry_record_block.h"
#include "storekit/directories/record_fingerprint.h"

class MAPIDirectory;
class MAPIEntry;

// The private interface of an entry; it adds nothing to IUnknown.
struct IVNMAPIDirectoryEntry : IUnknown {};

// The cached property object as its directory entry sees it: an entry that goes away tells
// the object to stop using the entry's property image.
class MAPIEntryUser : public IUnknown {
 public:
  virtual HRESULT AttachEntry(MAPIEntry* entry) = 0;
};

// The six members that open an entry in the directory stream, in their stream order.
struct MAPIEntryRecord {
  ULONG number;
  ULONG type;
  FILETIME timeStamp;
  ULONG itemRecordLength;
  ULONG loadMark;
  ULONG propertyImageLength;
};

// Only the low byte of the load mark is used.
inline constexpr ULONG kEntryLoadMarkMask = 0xFF;

// "4294967295.msg" and its terminator: the longest name an entry can have.
inline constexpr size_t kEntryNameCapacity = 16;

class MAPIEntry : public IVNMAPIDirectoryEntry {
 public:
  MAPIEntry(const MAPIEntryRecord& record, MAPIDirectory* directory);
  // An entry made at `at`, room for one entry inside `slab`, which it holds until it goes:
  // the entries of a large directory come from a few slabs, not an allocation each.
  static MAPIEntry* PlaceIn(MAPIEntryRecordBlock* slab, void* at, const MAPIEntryRecord& record,
                            MAPIDirectory* directory);
  // Number and type from an object name ("12.msg"); the time stamp from the UTC time.
  MAPIEntry(const char* objectName, const SYSTEMTIME& utcTime, MAPIDirectory* directory);

  // "%u%s" of the number and the extension of the type; "" when it cannot be made.
  const char* GetName();

  // Replace the copy by `length` bytes read from the stream's current position.
  // E_UNEXPECTED when fewer bytes arrive (no copy is kept then), E_OUTOFMEMORY.
  HRESULT ReadItemRecord(IStream* stream, ULONG length);
  HRESULT ReadPropertyImage(IStream* stream, ULONG length);
  // Replace the copy by a copy of the bytes (length 0: none); counts one change in the
  // directory. E_OUTOFMEMORY.
  HRESULT SetItemRecord(const BYTE* bytes, ULONG length);
  // Views `length` bytes of the block as the item record, which becomes a global block of
  // its own only when GetItemRecord is asked; replaces any copy, holds the block and counts
  // no change (the bytes are what the directory already holds).
  void ViewItemRecord(MAPIEntryRecordBlock* block, const BYTE* bytes, ULONG length);
  HRESULT SetPropertyImage(const BYTE* bytes, ULONG length);
  // The whole compound-file image of a storage on global memory (the storage answers
  // IID_ILockBytes): its size is the lock bytes' own, not the memory block's, whose
  // allocation slack must not be kept. A failure leaves the old image as it was.
  HRESULT SetPropertyImageFromLockBytes(IStorage* storage);

  // Whether a freshly fetched item record (a global block) differs from the copy: 0 when
  // there is no copy or both hold the same bytes; -1 when the given record is none; else
  // the order of the lengths, then of the bytes.
  int CompareItemRecord(const BYTE* record) const;
  // The text of the given id in both item records, unit by unit: -1, 0 or 1; -1 when
  // either record or either text is missing.
  int CompareRecordText(const MAPIEntry* other, int32_t id) const;
  // 0 when the name's number and type are the entry's; else the difference of the numbers,
  // or of the types (the name's minus the entry's).
  int CompareToPath(const char* objectName) const;

  HRESULT GetLinkedObject(MAPIEntryUser** object);
  HRESULT GetLinkedServerObject(IUnknown** object);
  // Releases both current links, then holds the given ones (either may be none).
  void SetLinks(IUnknown* serverObject, MAPIEntryUser* cachedObject);

  const MAPIEntryRecord& GetRecord() const { return record_; }
  ULONG GetNumber() const { return record_.number; }
  ULONG GetType() const { return record_.type; }
  ULONG GetLoadMark() const { return record_.loadMark; }
  void SetLoadMark(BYTE mark) { record_.loadMark = mark; }
  // The copies (global blocks) or null: a viewed item record is copied into a block of its
  // own now (null when that fails).
  const BYTE* GetItemRecord() const;
  const BYTE* GetPropertyImage() const { return propertyImage_; }
  // The item record's bytes (GetRecord().itemRecordLength of them) for a reader that bounds
  // its reads by that length itself: a viewed record is not copied. Null without a record.
  const BYTE* ItemRecordBytes() const;
  // The fingerprint of the item record's bytes (ItemRecordFingerprint), taken once per record:
  // every setter of the record lets the one taken go. What was read from the record is known
  // again by it without reading the record.
  uint64_t ItemRecordFingerprint() const;
  MAPIDirectory* GetDirectory() const { return directory_; }
  void SetDirectory(MAPIDirectory* directory) { directory_ = directory; }

  // ---- IUnknown: the entry answers IUnknown only -----------------------------------------
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

 protected:
  virtual ~MAPIEntry();

 private:
  void DropViewedRecord();
  void CountChange();
  HRESULT ReadCopy(IStream* stream, ULONG length, BYTE** copy, ULONG* copyLength);
  HRESULT ReplaceCopy(const BYTE* bytes, ULONG length, BYTE** copy, ULONG* copyLength);

  std::atomic<ULONG> refs_{1};
  MAPIEntryRecord record_{};
  // The copy, made from the viewed bytes by the first reader that needs it.
  mutable std::atomic<BYTE*> itemRecord_{nullptr};
  // kNoRecordFingerprint until asked; two readers may take it at once, and take the same.
  mutable std::atomic<uint64_t> itemRecordFingerprint_{kNoRecordFingerprint};
  const BYTE* viewedRecord_ = nullptr;         // inside recordBlock_
  MAPIEntryRecordBlock* recordBlock_ = nullptr;  // held while a record is viewed
  BYTE* propertyImage_ = nullptr;
  char name_[kEntryNameCapacity] = {};
  MAPIDirectory* directory_ = nullptr;
  MAPIEntryUser* linkedObject_ = nullptr;
  MAPIEntryRecordBlock* slab_ = nullptr;  // the block the entry lives in; none: its own allocation
  // Set and taken under the process lock; read without it only to see that there is none.
  std::atomic<IUnknown*> linkedServerObject_{nullptr};
};

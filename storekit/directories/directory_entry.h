// MAPIEntry: the record a parent keeps in its directory for one cached child (number, type,
// time stamp, load mark, a copy of the child's server item record and, in memory mode, the
// child's whole property image), with the live links to the child's open cached property
// object and server-backed object.
#pragma once

#include "platform/ole.h"
#include "support/com_object_base.h"
#include "support/narrow_strings.h"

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

class MAPIEntry : public MyIUnknownImpl<IVNMAPIDirectoryEntry> {
 public:
  MAPIEntry(const MAPIEntryRecord& record, MAPIDirectory* directory);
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
  // The copies (global blocks) or null.
  const BYTE* GetItemRecord() const { return itemRecord_; }
  const BYTE* GetPropertyImage() const { return propertyImage_; }
  MAPIDirectory* GetDirectory() const { return directory_; }
  void SetDirectory(MAPIDirectory* directory) { directory_ = directory; }

 protected:
  ~MAPIEntry() override;

 private:
  void CountChange();
  HRESULT ReadCopy(IStream* stream, ULONG length, BYTE** copy, ULONG* copyLength);
  HRESULT ReplaceCopy(const BYTE* bytes, ULONG length, BYTE** copy, ULONG* copyLength);

  MAPIEntryRecord record_{};
  BYTE* itemRecord_ = nullptr;
  BYTE* propertyImage_ = nullptr;
  AString name_;
  MAPIDirectory* directory_ = nullptr;
  MAPIEntryUser* linkedObject_ = nullptr;
  IUnknown* linkedServerObject_ = nullptr;
};

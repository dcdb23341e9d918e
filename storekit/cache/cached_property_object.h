// MAPIObject: the cached property object, an IMAPIProp over one transacted compound-file
// storage of the local object cache in which every stored property is one stream. The
// stream of a property is named by its whole tag ("0x0037001F") and holds one property
// stream record. One property id may be stored under both string widths; readers fall back
// from one width to the other, and writers and deleters act on both streams of the id so
// that a stale width never answers for a changed or deleted value.
//
// The owner of the object (a provider object) takes part in its calls through the hooks of
// its MAPIPropProcessor, linked by the owner's cached-object handle.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"
#include "storekit/properties/object_store_path.h"
#include "support/com_object_base.h"

class MAPICacheStore;
class MAPIEntry;
class MAPINameMapCache;
class MAPIPropProcessor;
class MAPIPropValues;

// State flags of a cached object.
inline constexpr ULONG kCachedObjectReadOnly = 0x1;
inline constexpr ULONG kCachedObjectInMemory = 0x2;

// SaveChanges provider flag: commit the object storage and leave the root uncommitted. The
// root counts the change, so its next commit (a message's save, the store's logoff) carries it.
// An attachment's or recipient's values are saved this way: they are part of their message's
// changes, and the message's save commits the root once for all of them.
inline constexpr ULONG kSaveLeaveRootUncommitted = 0x10000;
// SaveChanges provider flag: the values saved were fetched from the server for a read; the root
// is left uncommitted when the cache root allows fetched values to wait for the next commit
// (`StoreCacheRoot::FetchedValuesMayWait`), else committed.
inline constexpr ULONG kSaveFetchedValues = 0x20000;

// The stream name of a property: "0x%08X" of its whole tag.
inline constexpr size_t kPropStreamNameChars = 11;  // "0x" and eight digits, then the zero
void MakePropStreamName(ULONG tag, WCHAR (&name)[kPropStreamNameChars]);
// The tag a stream name stands for; false for a name that is not a property stream.
bool ParsePropStreamName(const WCHAR* name, ULONG* tag);

// The tag of the same id under the other string width.
inline ULONG OtherStringWidth(ULONG tag) {
  return CHANGE_PROP_TYPE(tag, PROP_TYPE(tag) == PT_STRING8 ? PT_UNICODE : PT_STRING8);
}

class MAPIObject : public MyIUnknownImpl2<IMAPIProp, IID_IMAPIProp> {
 public:
  // Takes the number and type from the object name or path text (none: the store's own
  // object), and its own references to the storage and the root.
  MAPIObject(const char* nameOrPath, IStorage* storage, IStorage* root, MAPICacheStore* store, int readOnly);

  // IMAPIProp
  HRESULT GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) override;
  HRESULT SaveChanges(ULONG flags) override;
  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override;
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override;
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* result) override;
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override;
  HRESULT CopyTo(ULONG excludedIidCount, LPCIID excludedIids, LPSPropTagArray excludedTags, ULONG_PTR uiParam,
                 LPMAPIPROGRESS progress, LPCIID iid, LPVOID destination, ULONG flags,
                 LPSPropProblemArray* problems) override;
  HRESULT CopyProps(LPSPropTagArray tags, ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid,
                    LPVOID destination, ULONG flags, LPSPropProblemArray* problems) override;
  HRESULT GetNamesFromIDs(LPSPropTagArray* tags, LPGUID propertySet, ULONG flags, ULONG* count,
                          LPMAPINAMEID** names) override;
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override;

  // Reads the stream of exactly that tag and appends its value; a missing or unreadable
  // stream, or a record of another property, appends PT_ERROR MAPI_E_NOT_FOUND.
  HRESULT ReadProp(ULONG tag, MAPIPropValues& values);
  virtual HRESULT ReadProps(const SPropTagArray* tags, MAPIPropValues& values);
  // Writes the record of the value into the stream of its tag (created when missing).
  HRESULT WriteProp(const SPropValue& value);
  virtual HRESULT WriteProps(ULONG count, const SPropValue* values);
  // Rewrite the data of an existing property stream (the write-back views).
  HRESULT WritePropFromStream(ULONG tag, ULONG byteCount, IStream* source);
  HRESULT WritePropFromBuffer(ULONG tag, ULONG byteCount, const BYTE* bytes);

  int HasPropId(ULONG tag);
  // 0 and the type of the first stored stream of the id; 1 when none.
  HRESULT FindStoredPropType(ULONG propId, ULONG* type);
  HRESULT ListPropTags(SPropTagArray** tags);
  ULONG ResolvePropType(ULONG tag, ULONG flags);
  HRESULT DeleteLastModificationTime();
  ULONG GetInternetCodePage();

  // Non-zero when the object has its storage after the call.
  virtual int EnsureStorage();
  // The directory-entry link of the memory-mode kind; nothing here.
  virtual HRESULT AttachEntry(MAPIEntry* entry, int load);
  virtual MAPIEntry* Entry();
  // The time stored under the tag in the object's own file outside the process, for an
  // object made again over that file (a memory-mode store's standard folders, remade at each
  // logon, keep their creation times so that their files stay the same); false: none.
  virtual bool KeptFileTime(ULONG tag, FILETIME* time);
  // Whether WriteProps already kept what it wrote, so that no SaveChanges follows (one would
  // be refused): a read-only memory-mode object's loader values. False here.
  virtual bool WritesAreKept() const { return false; }
  // The object was opened for a read: what its owner writes while loading is no change of the
  // object's (a memory-mode object of a record-only entry keeps it beside the entry).
  virtual void KeepWritesBeside() {}

  // The object key (MakeObjectKey): type in the high half, number in the low half, and for a
  // member of a message numbered 65,536 or above its message's high bits too.
  ULONGLONG ObjectKey() const { return MakeObjectKey(objectType_, objectNumber_, wideMessageNumber_); }
  // The store's cache of name maps, or none for a member of a message numbered 65,536 or
  // above: the cache tells maps apart by number and type only, which such members share.
  MAPINameMapCache* NameMapCache() const;
  ULONG ObjectNumber() const { return objectNumber_; }
  ULONG ObjectType() const { return objectType_; }
  bool IsReadOnly() const { return (stateFlags_ & kCachedObjectReadOnly) != 0; }
  bool IsInMemory() const { return (stateFlags_ & kCachedObjectInMemory) != 0; }
  void SetOwner(ULONG ownerType, ULONG ownerKind) { ownerType_ = ownerType; ownerKind_ = ownerKind; }
  ULONG OwnerType() const { return ownerType_; }
  ULONG OwnerKind() const { return ownerKind_; }
  void SetProcessor(MAPIPropProcessor* processor) { processor_ = processor; }
  MAPIPropProcessor* Processor() const { return processor_; }
  // The storage, made now when the object left it for its first use (EnsureStorage); null
  // when it cannot be had.
  IStorage* Storage() {
    if (!storage_ && storageDeferred_) EnsureStorage();
    return storage_;
  }
  // Whether the storage is made (tests).
  bool HoldsStorage() const { return storage_ != nullptr; }
  MAPICacheStore* Store() const { return store_; }
  LONG NamesCreated() const { return namesCreated_; }

 protected:
  ~MAPIObject() override;

  // Commits the object storage and, unless asked to leave it, the root.
  HRESULT CommitStorages(ULONG flags);
  // Whether the save flags let the root's commit wait for a later one.
  bool RootCommitMayWait(ULONG flags) const;
  // GetProps after its checks; streams are read only while the object has its storage. With
  // `typelessMissing` a tag no type resolves for answers PT_ERROR without the processor.
  HRESULT ReadPropsAnswer(LPSPropTagArray tags, ULONG flags, bool typelessMissing, ULONG* count,
                          LPSPropValue* values);
  HRESULT OpenPropStream(ULONG tag, DWORD mode, IStream** stream);
  // Opens the stream of the tag for writing; creates and commits it when missing.
  HRESULT OpenStreamForWrite(ULONG tag, IStream** stream);
  void DestroyPropStream(ULONG tag);
  // Reads the record of the tag's stream and appends it under `asTag`; a record of another
  // property appends PT_ERROR. STG_E_FILENOTFOUND when the stream is missing.
  HRESULT AppendStoredValue(ULONG tag, ULONG asTag, MAPIPropValues& values);

  ULONG objectNumber_ = 0;
  ULONG objectType_ = 1;
  ULONG wideMessageNumber_ = 0;  // WideMessageNumberOfMember of the object's path
  ULONG stateFlags_ = 0;
  LONG namesCreated_ = 0;
  ULONG ownerType_ = 0;
  ULONG ownerKind_ = 0;
  MAPIPropProcessor* processor_ = nullptr;  // not held
  IStorage* storage_ = nullptr;
  // The storage was left to be made at its first use (an object without stored properties:
  // reading an empty storage finds nothing, so reads need none). Code that reads or writes the
  // storage takes it through Storage(); only the value reads test `storage_` itself, taking a
  // storage not yet made as the empty one it would be.
  bool storageDeferred_ = false;
  IStorage* root_ = nullptr;
  MAPICacheStore* store_ = nullptr;  // outlives its cached objects
};

// The cached object of an object numbered 1 to 4 in memory mode: its storage is a
// sub-storage of the memory root, and every save also writes the whole storage to the
// object's own ".xstg" file, which outlives the process (mirror_file_writes: written beside
// and moved over the old one, so a save cut short leaves the previous file whole; not
// written when it holds the same image; held while the store's logon batches its writes).
class MAPIObject3 : public MAPIObject {
 public:
  MAPIObject3(const WCHAR* filePath, const char* name, IStorage* storage, IStorage* root, MAPICacheStore* store,
              int readOnly = 0);

  HRESULT SaveChanges(ULONG flags) override;
  bool KeptFileTime(ULONG tag, FILETIME* time) override;
  const std::u16string& FilePath() const { return filePath_; }

 private:
  std::u16string filePath_;
};

// The suffix of the side file a ".xstg" file is written to before it replaces the old one.
inline constexpr const WCHAR* kSideFileSuffix = u".new";
// The bytes of a compound file holding a whole copy of the storage, made in memory.
HRESULT MakeStorageFileImage(IStorage* storage, std::vector<BYTE>* image);

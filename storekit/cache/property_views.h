// The objects OpenProperty hands out over one property of a cached object: a string or
// binary as an IStream, a binary holding a compound file as an IStorage, a binary holding a
// message as an IMessage. Each view copies the value into global memory when it is loaded,
// works on that copy and counts the calls that change it.
//
// The write-back kinds (the names ending in 2) also write the copy back into the cached
// object when they commit (or when they are released with changes pending), reopening the
// object by its key through the store, and then tell their owner through its notify
// interface. They hold a reference on the owner's notify interface and on the store, so a
// view that outlives its owner never calls freed memory. The plain kinds are read-only
// views: their commits reach the memory copy only.
#pragma once

#include "storekit/cache/standalone_messages.h"
#include "platform/mapi.h"
#include "platform/storage.h"
#include "support/com_object_base.h"

class MAPICacheStore;
class MAPIObject;
class MAPIPropValueStream2;
class MAPIPropValueStorage2;
class MAPIPropValueMessage2;

// A stream view answers this with its inner memory stream.
inline constexpr IID IID_InnerStream = {0x334BE765, 0xA333, 0x41AD, {0x80, 0x60, 0x2E, 0xD2, 0x95, 0x38, 0x4E, 0x90}};

// Open flags a write-back view passes when it reopens its cached object by key.
inline constexpr ULONG kReopenForceSubStorage = 0x40;  // the stream view's flag
inline constexpr ULONG kReopenInMemoryObject = 0x8;    // the owner's object lives in memory only

// The owners' notify interfaces: told after every write-back with the view, the value's size
// in bytes, the commit flags and the write-back's result. A view holds a reference on its
// notify interface from construction to destruction.
class MAPIPropValueStreamNotify {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual void OnStreamCommitted(MAPIPropValueStream2* view, ULONG size, ULONG commitFlags, HRESULT result) = 0;

 protected:
  ~MAPIPropValueStreamNotify() = default;
};

class MAPIPropValueStorageNotify {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual void OnStorageCommitted(MAPIPropValueStorage2* view, ULONG size, ULONG commitFlags, HRESULT result) = 0;

 protected:
  ~MAPIPropValueStorageNotify() = default;
};

class MAPIPropValueMessageNotify {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual void OnMessageSaved(MAPIPropValueMessage2* view, ULONG size, ULONG commitFlags, HRESULT result) = 0;

 protected:
  ~MAPIPropValueMessageNotify() = default;
};

// A string or binary property as a stream.
class MAPIPropValueStream : public MyIUnknownImpl<IStream> {
 public:
  MAPIPropValueStream(ULONG tag, ULONGLONG objectKey);

  // Copies the value bytes that follow the property stream's header into the inner stream,
  // positioned at its start.
  HRESULT LoadValue(IStream* propertyStream, ULONG openFlags);

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Commit(DWORD commitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT Stat(STATSTG* stat, DWORD statFlag) override;
  HRESULT Clone(IStream** copy) override;

  ULONG PropTag() const { return tag_; }
  ULONGLONG ObjectKey() const { return objectKey_; }
  int PendingChanges() const { return writes_; }
  int FailedCommits() const { return failedCommits_; }

 protected:
  ~MAPIPropValueStream() override;
  int IsInterface(REFIID riid, void** object) override;
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;
  // Commits the inner stream when it was written to.
  virtual HRESULT CommitInner(DWORD commitFlags);

  IStream* inner_ = nullptr;
  int writes_ = 0;
  int failedCommits_ = 0;
  ULONG tag_;
  ULONGLONG objectKey_;
};

// A binary property holding a compound file, as a storage.
class MAPIPropValueStorage : public MyIUnknownImpl<IStorage> {
 public:
  // Takes a reference on the store.
  MAPIPropValueStorage(ULONG tag, ULONGLONG objectKey, MAPICacheStore* store);

  // MAPI_CREATE: a new empty compound file. Otherwise the compound file the value holds,
  // opened for writing under MAPI_MODIFY and for reading only without it.
  HRESULT LoadValue(IStream* propertyStream, ULONG openFlags);

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) override;
  HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) override;
  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                        IStorage** storage) override;
  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                      IStorage** storage) override;
  HRESULT CopyTo(DWORD excludeIidCount, const IID* excludeIids, SNB excludeNames, IStorage* target) override;
  HRESULT MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName, DWORD flags) override;
  HRESULT Commit(DWORD commitFlags) override;
  HRESULT Revert() override;
  HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** enumerator) override;
  HRESULT DestroyElement(const OLECHAR* name) override;
  HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override;
  HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* created, const FILETIME* accessed,
                          const FILETIME* modified) override;
  HRESULT SetClass(REFCLSID clsid) override;
  HRESULT SetStateBits(DWORD stateBits, DWORD mask) override;
  HRESULT Stat(STATSTG* stat, DWORD statFlag) override;

  ULONG PropTag() const { return tag_; }
  int PendingChanges() const { return modifications_; }
  int FailedCommits() const { return failedCommits_; }

 protected:
  ~MAPIPropValueStorage() override;
  int IsInterface(REFIID riid, void** object) override;
  virtual HRESULT CommitInner(DWORD commitFlags);
  // The inner storage of a derived view (an attachment's file storage): held from here on.
  void SetInnerStorage(IStorage* storage);

  MAPICacheStore* store_;
  IStorage* inner_ = nullptr;
  int modifications_ = 0;
  int failedCommits_ = 0;
  ULONG tag_;
  ULONGLONG objectKey_;
};

// A binary property holding a message, as a message of the store's standalone-message session.
class MAPIPropValueMessage : public MyIUnknownImpl3<IMessage, IID_IMessage, IMAPIProp, IID_IMAPIProp> {
 public:
  // Takes a reference on the store.
  MAPIPropValueMessage(ULONG tag, ULONGLONG objectKey, MAPICacheStore* store);

  // MAPI_CREATE: a new empty message. Otherwise the message the value holds, open for
  // writing under MAPI_MODIFY and for reading only without it.
  HRESULT LoadValue(IStream* propertyStream, ULONG openFlags);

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
  HRESULT GetAttachmentTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT OpenAttach(ULONG number, LPCIID iid, ULONG flags, LPATTACH* attach) override;
  HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* number, LPATTACH* attach) override;
  HRESULT DeleteAttach(ULONG number, ULONG_PTR uiParam, LPMAPIPROGRESS progress, ULONG flags) override;
  HRESULT GetRecipientTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT ModifyRecipients(ULONG flags, LPADRLIST changes) override;
  HRESULT SubmitMessage(ULONG flags) override;
  HRESULT SetReadFlag(ULONG flags) override;

  ULONG PropTag() const { return tag_; }
  int PendingChanges() const { return modifications_; }
  int FailedCommits() const { return failedCommits_; }

 protected:
  ~MAPIPropValueMessage() override;
  virtual HRESULT CommitInner(ULONG flags);
  // The inner message of a derived view (an attachment's message file): held from here on.
  void SetInnerMessage(IMessage* message);

  MAPICacheStore* store_;
  IMessage* inner_ = nullptr;
  int modifications_ = 0;
  int failedCommits_ = 0;
  ULONG tag_;
  ULONGLONG objectKey_;
};

// The write-back kinds. `inMemoryObject` marks an owner whose cached object lives in memory
// only; the notify interface may be none.
class MAPIPropValueStream2 : public MAPIPropValueStream {
 public:
  MAPIPropValueStream2(ULONG tag, ULONGLONG objectKey, MAPICacheStore* store, MAPIPropValueStreamNotify* notify,
                       bool inMemoryObject);
  // An object that lives in a directory entry of the memory cache has no storage a key could
  // reopen: the view keeps that very object (with a reference) and writes back into it, then
  // saves the directory the entry belongs to.
  void KeepEntryObject(MAPIObject* object);

 protected:
  ~MAPIPropValueStream2() override;
  HRESULT CommitInner(DWORD commitFlags) override;

 private:
  HRESULT OpenTarget(MAPIObject** object);

  MAPICacheStore* store_;
  MAPIPropValueStreamNotify* notify_;
  bool inMemoryObject_;
  MAPIObject* entryObject_ = nullptr;
};

class MAPIPropValueStorage2 : public MAPIPropValueStorage {
 public:
  MAPIPropValueStorage2(ULONG tag, ULONGLONG objectKey, MAPICacheStore* store, MAPIPropValueStorageNotify* notify,
                        bool inMemoryObject);

 protected:
  ~MAPIPropValueStorage2() override;
  HRESULT CommitInner(DWORD commitFlags) override;

 private:
  MAPIPropValueStorageNotify* notify_;
  bool inMemoryObject_;
};

class MAPIPropValueMessage2 : public MAPIPropValueMessage {
 public:
  MAPIPropValueMessage2(ULONG tag, ULONGLONG objectKey, MAPICacheStore* store, MAPIPropValueMessageNotify* notify,
                        bool inMemoryObject);

 protected:
  ~MAPIPropValueMessage2() override;
  HRESULT CommitInner(ULONG flags) override;

 private:
  MAPIPropValueMessageNotify* notify_;
  bool inMemoryObject_;
};

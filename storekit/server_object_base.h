// VNMAPICommon: the base of every provider object that stands for something in the store or
// on the server (the store, folders, messages, associated messages, attachments and
// recipients). It holds the logon's support object with MAPI's allocators, the provider that
// owns the logon, the first error of the object's life and the cached property object while
// it is held, and it compares two objects for the tables. The defaults serve objects without
// a descriptor, parent or server item; the object kinds override them.
#pragma once

#include "storekit/properties/last_error.h"
#include "platform/mapi.h"

class MAPICacheCopyTarget;
class MAPICacheStore;
class MAPIObject;
class VNObjectDescriptor;
struct IItemObj;
struct IServerObject;

class VNMAPICommon {
 public:
  // An object outside any logon (no support object, no owner).
  VNMAPICommon();
  // AddRef's the support object twice (one for allocations, one for its calls) and the
  // owner, and takes MAPI's allocators from the support object.
  VNMAPICommon(LPMAPISUP support, IUnknown* owner);
  virtual ~VNMAPICommon();
  VNMAPICommon(const VNMAPICommon&) = delete;
  VNMAPICommon& operator=(const VNMAPICommon&) = delete;

  // The reference count of the COM object the subclass is.
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  // The object's descriptor, parent, object path ("12-5-0.msg"), store and parent folder;
  // none by default.
  virtual VNObjectDescriptor* GetDescriptor() { return nullptr; }
  virtual VNMAPICommon* GetParent() { return nullptr; }
  virtual const char* GetObjectPath() { return nullptr; }
  virtual MAPICacheStore* GetStore() { return nullptr; }
  virtual VNMAPICommon* GetParentFolder() { return nullptr; }
  virtual const char* GetNameA() { return ""; }
  // MAPI object type (low four bits) and object kind code; 0 by default.
  virtual ULONG GetObjectType() { return 0; }
  virtual ULONG GetObjectKind() { return 0; }
  // 0 when both objects show the same server object, else a non-zero order.
  virtual int CompareTo(VNMAPICommon* other);
  // The desktop client's server object of the store, with a reference for the caller (the
  // store's server link opens it on first use); E_UNEXPECTED outside a store.
  virtual HRESULT GetServerObject(IServerObject** server);
  // The desktop client's item object of the object; none by default.
  virtual HRESULT NewServerItem(IItemObj** item);
  virtual HRESULT NewServerItemWithProps(IItemObj** item);
  // Removes the object's item from the server (with markFlag its flag word is marked
  // first). A cancel in the desktop client answers MAPI_E_USER_CANCEL with notice 1058;
  // other failures show notice 1200, and the parent's last error takes the client's error.
  virtual HRESULT DeleteServerItem(BOOL markFlag);
  // A status notice of the store (string `id`, formatted with the text when given); objects
  // outside a store show none.
  virtual void ShowStatusNotice(UINT id, const char* text);

  // The object's cached property object, with a reference for the caller: the held one, or
  // the one the store's cache root opens (openExisting) or creates for the entry identifier.
  virtual HRESULT OpenCacheObject(BOOL openExisting, MAPIObject** object);

  // What a storage copy of another cached object into this object needs; none when the
  // object takes no such copy.
  virtual MAPICacheCopyTarget* GetCacheCopyTarget() { return nullptr; }

  // A folder's copy (GlobalAlloc) of the server record its cached entry keeps for a child:
  // S_OK with the copy, or with none when the held entry keeps no record; MAPI_E_NOT_FOUND
  // when the child has no entry, or a directory entry no record; the directory's failure.
  // Objects without children have no such entries.
  virtual HRESULT CopyChildItemRecord(VNMAPICommon* child, BYTE** record);

  // The identity the descriptor carries: object number (the first number of the object
  // path), server object id and server type code (0 when unknown), instance key and entry
  // identifier (empty without a descriptor).
  virtual ULONG GetObjectNumber() { return 0; }
  virtual ULONG GetServerObjectId() { return 0; }
  virtual ULONG GetServerTypeCode() { return 0; }
  // The server handle text ("Collection-42"); none without a server object.
  virtual const char* GetServerHandle() { return nullptr; }
  // By default the descriptor's instance key and 152-byte entry identifier, which is what
  // every object with a descriptor answers; the store keeps its own.
  virtual void GetInstanceKey(SBinary* key);
  // MAPI_E_NO_SUPPORT without a descriptor.
  virtual HRESULT SetInstanceKey(const BYTE* bytes, ULONG size);
  virtual void GetEntryId(SBinary* entryId);

  // Differences used by the tables: object numbers; object paths in unsigned byte order
  // (-1, 0, 1); the path inside an entry identifier against the own one (-1 without a path);
  // instance keys, size first and then bytes.
  int CompareKey(VNMAPICommon* other);
  int CompareObjectPath(VNMAPICommon* other);
  virtual int ComparePathWithEntryId(const BYTE* entryId, ULONG size);
  int CompareInstanceKey(const BYTE* bytes, ULONG size);
  int CompareInstanceKeys(VNMAPICommon* other);

  // IMAPIProp::GetLastError of every provider object: the recorded first error as a
  // MAPIERROR from MAPI's allocators, when `result` is that error.
  HRESULT GetMAPIError(HRESULT result, ULONG flags, LPMAPIERROR* error);
  MAPILastError& LastError() { return lastError_; }

  // The cached property object held open for the object, under the process-wide lock.
  // Holds `object` (a reference) unless onlyIfNone is set and one is held: 1 when the given
  // object is now held, else 0.
  int HoldCacheObject(MAPIObject* object, BOOL onlyIfNone);
  // The held object with a reference; E_NOINTERFACE when none is held.
  HRESULT GetHeldCacheObject(MAPIObject** object);
  // Releases the held object; with clearOwnerLink its link back to this owner first.
  void ReleaseHeldCacheObject(BOOL clearOwnerLink);

  // The open flags of the object's cache entry: 2 to open an existing one; otherwise 0x112
  // (0x1112 for attachments); 8 more for objects kept in memory.
  ULONG CacheOpenFlags(BOOL openExisting);

  // The entry identifier as upper-case hexadecimal in a new system string; when
  // storeEntryIdHex is given, the store's own entry identifier too, as the store gives it.
  HRESULT GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex = nullptr);

  LPMAPISUP GetSupport() const { return support_; }
  IUnknown* GetOwner() const { return owner_; }
  void SetInMemory(ULONG inMemory) { inMemory_ = inMemory; }
  ULONG IsInMemory() const { return inMemory_; }

 protected:
  LPMAPISUP support_ = nullptr;
  LPALLOCATEBUFFER allocateBuffer_ = nullptr;
  LPALLOCATEMORE allocateMore_ = nullptr;
  LPFREEBUFFER freeBuffer_ = nullptr;
  LPMAPISUP supportForCalls_ = nullptr;
  IUnknown* owner_ = nullptr;
  MAPILastError lastError_;
  LONG rowIndex_ = -1;
  ULONG inMemory_ = 0;
  MAPIObject* heldCacheObject_ = nullptr;
};

// Gives the item a new error collector of the desktop client; a failure is ignored.
void AttachItemErrorObject(IItemObj* item);
// The item's error goes into the record when both the result and the code are non-zero;
// the collector is detached from the item in any case.
void TakeItemError(MAPILastError& record, IItemObj* item, HRESULT result, LONG code);

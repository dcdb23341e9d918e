// The cache root's only way to the directory stores: MAPIDirectoryStoreAccessorFile (file
// mode: a directory store of the type opened and closed around every call) and
// MAPIDirectoryStoreAccessorMemory (memory mode: six memory stores, one per entry type, for
// the life of the accessor).
#pragma once

#include "storekit/directories/directory_stores.h"
#include "storekit/properties/object_store_path.h"

class MAPIDirectoryStoreAccessor {
 public:
  MAPIDirectoryStoreAccessor() = default;
  virtual ~MAPIDirectoryStoreAccessor() = default;
  MAPIDirectoryStoreAccessor(const MAPIDirectoryStoreAccessor&) = delete;
  MAPIDirectoryStoreAccessor& operator=(const MAPIDirectoryStoreAccessor&) = delete;

  virtual HRESULT SetStore(MAPICacheStore* store);
  // The rest answer E_NOTIMPL here. Flags as for MAPIDirectoryStore::OpenDirectory; their
  // bit 0 opens the directory store read-only.
  virtual HRESULT OpenDirectoryFor(const BYTE* entryId, ULONG entryType, ULONG flags, MAPIDirectory** directory);
  virtual HRESULT OpenDirectoryOf(const char* objectPath, ULONG flags, MAPIDirectory** directory);
  virtual HRESULT CreateDirectory(const BYTE* entryId, ULONG entryType, MAPIDirectory** directory);
  virtual HRESULT AddEntry(const char* objectPath, MAPIDirectory* parent);
  virtual HRESULT RemoveEntryOfRecord(const BYTE* entryId, ULONG entryType);
  virtual HRESULT RemoveEntry(const char* objectPath);

 protected:
  MAPICacheStore* store_ = nullptr;
};

class MAPIDirectoryStoreAccessorFile : public MAPIDirectoryStoreAccessor {
 public:
  HRESULT OpenDirectoryFor(const BYTE* entryId, ULONG entryType, ULONG flags, MAPIDirectory** directory) override;
  HRESULT OpenDirectoryOf(const char* objectPath, ULONG flags, MAPIDirectory** directory) override;
  HRESULT CreateDirectory(const BYTE* entryId, ULONG entryType, MAPIDirectory** directory) override;
  // With a parent directory the entry is added to it (once) and saved; a folder also gets
  // its own empty directory stream in the parent's file. Without, through the type's store.
  HRESULT AddEntry(const char* objectPath, MAPIDirectory* parent) override;
  HRESULT RemoveEntryOfRecord(const BYTE* entryId, ULONG entryType) override;
  HRESULT RemoveEntry(const char* objectPath) override;
};

class MAPIDirectoryStoreAccessorMemory : public MAPIDirectoryStoreAccessor {
 public:
  // Records the store and opens the six memory stores writable; the first failure.
  HRESULT SetStore(MAPICacheStore* store) override;
  HRESULT OpenDirectoryFor(const BYTE* entryId, ULONG entryType, ULONG flags, MAPIDirectory** directory) override;
  HRESULT OpenDirectoryOf(const char* objectPath, ULONG flags, MAPIDirectory** directory) override;
  HRESULT CreateDirectory(const BYTE* entryId, ULONG entryType, MAPIDirectory** directory) override;
  HRESULT AddEntry(const char* objectPath, MAPIDirectory* parent) override;
  HRESULT RemoveEntryOfRecord(const BYTE* entryId, ULONG entryType) override;
  HRESULT RemoveEntry(const char* objectPath) override;

  // The memory store of an entry type; null for a type without one.
  MAPIDirectoryStoreVolatile2* StoreOfType(ULONG entryType);

 private:
  static constexpr int kStoreCount = 6;
  MAPIDirectoryStoreVolatile2 stores_[kStoreCount] = {
      MAPIDirectoryStoreVolatile2(kObjectTypeStore), MAPIDirectoryStoreVolatile2(kObjectTypeFolder),
      MAPIDirectoryStoreVolatile2(kObjectTypeMessage), MAPIDirectoryStoreVolatile2(kObjectTypeAssociatedMessage),
      MAPIDirectoryStoreVolatile2(kObjectTypeAttachment), MAPIDirectoryStoreVolatile2(kObjectTypeRecipient)};
};

// The cached property objects that do not work on a sub-storage of the cache root:
// MAPIObject1 keeps a private copy of its storage on memory and copies it into the root when
// saved; MAPIObject2 is the object of an owner that lives only in memory (a new message and
// its attachments and recipients), on a compound file on memory of its own.
#pragma once

#include <memory>
#include <vector>

#include "storekit/cache/cached_property_object.h"
#include "support/wide_strings.h"

class MAPIDirectoryStoreVolatile;

class MAPIObject1 : public MAPIObject {
 public:
  // Makes the private storage and fills it with a copy of the source (none: empty). When
  // the private storage cannot be made the object stays without storage.
  MAPIObject1(const char* name, IStorage* source, MAPICacheStore* store, int readOnly);

  // Commits the private storage and copies it into the cache root under the object's name.
  // KEEP_OPEN_READONLY also lets the private storage go and makes the object read-only.
  HRESULT SaveChanges(ULONG flags) override;
  const WCHAR* Name() const { return name_.GetText(); }

 private:
  WString name_;
};

class MAPIObject2 : public MAPIObject {
 public:
  // Over a compound file on memory made for it; in-memory and writable. The parent of an
  // attachment or recipient is its message.
  MAPIObject2(const char* path, IStorage* storage, IStorage* root, MAPICacheStore* store);

  // Commits its storage only; KEEP_OPEN_READONLY makes it read-only after a commit.
  HRESULT SaveChanges(ULONG flags) override;

  ULONG ParentNumber() const { return parentNumber_; }
  ULONG ParentType() const { return parentType_; }
  // The memory directory store of its children of the type, made when missing; null when
  // out of memory.
  MAPIDirectoryStoreVolatile* ChildDirectoryStore(ULONG entryType);

 protected:
  ~MAPIObject2() override;

 private:
  std::vector<std::unique_ptr<MAPIDirectoryStoreVolatile>> childStores_;
  ULONG parentNumber_ = 0;
  ULONG parentType_ = 0;
};

// The root storages of a store's local object cache: one compound file whose root holds a
// sub-storage per cached object (named by the object name: "5.fld", "12.msg", "objstg.dat"
// for the store's own object). MAPIObjectStoreRootStorageFile keeps it in "objstg.dat" in
// the store's local folder (file mode); MAPIObjectStoreRootStorageMemory keeps it on global
// memory within the memory budget, the objects numbered 1 to 4 also in ".xstg" files of their
// own, and MAPIObjectStoreRootStorageQ adds that messages keep no sub-storage (their
// properties travel as images in their directory entries).
#pragma once

#include <string>

#include "platform/ole.h"

class MAPICacheStore;
class MAPIDirectory;
class MAPIObject;

// State flags of a root storage.
inline constexpr ULONG kRootMadeHere = 0x1;    // this object created the compound file
inline constexpr ULONG kRootPrivateCopy = 0x2;  // works on a private copy "propobj%d.tmd"

inline constexpr const WCHAR* kObjectFileSuffix = u".xstg";
inline constexpr UINT IDS_MEMORY_CACHE_FULL = 1231;
// "propobj%d.tmd" numbers tried for a private copy.
inline constexpr int kPrivateCopyNumbers = 255;

class MAPIObjectStoreRootStorage {
 public:
  MAPIObjectStoreRootStorage() = default;
  virtual ~MAPIObjectStoreRootStorage();
  MAPIObjectStoreRootStorage(const MAPIObjectStoreRootStorage&) = delete;
  MAPIObjectStoreRootStorage& operator=(const MAPIObjectStoreRootStorage&) = delete;

  virtual int IsOpen();
  // Whether the medium is this process's memory: every opening of the store in the process
  // shares this root, and no other process reads it.
  virtual bool MediumIsProcessMemory() const { return false; }
  // 0, or E_OUTOFMEMORY when the cache has outgrown its memory budget.
  virtual HRESULT CheckMemoryLimit();
  // Keeps the store; 0 when a root is present or was shared from another logon of the store,
  // else non-zero for the subclass to make its own (1 in private-copy mode).
  virtual HRESULT Init(MAPICacheStore* store, ULONG flags);
  // Commits when changed (1 when nothing was due).
  virtual HRESULT Close();
  virtual HRESULT OpenRoot();
  // The cached object over the storage (none: a message's object without storage in memory
  // mode), read-only as asked. `parentName` names the object by its parent's object name.
  virtual HRESULT CreateObject(const char* path, int parentName, int readOnly, IStorage* storage,
                               MAPIObject** object);
  // A new empty sub-storage of the object (an existing one is replaced), committed. The
  // memory budget is checked first and only warns.
  virtual HRESULT CreateObjectStorage(const char* path, int force, IStorage** storage);
  // STG_E_FILENOTFOUND when the object has no sub-storage.
  virtual HRESULT OpenObjectStorage(const char* path, int parentName, int readOnly, int force,
                                    MAPIDirectory* directory, IStorage** storage);
  virtual HRESULT DeleteObjectStorage(const char* path);

  // 1 when nothing changed; E_POINTER without root; else the root commit's result.
  HRESULT CommitIfChanged();
  void CountChange() { ++changeCount_; }
  // Holds the given root in place of the current one.
  void ShareRoot(IStorage* root);
  IStorage* Root() const { return root_; }
  ULONG StateFlags() const { return stateFlags_; }
  ULONG ChangeCount() const { return changeCount_; }
  void SetPrivateCopyMode() { stateFlags_ |= kRootPrivateCopy; }

 protected:
  // The sub-storage name of the path: its object name, or its parent's; false for a refused
  // path.
  static bool StorageName(const char* path, int parentName, std::u16string& name);
  HRESULT OpenSubStorage(const char* path, int parentName, int readOnly, IStorage** storage);

  ULONG stateFlags_ = 0;
  ULONG changeCount_ = 0;
  IStorage* root_ = nullptr;
  MAPICacheStore* store_ = nullptr;  // owns this object
};

class MAPIObjectStoreRootStorageFile : public MAPIObjectStoreRootStorage {
 public:
  ~MAPIObjectStoreRootStorageFile() override;

  int IsOpen() override;
  // Opens (or creates) "objstg.dat", or a private copy of it, and registers the root.
  HRESULT Init(MAPICacheStore* store, ULONG flags) override;
  // Commits when changed and lets the root go (a private copy is deleted): 0.
  HRESULT Close() override;
  HRESULT OpenRoot() override;

  const std::u16string& RootPath() const { return rootPath_; }

 private:
  HRESULT MakePrivateCopy();

  std::u16string rootPath_;
};

class MAPIObjectStoreRootStorageMemory : public MAPIObjectStoreRootStorage {
 public:
  ~MAPIObjectStoreRootStorageMemory() override;

  bool MediumIsProcessMemory() const override { return true; }
  HRESULT CheckMemoryLimit() override;
  HRESULT Init(MAPICacheStore* store, ULONG flags) override;
  HRESULT CreateObject(const char* path, int parentName, int readOnly, IStorage* storage,
                       MAPIObject** object) override;
  // Objects numbered 1 to 4 are read from their ".xstg" file: read-only, the file itself;
  // writable, the file copied into the object's sub-storage (made when the memory root lacks
  // it). A file that exists but cannot be read is reported (STG_E_DOCFILECORRUPT) unless the
  // memory root still holds the object.
  HRESULT OpenObjectStorage(const char* path, int parentName, int readOnly, int force, MAPIDirectory* directory,
                            IStorage** storage) override;

 protected:
  // The ".xstg" path of an object numbered 1 to 4 (unless cached objects work on private
  // copies); false otherwise.
  bool ObjectFilePath(const char* path, int parentName, std::u16string& filePath);
};

class MAPIObjectStoreRootStorageQ : public MAPIObjectStoreRootStorageMemory {
 public:
  HRESULT CreateObject(const char* path, int parentName, int readOnly, IStorage* storage,
                       MAPIObject** object) override;
  HRESULT CreateObjectStorage(const char* path, int force, IStorage** storage) override;
  // A message without the force flag has no storage: STG_E_FILENOTFOUND when the given
  // directory does not list it, else 0.
  HRESULT OpenObjectStorage(const char* path, int parentName, int readOnly, int force, MAPIDirectory* directory,
                            IStorage** storage) override;
  HRESULT DeleteObjectStorage(const char* path) override;
};

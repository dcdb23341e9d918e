// Directory stores: one compound file per object type of the listed children, with one
// directory stream per parent object, named by the parent's object name ("5.fld" for the
// subfolders of folder 5 in "flddir.dat" and for its messages in "msgdir.dat", "12.msg" for
// the attachments of message 12 in "attdir.dat").
//
// MAPIDirectoryStore keeps the file in the store's local cache folder (file mode);
// MAPIDirectoryStoreVolatile keeps it in global memory; MAPIDirectoryStoreVolatile2 is the
// memory kind of a whole store, whose directories of the objects numbered 1 to 4 are also
// mirrored to "dir_%d_%X.xstrm" files in the store's local cache folder.
#pragma once

#include "platform/ole.h"
#include "support/system_strings.h"

class MAPICacheStore;
class MAPIDirectory;
class MAPIObjectStorePath;

// MAPIDirectoryStore::OpenDirectory flags.
inline constexpr ULONG kOpenDirectoryReadOnly = 0x1;      // the accessors' Open flag
inline constexpr ULONG kOpenDirectoryRegisteredOnly = 0x10;

// The suffix of a mirror file.
inline constexpr const WCHAR* kMirrorFileSuffix = u".xstrm";

// The file of an entry type: "flddir.dat", "amsdir.dat", "msgdir.dat", "attdir.dat",
// "recipdir.dat".
const char* DirectoryFileName(ULONG entryType);
// 1 for the objects numbered 1 to 4, whose directories are mirrored to files.
int IsMirroredObjectNumber(ULONG number);
// Writes an empty directory into a new stream of the storage named by the path's object
// name, and commits the stream (not the storage).
HRESULT WriteEmptyDirectoryStream(IStorage* storage, MAPIObjectStorePath& path);

class MAPIDirectoryStore {
 public:
  explicit MAPIDirectoryStore(ULONG entryType);
  virtual ~MAPIDirectoryStore();
  MAPIDirectoryStore(const MAPIDirectoryStore&) = delete;
  MAPIDirectoryStore& operator=(const MAPIDirectoryStore&) = delete;

  // Uses the compound file a registered directory of the store and type holds, else opens
  // (or creates) the type's file in the store's local cache folder. E_UNEXPECTED when open
  // already, E_POINTER without a store.
  virtual HRESULT Open(int readOnly, MAPICacheStore* store);
  // Commits when something changed (unless read-only) and releases the file: the commit's
  // result, 1 when nothing was due, 0 when read-only.
  virtual HRESULT Close();
  virtual HRESULT CreateDirectoryFor(const BYTE* entryId, MAPIDirectory** directory);
  // A new, empty, registered directory stream of the name (an existing one is replaced).
  virtual HRESULT CreateDirectory(const char* name, MAPIDirectory** directory);
  virtual HRESULT OpenDirectoryFor(const BYTE* entryId, ULONG flags, MAPIDirectory** directory);
  // A copy of the registered directory of the name; else (unless flag 0x10 asks for
  // registered ones only) the directory loaded from its stream, created when missing in a
  // writable store.
  virtual HRESULT OpenDirectory(const char* name, ULONG flags, MAPIDirectory** directory);
  // Adds the object to its parent's directory (the registered one itself when there is one)
  // and saves it; a folder also gets its own empty directory stream.
  virtual HRESULT AddEntry(const char* objectPath);
  // Removes the object from its parent's directory: from the registered one itself when
  // there is one, else by marking its record in the stream. With the flag, or for a folder,
  // also destroys the object's own directory stream.
  virtual HRESULT RemoveEntry(const char* objectPath, int destroyOwnDirectory);
  virtual HRESULT CreateEmptyDirectory(const char* objectPath);

  // 1 when nothing changed; E_ACCESSDENIED when read-only; E_POINTER without file.
  HRESULT CommitIfChanged();

  IStorage* GetStorage() const { return storage_; }
  ULONG GetEntryType() const { return entryType_; }
  int IsReadOnly() const { return readOnly_; }

 protected:
  HRESULT CreateDirectoryStream(const WCHAR* name, IStream** stream);
  HRESULT RemoveRecordInPlace(MAPIObjectStorePath& path);
  HRESULT FindDirectoryToChange(const char* parentName, MAPIDirectory** directory);
  // Loads `loaded` (null when it could not be made) from `stream`, which it releases, and
  // hands it out.
  HRESULT LoadDirectory(MAPIDirectory* loaded, IStream* stream, MAPIDirectory** directory);
  // Whether the directory streams live only in memory; their directories then write behind
  // (MAPIDirectory::DeferWritesUntilRead).
  virtual bool KeepsStreamsInMemory() const { return false; }
  void AdoptDirectory(MAPIDirectory* made) const;

  int readOnly_ = 0;
  int changeCount_ = 0;
  ULONG entryType_;
  BString fileName_;
  IStorage* storage_ = nullptr;
  MAPICacheStore* store_ = nullptr;
};

class MAPIDirectoryStoreVolatile : public MAPIDirectoryStore {
 public:
  using MAPIDirectoryStore::MAPIDirectoryStore;
  ~MAPIDirectoryStoreVolatile() override;

  // Records the store and makes the memory file on first use; the store is writable.
  HRESULT Open(int readOnly, MAPICacheStore* store) override;
  // Commits nothing: the memory file is read through this store's storage alone, which sees
  // every change uncommitted, and it stays until the object goes.
  HRESULT Close() override;

 protected:
  bool KeepsStreamsInMemory() const override { return true; }
};

class MAPIDirectoryStoreVolatile2 : public MAPIDirectoryStoreVolatile {
 public:
  using MAPIDirectoryStoreVolatile::MAPIDirectoryStoreVolatile;

  // Records the read-only flag; the first open makes the memory file (and is writable).
  HRESULT Open(int readOnly, MAPICacheStore* store) override;
  // The directories of the objects numbered 1 to 4 are mirrored directories; their file is
  // first written by their first save.
  HRESULT CreateDirectory(const char* name, MAPIDirectory** directory) override;
  // As the base, but a directory of an object numbered 1 to 4 is loaded as a mirrored
  // directory, and one missing from the memory file (a new process) is restored from its
  // mirror file first, so the top folders keep their children across restarts.
  HRESULT OpenDirectory(const char* name, ULONG flags, MAPIDirectory** directory) override;
  // As the base; a removed object numbered 1 to 4 also loses its mirror file when the flag
  // is set or it is a folder.
  HRESULT RemoveEntry(const char* objectPath, int destroyOwnDirectory) override;

 private:
  // Copies the mirror file into a new stream `name` of the memory file (at most
  // kMaxStreamBytes); STG_E_FILENOTFOUND when there is no mirror file.
  HRESULT RestoreFromFile(const WCHAR* name, const WCHAR* mirrorPath, IStream** stream);
};

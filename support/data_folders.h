// Local data under the client's Work and Cache locations: the folder layout, path tests,
// directory primitives, item, backup, temporary and store files, the clean-up of a store's
// files through the file-creation log, and a guarded tree delete that stays inside the
// Work and Cache locations. Paths are built in buffers of kPathChars characters.
#pragma once

#include "platform/win32/kernel/types.h"

class WString;
class AString;
class VnsupCore;

inline constexpr size_t kPathChars = 260;
inline constexpr int kItemPathLimit = 252;          // an item file's whole path stays below this
inline constexpr size_t kMaxNameComponentChars = 255;  // a name from outside, once made safe

// MakeItemFilePath modes.
inline constexpr int ITEM_FILE_MODE_LOGGED = 0;
inline constexpr int ITEM_FILE_MODE_BACKUP = 1;

// DelFlags bits read by CleanLocalFiles.
inline constexpr DWORD DELFLAGS_STORE_FOLDER = 0x1;
inline constexpr DWORD DELFLAGS_ITEM_FILES = 0x8000;

inline constexpr const WCHAR* kFileLogCreator = u"VNCMS";

int IsRootPath(const WCHAR* path);
int HasWildcard(const WCHAR* path);
int DirectoryExists(const WCHAR* path);
int FileExists(const WCHAR* path);

// The MAPI work folder, with a sub folder when given; 0 or the Win32 error of a creation.
DWORD GetWorkMapiFolder(const WCHAR* subFolder, WCHAR* buffer, int create);
// The store's local folder: the MAPI work folder and the store key text.
DWORD GetStoreLocalFolder(const WCHAR* storeKey, WCHAR* buffer, int create);
// The Cache location and "MAPI" (kPathChars); empty when they do not fit.
WCHAR* GetCacheMapiFolder(WCHAR* buffer);
HRESULT CreateCacheMapiFolder();

// A file name (ANSI) in the store's local folder, logged when new.
HRESULT ReserveStoreFilePath(const WCHAR* storeKey, const char* fileName, WCHAR* out);
// "dir_%d_%X%s" (or "dir_%s_%X%s") in the store's local folder, as a new string.
HRESULT MakeItemFolderPath(const WCHAR* storeKey, const WCHAR* id, const WCHAR* suffix, DWORD value, WString** out);
HRESULT MakeTempFileInCache(WCHAR* out);
HRESULT MakeItemFilePath(const WCHAR* subject, const WCHAR* extension, WCHAR* out, int tick, int clean, int mode);
HRESULT GetFileSize64(const WCHAR* path, DWORD* low, DWORD* high);
// Cuts the path at the last '.' of its file name (never inside a folder) and appends the
// extension; the text.
const char* ReplaceExtensionA(AString& path, const char* extension);

// Turns a name from outside into one safe file-name component in place (capacity in
// characters): separators and reserved characters become '_', "." and ".." and device
// names are prefixed, the length is bounded. Answers the new length.
size_t MakeSafeNameComponent(WCHAR* name, size_t capacity);

// A store's clean-up by the DelFlags value; the attachment temporary files are deleted by
// the given routine (the messages' own) when one is given.
void CleanLocalFiles(const WCHAR* storeKey, DWORD delFlags, void (*deleteAttachmentTempFiles)());

// A temporary file that disappears with its holder.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Discard(); }

  int SetPath(const WCHAR* path);
  void SetHandle(HANDLE handle) { handle_ = handle; }
  const WCHAR* GetPath() const { return path_; }
  void Discard();

 private:
  WCHAR* path_ = nullptr;
  HANDLE handle_ = nullptr;
};

// Empties a folder tree that lies inside the Work or Cache location. It never changes the
// current directory, follows no symbolic link and refuses any path outside those
// locations or outside the root folder it was given.
class GuardedTreeDelete {
 public:
  explicit GuardedTreeDelete(VnsupCore& core) : core_(core) {}

  // Empties `folder` (which must lie inside `root`); files only with deleteFiles. 1 when the
  // walk ended normally, 0 when a check refused a path (the walk stops there).
  int DeleteTree(const WCHAR* folder, const WCHAR* root, LONG* failures, int deleteFiles);
  // 1 when the entry of `folder` may be removed, its full path then in GetPath().
  int CheckPath(const WCHAR* folder, const WCHAR* entryName, const WCHAR* root);
  const WCHAR* GetPath() const { return path_; }

 private:
  VnsupCore& core_;
  WCHAR path_[kPathChars] = {};
};

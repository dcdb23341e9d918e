// The two per-folder caches the contents table uses in the memory cache mode: the counted
// hold on the folder's message directory (VNMAPIFolderChildCache), which keeps one
// directory across table instances, and the holder of the folder's cached contents rows.
// Both live inside the folder object and let go of what they hold when it goes.
#pragma once

#include "platform/mapi.h"

class MAPIDirectory;
class MAPIEntry;
class MAPITableRowCache;
class VNMAPIFolder;

class VNMAPIFolderChildCache {
 public:
  static constexpr ULONG kObjectType = 5;  // messages

  explicit VNMAPIFolderChildCache(VNMAPIFolder* owner) : owner_(owner) {}
  ~VNMAPIFolderChildCache() { Release(TRUE); }
  VNMAPIFolderChildCache(const VNMAPIFolderChildCache&) = delete;
  VNMAPIFolderChildCache& operator=(const VNMAPIFolderChildCache&) = delete;

  // Only server folders in the memory cache mode keep a held directory.
  bool IsActive() const;
  // Holds the message directory (opened, created when asked): 0; 1 when one was held
  // already (one more hold); E_NOTIMPL outside the mode; the open's failure.
  HRESULT Acquire(BOOL create);
  // One hold less (every hold with force); the last saves the directory and lets it go.
  void Release(BOOL force);
  // Saves first when others hold the directory too, then Release.
  void ReleaseAndSave();
  // Holds the given directory in place of any other: 1; 0 outside the mode.
  HRESULT Set(MAPIDirectory* directory);
  // Hands the held directory to the caller with its reference; none is held afterwards.
  MAPIDirectory* Take();
  // The entry of an object number in the held directory, with a reference; E_NOTIMPL
  // without a held directory, MAPI_E_NOT_FOUND.
  HRESULT FindEntry(ULONG objectNumber, MAPIEntry** entry);
  HRESULT FindEntryByName(const char* name, MAPIEntry** entry);
  // Clears every entry's links to its open objects (under the process-wide lock).
  static void UnlinkEntries(MAPIDirectory* directory);

  MAPIDirectory* Held() const { return directory_; }
  LONG HoldCount() const { return holds_; }

 private:
  VNMAPIFolder* owner_;
  MAPIDirectory* directory_ = nullptr;
  LONG holds_ = 0;
};

// The folder's cached contents rows (owned); dropping them parks a calendar's rows in the
// process-wide folder table cache.
class FolderRowCacheHolder {
 public:
  explicit FolderRowCacheHolder(VNMAPIFolder* owner) : owner_(owner) {}
  ~FolderRowCacheHolder();
  FolderRowCacheHolder(const FolderRowCacheHolder&) = delete;
  FolderRowCacheHolder& operator=(const FolderRowCacheHolder&) = delete;

  MAPITableRowCache* Get() const { return rows_; }
  // Takes ownership of a new row cache (the old one dropped first).
  void Reset(MAPITableRowCache* rows);
  // Drops the rows: 1 when there were none.
  HRESULT Drop();

 private:
  VNMAPIFolder* owner_;
  MAPITableRowCache* rows_ = nullptr;
};

// The add-in's cache of folder pictures, one entry per icon kind and variant: allocated with
// 16 entries when the provider accepts the add-in's window, freed with the add-in.
#pragma once

#include "platform/ole.h"
#include "platform/win32.h"

// Where the cache's pictures come from: the desktop client's item, asked per variant.
class FolderIconSource {
 public:
  virtual ~FolderIconSource() = default;
  virtual HRESULT IconKind(SHORT variant, LONG* kind) = 0;
  // form 0: the first picture, 1: the second; a success may leave *picture null.
  virtual HRESULT IconPicture(SHORT variant, LONG form, IPictureDisp** picture) = 0;
};

struct FolderIconEntry {
  IPictureDisp* first = nullptr;   // one reference each, the cache's
  IPictureDisp* second = nullptr;
  LONG iconKind = 0;
  SHORT reserved = -1;
  BYTE variant = 0;  // set for entries made for the mapped-folder variant
};

class FolderIconCache {
 public:
  static constexpr int kAddinEntries = 16;

  FolderIconCache() = default;
  ~FolderIconCache() { Free(); }
  FolderIconCache(const FolderIconCache&) = delete;
  FolderIconCache& operator=(const FolderIconCache&) = delete;

  // count zeroed entries: 1, or 0 when out of memory (the cache is then left empty).
  int Allocate(int count);
  // Destroys both icons, releases the pictures of every entry in use, frees the entries.
  void Free();
  // Adds an entry holding its own references: its 1-based index, 0 when the cache is full.
  int Add(IPictureDisp* first, IPictureDisp* second, LONG iconKind, bool variant);
  // The first or second picture of entry `index` (1-based), AddRef'd; E_NOINTERFACE for an
  // empty or out-of-range index.
  HRESULT GetPicture(int index, bool wantFirst, IPictureDisp** picture) const;

  // The entry for the source's icon kind and variant, made (with the pictures wanted) when
  // there is none; *index 0 when there is none and none could be made. The answer is the
  // source's to the kind question, or the failing picture request's.
  HRESULT Lookup(FolderIconSource& source, SHORT variant, bool wantFirst, bool wantSecond, int* index);
  // The icon kind of entry `index` (1-based); 0 for an empty or out-of-range index.
  LONG KindOf(int index) const;
  // Whether either icon handle holds the default application icon a failed lookup loaded.
  bool HasFallbackIcon() const { return icons_[0] != nullptr || icons_[1] != nullptr; }

  int Used() const { return used_; }
  int Capacity() const { return capacity_; }

 private:
  HICON icons_[2] = {};
  LONG reserved_ = -1;
  int used_ = 0;
  int capacity_ = 0;
  FolderIconEntry* entries_ = nullptr;
};

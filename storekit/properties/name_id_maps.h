// Named-property mapping: names to ids and back through the fixed tables, Outlook's
// identity ranges, the 0x9200 range, the product's set and the owner's stored name map.
#pragma once

#include "storekit/properties/stored_name_map.h"

#include <memory>
#include <vector>

class MAPIPropProcessor;
class MAPIPropTagList;

// Builds the MAPINAMEID array GetNamesFromIDs answers: one MAPI buffer whose pointer
// array, entries, names and GUIDs are all freed with it.
class MAPINameId {
 public:
  explicit MAPINameId(ULONG capacity);
  virtual ~MAPINameId() { Free(); }
  MAPINameId(const MAPINameId&) = delete;
  MAPINameId& operator=(const MAPINameId&) = delete;

  HRESULT Add(ULONG kind, ULONG number, const WCHAR* name, const GUID* set);
  virtual HRESULT AddEntry(const StoredName& entry);
  void Detach(ULONG* count, MAPINAMEID*** names);
  void Free();
  ULONG Count() const { return count_; }

 private:
  ULONG count_ = 0;
  ULONG capacity_ = 0;
  MAPINAMEID** pointers_ = nullptr;
  MAPINAMEID* entries_ = nullptr;
};

// The store's cache of loaded maps, at most one holder per (object number, object type).
class MAPINameMapCache {
 public:
  MAPINameIdStorageProp* Find(ULONG objectNumber, ULONG objectType) const;
  void Put(std::unique_ptr<MAPINameIdStorageProp> holder);

 private:
  std::vector<std::unique_ptr<MAPINameIdStorageProp>> holders_;
};

// The cached object whose names are mapped.
struct NameMapOwner {
  IMAPIProp* object = nullptr;
  ULONG objectNumber = 0;
  ULONG objectType = 0;
  MAPIPropProcessor* processor = nullptr;
  MAPINameMapCache* cache = nullptr;
};

constexpr ULONG kStoredIdBase = 0xA800;
constexpr ULONG kStoredIdLast = 0xB7FF;
constexpr ULONG kMessageStoredIdBase = 0xB800;
constexpr ULONG kMessageStoredIdLast = 0xFFFE;

class MAPINameIdMapContext;

// The arguments of one mapping call and the names-to-ids direction.
class MAPINameIdMapsReadOnly {
 public:
  MAPINameIdMapsReadOnly(const NameMapOwner* owner, SPropTagArray* tags, const GUID* setFilter, ULONG nameCount,
                         MAPINAMEID** names);
  virtual ~MAPINameIdMapsReadOnly() = default;

  // Names to tags (type PT_UNSPECIFIED). `ownerType` picks the range of new ids (messages
  // from 0xB800, other objects from 0xA800). Without a context only the fixed sources are
  // asked: E_NOTIMPL when a name needs a stored map, so a caller that passes no list only
  // learns whether every name is fixed.
  HRESULT MapNamesToIds(ULONG ownerType, MAPIPropTagList* out, ULONG* errorCount, MAPINameIdMapContext* context);
  // `created` non-null allows new names (MAPI_CREATE) and counts them. A caller's array
  // (at least one slot per name) is filled in place, its non-zero slots kept; without one a
  // new array is handed out. The caller's array is never freed or replaced.
  HRESULT GetIDsFromNames(SPropTagArray** tags, ULONG* created);
  HRESULT GetIDsFromNamesAlloc(SPropTagArray** tags, ULONG* created);
  void SetSourceObject(IMAPIProp* source) { source_ = source; }

 protected:
  const NameMapOwner* owner_;
  SPropTagArray* tags_;
  const GUID* setFilter_;
  ULONG nameCount_;
  MAPINAMEID** names_;
  IMAPIProp* source_ = nullptr;
};

// The ids-to-names direction.
class MAPINameIdMaps : public MAPINameIdMapsReadOnly {
 public:
  using MAPINameIdMapsReadOnly::MAPINameIdMapsReadOnly;

  HRESULT GetNamesFromIDs(ULONG flags, SPropTagArray** tags, ULONG* count, MAPINAMEID*** names);
  HRESULT GetNamesOfIds(ULONG* count, MAPINAMEID*** names);
  HRESULT GetAllNames(SPropTagArray** tags, ULONG* count, MAPINAMEID*** names);
};

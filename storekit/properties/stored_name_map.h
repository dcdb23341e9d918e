// The stored name map: property 0x660D1102 (PT_MV_BINARY) of a cached object, one element
// per named property in the order the names were added. Element layout (little-endian):
// id << 16 at 0, set GUID at 4, kind at 20, number at 24, and for string names the UTF-16
// name with its terminator at 28 followed by two zero bytes (32 + 2n bytes for n characters). The map is kept across runs, so entries are written
// field by field and checked when read.
#pragma once

#include "platform/mapi/base/types.h"

#include <string>
#include <vector>

struct IMAPIProp;
class MAPIPropValues;
class MAPINameId;

constexpr ULONG PR_VN_NAME_MAP = PROP_TAG(PT_MV_BINARY, 0x660D);

// One entry as read from the map.
struct StoredName {
  ULONG id = 0;
  GUID set = {};
  ULONG kind = MNID_ID;
  ULONG number = 0;
  std::u16string name;  // MNID_STRING only
};

// Reads one element; false for an element shorter than 32 bytes, of an unknown kind, or
// whose name does not end inside it.
bool ReadStoredName(const SBinary& element, StoredName& entry);

// The element bytes of a name given `id`.
bool EncodeStoredName(const MAPINAMEID& name, ULONG id, std::vector<BYTE>& element);

// Whether a stored entry names the same property: kind, set and number or name (the name
// without regard to case).
bool StoredNameMatches(const StoredName& entry, const MAPINAMEID& name);

// How AddName grows the entry array: its first size, the factor, and the most entries a
// MAPI buffer size can hold.
inline constexpr ULONG kFirstNameMapEntries = 16;
inline constexpr ULONG kNameMapGrowth = 2;
inline constexpr ULONG kLargestNameMapEntries = 0xFFFFFFFFu / sizeof(SBinary);

// Holder of one object's map value (a MAPI buffer), keyed by the object's number and type.
class MAPINameIdStorageProp {
 public:
  MAPINameIdStorageProp() = default;
  ~MAPINameIdStorageProp() { FreeValue(); }
  MAPINameIdStorageProp(const MAPINameIdStorageProp&) = delete;
  MAPINameIdStorageProp& operator=(const MAPINameIdStorageProp&) = delete;

  // Reads the map property; MAPI_W_ERRORS_RETURNED (nothing kept) when the object has none.
  HRESULT Load(IMAPIProp* object, ULONG objectNumber, ULONG objectType);
  // Writes the held value with SetProps, then SaveChanges.
  HRESULT Save(IMAPIProp* object, ULONG objectNumber, ULONG objectType);
  HRESULT CreateEmpty();
  HRESULT CopyTo(MAPINameIdStorageProp& other) const;
  // Appends an entry (amortised constant: the entry array grows geometrically).
  HRESULT AddName(const MAPINAMEID& name, ULONG id);
  // Holds the first value of `values`, which gives up its whole array; MAPI_E_NOT_FOUND
  // (nothing held) when the array is empty.
  HRESULT AttachValue(MAPIPropValues& values, ULONG objectNumber, ULONG objectType);
  // Hands the first entry whose id is the tag's property id (any type) to `names`, within
  // `setFilter` when given: S_OK or the builder's failure; MAPI_E_NOT_FOUND when no entry has
  // the id; E_POINTER when no map is held.
  HRESULT FindName(ULONG tag, MAPINameId& names, const GUID* setFilter = nullptr) const;
  void FreeValue();

  ULONG Count() const;
  const SBinary* Entries() const;
  const SPropValue* Value() const { return value_; }
  ULONG PropTag() const { return value_ ? value_->ulPropTag : 0; }
  bool HoldsMap() const { return value_ && value_->ulPropTag == PR_VN_NAME_MAP; }
  ULONG ObjectNumber() const { return objectNumber_; }
  ULONG ObjectType() const { return objectType_; }
  void SetKey(ULONG objectNumber, ULONG objectType) {
    objectNumber_ = objectNumber;
    objectType_ = objectType;
  }

 private:
  ULONG objectNumber_ = 0xFFFFFFFF;
  ULONG objectType_ = 0xFFFFFFFF;
  SPropValue* value_ = nullptr;
  // Entries the value's array has room for; 0 for an array this holder did not make.
  ULONG capacity_ = 0;
};

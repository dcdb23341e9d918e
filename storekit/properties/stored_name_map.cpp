/*
 * Keeps an object's named properties as packed binary elements inside one MAPI property value.
 * EncodeStoredName and ReadStoredName are the two sides of the element layout and must change
 * together. The holder gets its value from Load, CreateEmpty, CopyTo or AttachValue, and AddName
 * and FindName then work on it only while its tag is the name map's. Everything AddName allocates
 * hangs on the value's own buffer, so FreeValue releases it all with one call.
 */
#include "storekit/properties/stored_name_map.h"

#include "storekit/properties/name_id_maps.h"
#include "storekit/properties/prop_values.h"
#include "platform/mapi/base/buffers.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/helpers.h"
#include "platform/mapi/base/interfaces.h"
#include "platform/win32/kernel/text.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr ULONG kIdAt = 0;
constexpr ULONG kSetAt = 4;
constexpr ULONG kKindAt = 20;
constexpr ULONG kNumberAt = 24;
constexpr ULONG kNameAt = 28;
constexpr ULONG kFixedEntrySize = 32;
constexpr ULONG kStoredIdShift = 16;
constexpr size_t kMaxNameLength = 0x7FFF;

// Copying the bytes avoids an aligned read, since an element's data may start at any address.
ULONG ReadStoredU32(const BYTE* p) {
  ULONG v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void WriteStoredU32(BYTE* p, ULONG v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

// On false the entry may already be partly filled, so callers must not use it.
bool ReadStoredName(const SBinary& element, StoredName& entry) {
  if (!element.lpb || element.cb < kFixedEntrySize) return false;
  const BYTE* p = element.lpb;
  // The id sits in the upper half of the field: 0x80010000 gives 0x8001.
  entry.id = ReadStoredU32(p + kIdAt) >> kStoredIdShift;
  std::memcpy(&entry.set, p + kSetAt, sizeof(GUID));
  entry.kind = ReadStoredU32(p + kKindAt);
  entry.number = ReadStoredU32(p + kNumberAt);
  // The entry may be reused from an earlier read, and the loop below only appends.
  entry.name.clear();
  if (entry.kind == MNID_ID) return true;
  if (entry.kind != MNID_STRING) return false;
  // The name runs to its terminator, which must lie inside the element.
  for (ULONG at = kNameAt; at + sizeof(char16_t) <= element.cb; at += sizeof(char16_t)) {
    char16_t c;
    std::memcpy(&c, p + at, sizeof c);
    if (c == 0) return true;
    entry.name.push_back(c);
  }
  return false;
}

// The name "ab" makes 32 + 4 = 36 bytes: the text at 28 to 31, its terminator at 32 and two more
// zero bytes at 34. A numeric name takes just the fixed 32.
bool EncodeStoredName(const MAPINAMEID& name, ULONG id, std::vector<BYTE>& element) {
  size_t length = 0;
  if (name.ulKind == MNID_STRING) {
    if (!name.Kind.lpwstrName) return false;
    length = wcslen(name.Kind.lpwstrName);
    if (length > kMaxNameLength) return false;
  } else if (name.ulKind != MNID_ID) {
    return false;
  }
  // A string entry is the fixed 32 bytes plus two per character: the name, its terminator and
  // two zero bytes, so even an empty name makes an entry the reader takes.
  element.assign(kFixedEntrySize + (name.ulKind == MNID_STRING ? length * sizeof(char16_t) : 0), 0);
  // Only the low 16 bits of `id` survive the shift, which is all a property id has.
  WriteStoredU32(element.data() + kIdAt, id << kStoredIdShift);
  // Without a set GUID the field stays zero, and StoredNameMatches treats a null set the same way.
  if (name.lpguid) std::memcpy(element.data() + kSetAt, name.lpguid, sizeof(GUID));
  WriteStoredU32(element.data() + kKindAt, name.ulKind);
  if (name.ulKind == MNID_ID) WriteStoredU32(element.data() + kNumberAt, static_cast<ULONG>(name.Kind.lID));
  else std::memcpy(element.data() + kNameAt, name.Kind.lpwstrName, length * sizeof(char16_t));
  return true;
}

bool StoredNameMatches(const StoredName& entry, const MAPINAMEID& name) {
  if (entry.kind != name.ulKind) return false;
  const GUID zero = {};
  if (!IsEqualGUID(entry.set, name.lpguid ? *name.lpguid : zero)) return false;
  if (name.ulKind == MNID_ID) return entry.number == static_cast<ULONG>(name.Kind.lID);
  return name.Kind.lpwstrName && _wcsicmp(entry.name.c_str(), name.Kind.lpwstrName) == 0;
}

void MAPINameIdStorageProp::FreeValue() {
  MAPIFreeBuffer(value_);
  value_ = nullptr;
  // Zero makes the next AddName build its own array, because the spare room in an array from
  // elsewhere is unknown.
  capacity_ = 0;
}

ULONG MAPINameIdStorageProp::Count() const { return HoldsMap() ? value_->Value.MVbin.cValues : 0; }
const SBinary* MAPINameIdStorageProp::Entries() const { return HoldsMap() ? value_->Value.MVbin.lpbin : nullptr; }

HRESULT MAPINameIdStorageProp::Load(IMAPIProp* object, ULONG objectNumber, ULONG objectType) {
  if (!object) return E_INVALIDARG;
  // The key changes even when the read fails, while the value held before is dropped only once a
  // new one has arrived.
  SetKey(objectNumber, objectType);
  SizedSPropTagArray(1, tags) = {1, {PR_VN_NAME_MAP}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  HRESULT hr = object->GetProps(reinterpret_cast<SPropTagArray*>(&tags), 0, &count, &values);
  if (FAILED(hr)) return hr;
  // GetProps can succeed with a warning and put an error value in the missing property's place, so
  // the returned tag is checked too.
  if (hr != S_OK || !values || count != 1 || values->ulPropTag != PR_VN_NAME_MAP) {
    MAPIFreeBuffer(values);
    return MAPI_W_ERRORS_RETURNED;
  }
  FreeValue();
  value_ = values;
  return S_OK;
}

HRESULT MAPINameIdStorageProp::Save(IMAPIProp* object, ULONG objectNumber, ULONG objectType) {
  if (!object || !value_) return E_INVALIDARG;
  SetKey(objectNumber, objectType);
  SPropProblemArray* problems = nullptr;
  HRESULT hr = object->SetProps(1, value_, &problems);
  // SetProps can return success and still report a problem with the property. The count is read
  // before the array is freed.
  const bool refused = problems && problems->cProblem;
  MAPIFreeBuffer(problems);
  if (FAILED(hr)) return hr;
  if (refused) return MAPI_E_CALL_FAILED;
  return object->SaveChanges(0);
}

HRESULT MAPINameIdStorageProp::CreateEmpty() {
  void* block = nullptr;
  if (FAILED(MAPIAllocateBuffer(sizeof(SPropValue), &block))) return E_OUTOFMEMORY;
  // The old value goes only after the new block is allocated, so lack of memory leaves the holder
  // as it was.
  FreeValue();
  value_ = static_cast<SPropValue*>(block);
  std::memset(value_, 0, sizeof *value_);
  value_->ulPropTag = PR_VN_NAME_MAP;
  return S_OK;
}

HRESULT MAPINameIdStorageProp::CopyTo(MAPINameIdStorageProp& other) const {
  if (!value_) return S_FALSE;
  SPropValue* copy = nullptr;
  SPropValue source = *value_;
  if (FAILED(ScDupPropset(1, &source, MAPIAllocateBuffer, &copy))) return E_OUTOFMEMORY;
  // FreeValue also resets the other holder's capacity, so its first AddName moves the entries to
  // an array with spare room.
  other.FreeValue();
  other.value_ = copy;
  other.SetKey(objectNumber_, objectType_);
  return S_OK;
}

HRESULT MAPINameIdStorageProp::AddName(const MAPINAMEID& name, ULONG id) {
  if (!HoldsMap()) return E_POINTER;
  std::vector<BYTE> element;
  if (!EncodeStoredName(name, id, element)) return E_INVALIDARG;
  const ULONG count = value_->Value.MVbin.cValues;
  // The entry array grows geometrically: a replaced array stays in the value's buffer chain
  // until the value is freed, so growing by one would keep a quadratic total.
  if (count >= capacity_) {
    // This bound keeps both the doubled count and its size in bytes within a ULONG.
    if (count > kLargestNameMapEntries / kNameMapGrowth) return E_OUTOFMEMORY;
    // A new map gets room for 16 entries and doubles to 32 at the 17th. A loaded map of 20 starts
    // with capacity 0 and gets 40.
    const ULONG capacity = std::max(kFirstNameMapEntries, count * kNameMapGrowth);
    void* array = nullptr;
    // Memory from MAPIAllocateMore is tied to value_ and must not be freed on its own.
    if (FAILED(MAPIAllocateMore(capacity * static_cast<ULONG>(sizeof(SBinary)), value_, &array)))
      return E_OUTOFMEMORY;
    if (count) std::memcpy(array, value_->Value.MVbin.lpbin, count * sizeof(SBinary));
    value_->Value.MVbin.lpbin = static_cast<SBinary*>(array);
    capacity_ = capacity;
  }
  void* bytes = nullptr;
  if (FAILED(MAPIAllocateMore(static_cast<ULONG>(element.size()), value_, &bytes))) return E_OUTOFMEMORY;
  std::memcpy(bytes, element.data(), element.size());
  value_->Value.MVbin.lpbin[count] = {static_cast<ULONG>(element.size()), static_cast<BYTE*>(bytes)};
  // The count goes up last, so a failure above leaves the visible entries unchanged, even if the
  // array has already grown.
  value_->Value.MVbin.cValues = count + 1;
  return S_OK;
}

HRESULT MAPINameIdStorageProp::AttachValue(MAPIPropValues& values, ULONG objectNumber, ULONG objectType) {
  ULONG count = 0;
  SPropValue* array = nullptr;
  values.Detach(&count, &array);
  // The old value is dropped even when the incoming array turns out to be empty.
  FreeValue();
  SetKey(objectNumber, objectType);
  if (!count) {
    MAPIFreeBuffer(array);
    return MAPI_E_NOT_FOUND;
  }
  // The first value starts the array's buffer, so freeing the value frees the whole array.
  value_ = array;
  return S_OK;
}

HRESULT MAPINameIdStorageProp::FindName(ULONG tag, MAPINameId& names, const GUID* setFilter) const {
  if (!HoldsMap()) return E_POINTER;
  for (ULONG i = 0; i < Count(); ++i) {
    StoredName entry;
    // Elements that cannot be read are skipped, so one bad entry does not hide those after it.
    if (!ReadStoredName(Entries()[i], entry) || entry.id != PROP_ID(tag)) continue;
    if (setFilter && !IsEqualGUID(*setFilter, entry.set)) continue;
    return names.AddEntry(entry);
  }
  return MAPI_E_NOT_FOUND;
}

// Property values of messages on storage and their SPropValue forms.
#include "mapi/msg/msg_values.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/mapi/base/errors.h"
#include "platform/win32/kernel/codepages.h"

namespace vn::msg {

// Converts between a caller's SPropValue and the byte form a message keeps, and holds the results
// by property id. The type predicates steer both directions: ValueFromProp and PropFromValue sort
// a tag into fixed, variable, multi-valued fixed or multi-valued variable, and copy accordingly.
// Fixed values go through their union member byte for byte, which is why the host must be
// little-endian. Terminators are dropped on the way in and added again by CopyOut on the way out.
// ConvertStrings and TrimText work on the byte form alone, and MsgPropertySet stores it without
// converting anything.
static_assert(std::endian::native == std::endian::little, "values are kept in their little-endian file form");

namespace {

// Where a fixed-size value of the type lives in the union.
const void* FixedValueAddress(const SPropValue& prop) {
  switch (PROP_TYPE(prop.ulPropTag)) {
    case PT_I2: return &prop.Value.i;
    case PT_BOOLEAN: return &prop.Value.b;
    case PT_LONG: return &prop.Value.l;
    case PT_ERROR: return &prop.Value.err;
    case PT_R4: return &prop.Value.flt;
    case PT_DOUBLE: return &prop.Value.dbl;
    case PT_APPTIME: return &prop.Value.at;
    case PT_CURRENCY: return &prop.Value.cur;
    case PT_I8: return &prop.Value.li;
    case PT_SYSTIME: return &prop.Value.ft;
    // PT_CLSID ends here too, because the union holds only a pointer to the GUID. IsFixedType
    // accepts exactly the types listed above, so callers that test it first never get null.
    default: return nullptr;
  }
}

Bytes StringBytes(const char* text) {
  const size_t length = std::strlen(text);
  return Bytes(reinterpret_cast<const BYTE*>(text), reinterpret_cast<const BYTE*>(text) + length);
}

// Counts in WCHAR units but returns bytes, so "ab" gives four bytes. The terminator is left out.
Bytes WideBytes(const WCHAR* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return Bytes(reinterpret_cast<const BYTE*>(text), reinterpret_cast<const BYTE*>(text + length));
}

// The caller's multi-valued array: its count and base address (one union member per type).
struct MultiValueView {
  ULONG count;
  const void* base;
};
MultiValueView MultiValues(const SPropValue& prop) {
  // Every SxxxArray starts with the count, then the pointer: read them through one member.
  return {prop.Value.MVl.cValues, prop.Value.MVl.lpl};
}

// A copy of the bytes with terminator, allocated in the caller's chain.
HRESULT CopyOut(const Bytes& bytes, ULONG terminator, LPALLOCATEMORE allocateMore, LPVOID parent, void** out) {
  // The terminator is given in bytes: 1 for narrow text, sizeof(WCHAR) for wide, 0 for binary
  // data. Two UTF-16 units with their terminator need 4 + 2 = 6 bytes.
  const size_t total = bytes.size() + terminator;
  // The allocator takes a ULONG, and a larger total would be cut short by the cast below and then
  // overrun by the copy.
  if (total > 0xFFFFFFFFu) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* block = nullptr;
  // Empty data without terminator still asks for one byte, so the allocator never sees a size of
  // zero.
  const SCODE sc = allocateMore(static_cast<ULONG>(total == 0 ? 1 : total), parent, &block);
  if (FAILED(sc)) return sc;
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  std::memset(static_cast<BYTE*>(block) + bytes.size(), 0, terminator);
  *out = block;
  return S_OK;
}

// Changes one text between narrow and UTF-16 through codePage. fromType must come without MV_FLAG,
// since anything other than plain PT_STRING8 is read as UTF-16. A text that cannot be converted
// comes back empty, just as an empty one does.
Bytes Recode(const Bytes& text, ULONG fromType, UINT codePage) {
  if (text.empty()) return {};
  if (fromType == PT_STRING8) {
    const int count = static_cast<int>(text.size());
    const auto* narrow = reinterpret_cast<const char*>(text.data());
    // The first call only measures. With an explicit count no terminator is expected or written,
    // which keeps the result in the stored form.
    const int needed = MultiByteToWideChar(codePage, 0, narrow, count, nullptr, 0);
    if (needed <= 0) return {};
    std::vector<WCHAR> wide(static_cast<size_t>(needed));
    MultiByteToWideChar(codePage, 0, narrow, count, wide.data(), needed);
    const auto* bytes = reinterpret_cast<const BYTE*>(wide.data());
    return Bytes(bytes, bytes + wide.size() * sizeof(WCHAR));
  }
  // The division drops an odd last byte: five bytes are read as two units.
  const int count = static_cast<int>(text.size() / sizeof(WCHAR));
  std::vector<WCHAR> wide(static_cast<size_t>(count));
  std::memcpy(wide.data(), text.data(), wide.size() * sizeof(WCHAR));
  const int needed = WideCharToMultiByte(codePage, 0, wide.data(), count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  Bytes narrow(static_cast<size_t>(needed));
  WideCharToMultiByte(codePage, 0, wide.data(), count, reinterpret_cast<char*>(narrow.data()), needed, nullptr,
                      nullptr);
  return narrow;
}

}  // namespace

ULONG FixedValueSize(ULONG type) {
  // The flag is masked off, so a multi-valued type gives the size of one element: 4 for
  // PT_MV_LONG. Callers use this to turn counts into byte lengths and back.
  switch (type & ~MV_FLAG) {
    case PT_I2: return 2;
    case PT_BOOLEAN: return 2;
    case PT_LONG:
    case PT_R4:
    case PT_ERROR: return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME: return 8;
    case PT_CLSID: return sizeof(GUID);
    default: return 0;
  }
}

// FixedValueSize ignores MV_FLAG, so the flag needs its own test here. PT_CLSID is excluded
// because its value sits behind a pointer and is handled as variable data.
bool IsFixedType(ULONG type) { return type != PT_CLSID && FixedValueSize(type) != 0 && (type & MV_FLAG) == 0; }

bool IsVariableType(ULONG type) {
  return type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY || type == PT_CLSID;
}

// An explicit list, not a test for a non-zero size: FixedValueSize also gives a size for
// PT_BOOLEAN and PT_ERROR with MV_FLAG, which are not accepted here.
bool IsMultiValuedFixedType(ULONG type) {
  switch (type) {
    case PT_MV_I2:
    case PT_MV_LONG:
    case PT_MV_R4:
    case PT_MV_DOUBLE:
    case PT_MV_CURRENCY:
    case PT_MV_APPTIME:
    case PT_MV_I8:
    case PT_MV_SYSTIME:
    case PT_MV_CLSID: return true;
    default: return false;
  }
}

bool IsMultiValuedVariableType(ULONG type) {
  return type == PT_MV_BINARY || type == PT_MV_STRING8 || type == PT_MV_UNICODE;
}

bool IsStringType(ULONG type) {
  const ULONG single = type & ~MV_FLAG;
  return single == PT_STRING8 || single == PT_UNICODE;
}

// PT_OBJECT counts as storable although it has no bytes in a MsgValue; PropFromValue answers it
// with an error value.
bool IsStorableType(ULONG type) {
  return IsFixedType(type) || IsVariableType(type) || IsMultiValuedFixedType(type) ||
         IsMultiValuedVariableType(type) || type == PT_OBJECT;
}

HRESULT ValueFromProp(const SPropValue& prop, MsgValue* value) {
  const ULONG type = PROP_TYPE(prop.ulPropTag);
  value->tag = prop.ulPropTag;
  // Both containers are emptied first, so a reused MsgValue keeps nothing of its former type. The
  // tag is already set when a later check fails, so the result is meaningful only on S_OK.
  value->data.clear();
  value->elements.clear();
  if (IsFixedType(type)) {
    const auto* bytes = static_cast<const BYTE*>(FixedValueAddress(prop));
    value->data.assign(bytes, bytes + FixedValueSize(type));
    return S_OK;
  }
  switch (type) {
    case PT_STRING8:
      if (prop.Value.lpszA == nullptr) return MAPI_E_INVALID_PARAMETER;
      value->data = StringBytes(prop.Value.lpszA);
      return S_OK;
    case PT_UNICODE:
      if (prop.Value.lpszW == nullptr) return MAPI_E_INVALID_PARAMETER;
      value->data = WideBytes(prop.Value.lpszW);
      return S_OK;
    case PT_BINARY:
      if (prop.Value.bin.cb != 0 && prop.Value.bin.lpb == nullptr) return MAPI_E_INVALID_PARAMETER;
      if (prop.Value.bin.cb != 0) value->data.assign(prop.Value.bin.lpb, prop.Value.bin.lpb + prop.Value.bin.cb);
      return S_OK;
    case PT_CLSID: {
      if (prop.Value.lpguid == nullptr) return MAPI_E_INVALID_PARAMETER;
      const auto* bytes = reinterpret_cast<const BYTE*>(prop.Value.lpguid);
      value->data.assign(bytes, bytes + sizeof(GUID));
      return S_OK;
    }
    default: break;
  }
  // Types not handled above are read as count and pointer. This one check covers the array itself;
  // pointers inside its elements are checked in the loop.
  const MultiValueView view = MultiValues(prop);
  if (view.count != 0 && view.base == nullptr) return MAPI_E_INVALID_PARAMETER;
  if (IsMultiValuedFixedType(type)) {
    const auto* bytes = static_cast<const BYTE*>(view.base);
    // The elements lie back to back: three PT_MV_LONG values become 12 bytes in data, and elements
    // stays empty.
    value->data.assign(bytes, bytes + static_cast<size_t>(view.count) * FixedValueSize(type));
    return S_OK;
  }
  if (!IsMultiValuedVariableType(type)) return MAPI_E_INVALID_TYPE;
  value->elements.reserve(view.count);
  for (ULONG i = 0; i < view.count; ++i) {
    if (type == PT_MV_BINARY) {
      const SBinary& bin = prop.Value.MVbin.lpbin[i];
      if (bin.cb != 0 && bin.lpb == nullptr) return MAPI_E_INVALID_PARAMETER;
      // An empty binary still adds an element, so positions and count match the caller's array.
      value->elements.emplace_back(bin.lpb, bin.lpb + bin.cb);
    } else if (type == PT_MV_STRING8) {
      if (prop.Value.MVszA.lppszA[i] == nullptr) return MAPI_E_INVALID_PARAMETER;
      value->elements.push_back(StringBytes(prop.Value.MVszA.lppszA[i]));
    } else {
      if (prop.Value.MVszW.lppszW[i] == nullptr) return MAPI_E_INVALID_PARAMETER;
      value->elements.push_back(WideBytes(prop.Value.MVszW.lppszW[i]));
    }
  }
  return S_OK;
}

HRESULT PropFromValue(const MsgValue& value, LPALLOCATEMORE allocateMore, LPVOID parent, SPropValue* prop) {
  const ULONG type = PROP_TYPE(value.tag);
  // Zeroing the whole structure also fills in for short data: a PT_I8 with only four stored bytes
  // gets zeros in its upper half.
  std::memset(prop, 0, sizeof *prop);
  prop->ulPropTag = value.tag;
  if (IsFixedType(type)) {
    void* target = const_cast<void*>(FixedValueAddress(*prop));
    // Bounded by both sizes, so neither a short nor an overlong stored value reads or writes past
    // its end.
    std::memcpy(target, value.data.data(), std::min<size_t>(value.data.size(), FixedValueSize(type)));
    // Any non-zero stored value becomes 1, so 0xFFFF reaches the caller as 1.
    if (type == PT_BOOLEAN) prop->Value.b = prop->Value.b != 0 ? 1 : 0;
    return S_OK;
  }
  void* block = nullptr;
  HRESULT hr = S_OK;
  switch (type) {
    case PT_STRING8:
      hr = CopyOut(value.data, 1, allocateMore, parent, &block);
      prop->Value.lpszA = static_cast<LPSTR>(block);
      return hr;
    case PT_UNICODE:
      hr = CopyOut(value.data, sizeof(WCHAR), allocateMore, parent, &block);
      prop->Value.lpszW = static_cast<LPWSTR>(block);
      return hr;
    case PT_BINARY:
      hr = CopyOut(value.data, 0, allocateMore, parent, &block);
      prop->Value.bin.cb = static_cast<ULONG>(value.data.size());
      prop->Value.bin.lpb = static_cast<LPBYTE>(block);
      return hr;
    case PT_CLSID:
      // The caller will read a whole GUID through the pointer, so any other length is refused
      // before allocating.
      if (value.data.size() != sizeof(GUID)) return MAPI_E_CORRUPT_DATA;
      hr = CopyOut(value.data, 0, allocateMore, parent, &block);
      prop->Value.lpguid = static_cast<LPGUID>(block);
      return hr;
    case PT_OBJECT:
      // The call succeeds, but the property keeps only its id: its type becomes PT_ERROR and its
      // value says the object cannot be delivered this way.
      prop->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(value.tag));
      prop->Value.err = MAPI_E_NO_SUPPORT;
      return S_OK;
    default: break;
  }
  if (IsMultiValuedFixedType(type)) {
    const ULONG size = FixedValueSize(type);
    hr = CopyOut(value.data, 0, allocateMore, parent, &block);
    // Only whole elements are counted: 14 bytes of PT_MV_LONG give a count of 3, and the two left
    // over are copied but not counted.
    prop->Value.MVl.cValues = static_cast<ULONG>(value.data.size() / size);
    prop->Value.MVl.lpl = static_cast<LONG*>(block);
    return hr;
  }
  if (!IsMultiValuedVariableType(type)) return MAPI_E_INVALID_TYPE;
  const ULONG count = static_cast<ULONG>(value.elements.size());
  // Binary elements need a count and a pointer each, strings just a pointer, so the array is sized
  // and filled by type.
  const size_t slot = type == PT_MV_BINARY ? sizeof(SBinary) : sizeof(void*);
  void* array = nullptr;
  hr = allocateMore(static_cast<ULONG>(slot * (count == 0 ? 1 : count)), parent, &array);
  if (FAILED(hr)) return hr;
  // Set through MVbin for the string types as well, relying on the shared layout of count followed
  // by pointer that MultiValues also uses.
  prop->Value.MVbin.cValues = count;
  prop->Value.MVbin.lpbin = static_cast<SBinary*>(array);
  for (ULONG i = 0; i < count; ++i) {
    const Bytes& element = value.elements[i];
    if (type == PT_MV_BINARY) {
      hr = CopyOut(element, 0, allocateMore, parent, &block);
      prop->Value.MVbin.lpbin[i] = SBinary{static_cast<ULONG>(element.size()), static_cast<LPBYTE>(block)};
    } else if (type == PT_MV_STRING8) {
      hr = CopyOut(element, 1, allocateMore, parent, &block);
      static_cast<LPSTR*>(array)[i] = static_cast<LPSTR>(block);
    } else {
      hr = CopyOut(element, sizeof(WCHAR), allocateMore, parent, &block);
      static_cast<LPWSTR*>(array)[i] = static_cast<LPWSTR>(block);
    }
    // Blocks allocated so far are not released here: they are chained to parent and go when it is
    // freed. The array is then only partly filled and must not be used.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

MsgValue ConvertStrings(const MsgValue& value, ULONG targetType, UINT codePage) {
  const ULONG type = PROP_TYPE(value.tag);
  if (!IsStringType(type)) return value;
  const ULONG single = type & ~MV_FLAG;
  const ULONG target = targetType & ~MV_FLAG;
  if (single == target) return value;
  MsgValue converted;
  // The property id and the value's own MV_FLAG are kept, whatever flag targetType carries:
  // PT_MV_STRING8 with target PT_UNICODE becomes PT_MV_UNICODE.
  converted.tag = CHANGE_PROP_TYPE(value.tag, target | (type & MV_FLAG));
  if (type & MV_FLAG) {
    for (const Bytes& element : value.elements) converted.elements.push_back(Recode(element, single, codePage));
  } else {
    converted.data = Recode(value.data, single, codePage);
  }
  return converted;
}

// Works on one text, so the elements of a multi-valued string are passed one at a time; the flag
// in type is ignored.
void TrimText(ULONG type, Bytes* text) {
  if ((type & ~MV_FLAG) == PT_UNICODE) {
    // The odd byte must go first so that the pairs below line up with whole units. The bytes 41 00
    // 00 00 00 shrink to four, then to 41 00; the zero high byte of the letter survives because
    // both bytes of a pair must be zero.
    if (text->size() % 2 != 0) text->pop_back();
    while (text->size() >= 2 && (*text)[text->size() - 1] == 0 && (*text)[text->size() - 2] == 0) {
      // erase, not resize: the optimizer then sees no growing path to warn about.
      text->erase(text->end() - 2, text->end());
    }
  } else if ((type & ~MV_FLAG) == PT_STRING8) {
    while (!text->empty() && text->back() == 0) text->pop_back();
  }
}

// Takes the bare id, not the full tag, so the caller must check the type of what it gets. The
// pointer stays valid while other ids are added or removed, until this one is removed or the set
// is cleared.
const MsgValue* MsgPropertySet::Find(ULONG propId) const {
  const auto found = values_.find(propId);
  return found == values_.end() ? nullptr : &found->second;
}

MsgValue* MsgPropertySet::Find(ULONG propId) {
  const auto found = values_.find(propId);
  return found == values_.end() ? nullptr : &found->second;
}

void MsgPropertySet::Put(MsgValue value) {
  const ULONG id = PROP_ID(value.tag);
  // Replaces whatever the id held, even a value of another type, so the PT_STRING8 and PT_UNICODE
  // forms of one property cannot both be present.
  values_[id] = std::move(value);
}

bool MsgPropertySet::Remove(ULONG propId) { return values_.erase(propId) != 0; }

LONG MsgPropertySet::Long(ULONG propTag, LONG fallback) const {
  const MsgValue* value = Find(PROP_ID(propTag));
  // The whole tag is compared because the lookup goes by id alone, and the size is checked so that
  // the copy below never reads past short data.
  if (value == nullptr || value->tag != propTag || value->data.size() != sizeof(LONG)) return fallback;
  LONG result;
  std::memcpy(&result, value->data.data(), sizeof result);
  return result;
}

// Stores the tag as given, so Long finds the number again only when asked with the same tag.
void MsgPropertySet::PutLong(ULONG propTag, LONG number) {
  MsgValue value;
  value.tag = propTag;
  value.data.resize(sizeof(LONG));
  std::memcpy(value.data.data(), &number, sizeof number);
  Put(std::move(value));
}

}  // namespace vn::msg

/*
 * Builds an array of MAPI property values in one MAPI allocation that a caller can take away and
 * free with a single call. The array sits at the front of the block, optional spare bytes follow
 * it, and data that does not fit there is chained to the block. An adder converts its input, takes
 * memory from More, fills the next free slot and raises the count last, so a failure leaves no
 * half-written value in the array. Capacity is fixed by Allocate: adders fail on a full array
 * instead of growing it. Some conversions that fail store a PT_ERROR value and return a warning,
 * which keeps the columns in position.
 */
#include "storekit/properties/prop_values.h"

#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/server_text.h"
#include "platform/mapi/base/buffers.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/helpers.h"
#include "platform/mapi/base/tags.h"
#include "platform/ole/dates.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/text.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Size reported for a one-element string list: the string, its terminator and the array.
constexpr ULONG kOneStringListOverhead = 9;
// AddFromStream keeps a terminator's room below this, so that size plus terminator still fits the
// ULONG passed to More.
constexpr ULONGLONG kMaxStreamValue = 0xFFFFFFFFull;
// A currency holds its amount in ten-thousandths.
constexpr LONGLONG kCurrencyScale = 10000;
// The alignment of a value's bytes within the spare bytes, as a chained block's.
constexpr ULONG kSpareAlign = alignof(std::max_align_t);

// The size rounded up to whole aligned pieces (sizes here are far below ULONG's end).
ULONG AlignedSize(ULONG size) { return size % kSpareAlign ? size + (kSpareAlign - size % kSpareAlign) : size; }

// Wide text as 8-bit text of the given code page.
std::string ToNarrow(const WCHAR* text, UINT codePage) {
  if (!text || !*text) return {};
  const int length = static_cast<int>(wcslen(text));
  // The first call only measures. The length leaves out the terminator, so the result has none of
  // its own and std::string supplies it. A failed conversion looks the same as empty text.
  int n = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(n, '\0');
  WideCharToMultiByte(codePage, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string ToWide(const char* text, UINT codePage) {
  if (!text || !*text) return {};
  const int length = static_cast<int>(std::strlen(text));
  int n = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(n, u'\0');
  MultiByteToWideChar(codePage, 0, text, length, out.data(), n);
  return out;
}

}  // namespace

MAPIPropValues::MAPIPropValues(ULONG capacity) {
  // A failure cannot be returned from here. The object then has no capacity, so adders report a
  // full array; callers can test Values() for null.
  if (capacity) Allocate(capacity);
}

MAPIPropValues::MAPIPropValues(ULONG capacity, ULONG spareBytes) {
  if (capacity) Allocate(capacity, spareBytes);
}

MAPIPropValues::~MAPIPropValues() { Clear(); }

HRESULT MAPIPropValues::Allocate(ULONG capacity, ULONG spareBytes) {
  // Everything held before is released first, so the object is empty if the allocation below
  // fails.
  Clear();
  if (!capacity) return S_OK;
  // Dividing the limit keeps the multiplication on the next line from wrapping.
  if (capacity > 0xFFFFFFFFu / sizeof(SPropValue)) return E_OUTOFMEMORY;
  const ULONG arrayBytes = static_cast<ULONG>(capacity * sizeof(SPropValue));
  // The spare bytes begin aligned, and are as many as whole aligned pieces hold.
  const ULONG spareStart = spareBytes ? AlignedSize(arrayBytes) : arrayBytes;
  // With an alignment of 16, 100 spare bytes give 96 usable ones, and behind three 24-byte values
  // (72 bytes) they start at offset 80.
  const ULONG spare = spareBytes - spareBytes % kSpareAlign;
  if (spare > 0xFFFFFFFFu - spareStart) return E_OUTOFMEMORY;
  void* block = nullptr;
  if (FAILED(MAPIAllocateBuffer(spareStart + spare, &block))) return E_OUTOFMEMORY;
  // Only the values are zeroed; spare bytes hold garbage until an adder copies into them.
  std::memset(block, 0, arrayBytes);
  values_ = static_cast<SPropValue*>(block);
  capacity_ = capacity;
  spare_ = spare ? static_cast<BYTE*>(block) + spareStart : nullptr;
  spareLeft_ = spare;
  // Keeps the size asked for, not the rounded one, so Reset repeats the same request.
  spareBytes_ = spareBytes;
  return S_OK;
}

HRESULT MAPIPropValues::Reset() {
  if (!values_) return S_OK;
  // Both arguments are passed by value and so survive the Clear inside Allocate. The block is
  // replaced, which invalidates every pointer into the old values.
  return Allocate(capacity_, spareBytes_);
}

void MAPIPropValues::Clear() {
  // Frees the spare bytes, which are part of this block, and all the pieces chained to it by More.
  MAPIFreeBuffer(values_);
  values_ = nullptr;
  spare_ = nullptr;
  count_ = capacity_ = errorCount_ = spareLeft_ = spareBytes_ = 0;
}

void MAPIPropValues::Detach(ULONG* count, SPropValue** values) {
  if (count) *count = count_;
  // The new owner frees the array, its strings and its binaries with one MAPIFreeBuffer on this
  // pointer.
  if (values) *values = values_;
  else MAPIFreeBuffer(values_);
  values_ = nullptr;
  spare_ = nullptr;
  count_ = capacity_ = errorCount_ = spareLeft_ = spareBytes_ = 0;
}

void MAPIPropValues::Attach(ULONG* count, SPropValue** values) {
  Clear();
  if (!count || !values) return;
  values_ = *values;
  // An attached array counts as full: values can be replaced in place, but nothing can be
  // appended.
  count_ = capacity_ = values_ ? *count : 0;
  *count = 0;
  *values = nullptr;
}

// Supplies memory that lives as long as the array, from the spare bytes while they last and then
// by chaining. Pieces are not given back one by one, so what a failed or replaced value used stays
// taken until the block is freed.
HRESULT MAPIPropValues::More(ULONG size, void** block) {
  if (!values_) return E_OUTOFMEMORY;
  // A request for 0 bytes takes one, so the caller still gets a pointer of its own.
  const ULONG taken = size ? size : 1;
  if (taken <= spareLeft_) {
    // Pieces of the spare bytes stay aligned as a chained block is, so any value may lie there.
    const ULONG rounded = std::min(AlignedSize(taken), spareLeft_);
    *block = spare_;
    // With an alignment of 16, a 5-byte string uses up 16 spare bytes and a 17-byte one uses 32.
    spare_ += rounded;
    spareLeft_ -= rounded;
    return S_OK;
  }
  return FAILED(MAPIAllocateMore(taken, values_, block)) ? E_OUTOFMEMORY : S_OK;
}

// Does not claim the slot: until the adder raises count_, the next call returns the same one. The
// pointer stays good across More, which never moves the array.
SPropValue* MAPIPropValues::NextSlot() { return count_ < capacity_ ? &values_[count_] : nullptr; }

int MAPIPropValues::FindTag(ULONG tag) const {
  for (ULONG i = 0; i < count_; ++i)
    if (values_[i].ulPropTag == tag) return static_cast<int>(i);
  return -1;
}

// Looks for the exact tag, so an error value under the same id does not count.
bool MAPIPropValues::HasRtfCompressed() const { return FindTag(PR_RTF_COMPRESSED) >= 0; }

bool MAPIPropValues::HasNamedProps() const {
  for (ULONG i = 0; i < count_; ++i)
    if (IsNamedPropTag(values_[i].ulPropTag)) return true;
  return false;
}

HRESULT MAPIPropValues::CopyValueTo(ULONG tag, MAPIPropValues& other) const {
  int at = FindTag(tag);
  if (at < 0) return MAPI_E_NOT_FOUND;
  return other.AddValueCopy(values_[at]);
}

void MAPIPropValues::RemoveLast() {
  if (!count_) return;
  --count_;
  std::memset(&values_[count_], 0, sizeof(SPropValue));
}

void MAPIPropValues::RemoveType(ULONG type) {
  ULONG kept = 0;
  for (ULONG i = 0; i < count_; ++i)
    if (PROP_TYPE(values_[i].ulPropTag) != type) values_[kept++] = values_[i];
  if (kept < count_) std::memset(&values_[kept], 0, (count_ - kept) * sizeof(SPropValue));
  count_ = kept;
}

HRESULT MAPIPropValues::NullOutPropId(ULONG tag) {
  for (ULONG i = 0; i < count_; ++i) {
    if (PROP_ID(values_[i].ulPropTag) == PROP_ID(tag)) {
      // Only the tag changes. The slot stays, so the indexes of the other values remain right, and
      // the search ends at the first match.
      values_[i].ulPropTag = PR_NULL;
      return S_OK;
    }
  }
  return S_FALSE;
}

void MAPIPropValues::NullOutNamedProps(const SPropTagArray* tags) {
  if (!tags) return;
  for (ULONG i = 0; i < count_; ++i) {
    if (!IsNamedPropTag(values_[i].ulPropTag)) continue;
    for (ULONG k = 0; k < tags->cValues; ++k) {
      if (PROP_ID(tags->aulPropTag[k]) == PROP_ID(values_[i].ulPropTag)) {
        values_[i].ulPropTag = PR_NULL;
        break;
      }
    }
  }
}

// Moves named values from one store's ids to another's. The two arrays pair up by position: if
// oldTags[k] has id 0x8005 and newTags[k] has id 0x8123, a value tagged 0x8005001E becomes
// 0x8123001E, keeping its own type.
HRESULT MAPIPropValues::RemapNamedProps(const SPropTagArray* oldTags, const SPropTagArray* newTags) {
  if (!oldTags || !newTags) return E_INVALIDARG;
  const ULONG pairs = oldTags->cValues < newTags->cValues ? oldTags->cValues : newTags->cValues;
  ULONG remapped = 0;
  for (ULONG i = 0; i < count_; ++i) {
    SPropValue& v = values_[i];
    if (!IsNamedPropTag(v.ulPropTag)) continue;
    ULONG k = 0;
    while (k < pairs && PROP_ID(oldTags->aulPropTag[k]) != PROP_ID(v.ulPropTag)) ++k;
    if (k == pairs) {
      // A named value missing from oldTags gets tag 0, which sets it apart from PR_NULL, used when
      // the new store gave no id for the name.
      v.ulPropTag = 0;
      continue;
    }
    const ULONG newTag = newTags->aulPropTag[k];
    v.ulPropTag = PROP_TYPE(newTag) == PT_ERROR ? PR_NULL : PROP_TAG(PROP_TYPE(v.ulPropTag), PROP_ID(newTag));
    ++remapped;
  }
  // S_OK needs as many remapped values as there are new tags, with those turned into PR_NULL
  // counted. Three new tags and two remapped values give S_FALSE.
  return remapped != newTags->cValues ? S_FALSE : S_OK;
}

HRESULT MAPIPropValues::CollectNamedTags(MAPIPropTagList& tags) const {
  for (ULONG i = 0; i < count_; ++i) {
    if (!IsNamedPropTag(values_[i].ulPropTag)) continue;
    HRESULT hr = tags.Append(values_[i].ulPropTag);
    // Tags appended before the failure stay in the caller's list.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT MAPIPropValues::AddErrorValue(ULONG tag) {
  return AddValue(CHANGE_PROP_TYPE(tag, PT_ERROR), PT_ERROR, static_cast<ULONG>(MAPI_E_NOT_FOUND));
}

// The stored type comes from `type` and only the id from `tag`. `raw` holds the value's bits, not
// a number to convert: a double has to arrive as its 8-byte pattern.
HRESULT MAPIPropValues::AddValue(ULONG tag, ULONG type, ULONGLONG raw) {
  switch (type) {
    // Values that live behind a pointer have typed adders (AddStringA, AddStringW,
    // AddBinary, AddVariantTime, AddFileTime): a number is never taken for an address.
    case PT_STRING8: case PT_UNICODE: case PT_BINARY: case PT_SYSTIME: case PT_CLSID: case PT_OBJECT:
      return MAPI_E_NO_SUPPORT;
    default: break;
  }
  // Types with no single-number form become an error value. The call still returns S_OK, and
  // errorCount_ is what shows it.
  if ((type & MV_FLAG) || type == PT_APPTIME || type == PT_UNSPECIFIED) {
    type = PT_ERROR;
    raw = static_cast<ULONG>(MAPI_E_NOT_FOUND);
  }
  SPropValue* slot = NextSlot();
  if (!slot) return E_FAIL;
  slot->ulPropTag = PROP_TAG(type, PROP_ID(tag));
  slot->dwAlignPad = 0;
  // 64-bit types keep their whole value; the others their low 32 bits.
  switch (type) {
    case PT_I8: case PT_DOUBLE: case PT_CURRENCY:
      std::memcpy(&slot->Value, &raw, sizeof raw);
      break;
    default: {
      // Writing all 8 bytes clears the upper half, so no old data stays there. A PT_LONG given
      // 0xFFFFFFFF00000005 is stored as 5.
      ULONGLONG low = raw & 0xFFFFFFFFull;
      std::memcpy(&slot->Value, &low, sizeof low);
      break;
    }
  }
  if (type == PT_ERROR) ++errorCount_;
  ++count_;
  return S_OK;
}

// Turns the number into the bit pattern of the tag's own type and leaves the storing to AddValue.
HRESULT MAPIPropValues::AddNumber(ULONG tag, LONG number) {
  const ULONG type = PROP_TYPE(tag);
  ULONGLONG bits = 0;
  switch (type) {
    case PT_I2: {
      // Numbers outside 16 bits are refused instead of cut. The cast below keeps the sign pattern:
      // -5 is stored as 0xFFFB.
      if (number < SHRT_MIN || number > SHRT_MAX) return MAPI_E_NO_SUPPORT;
      bits = static_cast<USHORT>(number);
      break;
    }
    case PT_LONG: bits = static_cast<ULONG>(number); break;
    case PT_BOOLEAN: bits = number != 0 ? 1 : 0; break;
    case PT_R4: {
      // A float has 24 significant bits, so large numbers are rounded: 16777217 is stored as
      // 16777216.
      const float value = static_cast<float>(number);
      ULONG raw;
      std::memcpy(&raw, &value, sizeof raw);
      bits = raw;
      break;
    }
    case PT_DOUBLE: {
      const double value = number;
      std::memcpy(&bits, &value, sizeof bits);
      break;
    }
    // Widened before the multiplication, as the product can exceed 32 bits. 12 is stored as
    // 120000.
    case PT_CURRENCY: bits = static_cast<ULONGLONG>(static_cast<LONGLONG>(number) * kCurrencyScale); break;
    case PT_I8: bits = static_cast<ULONGLONG>(static_cast<LONGLONG>(number)); break;
    default: return MAPI_E_NO_SUPPORT;
  }
  return AddValue(tag, type, bits);
}

// The tag's type decides the form stored: Unicode tags go through AddStringW, and a multi-value
// string tag gets a list of one. `byteCount` counts the terminator, so "abc" gives 4.
HRESULT MAPIPropValues::AddStringA(ULONG tag, const char* text, ULONG* byteCount) {
  switch (PROP_TYPE(tag)) {
    case PT_UNSPECIFIED: tag = CHANGE_PROP_TYPE(tag, PT_STRING8); break;
    case PT_STRING8: break;
    case PT_UNICODE: {
      std::u16string wide = ToWide(text, CP_ACP);
      return AddStringW(tag, wide.c_str(), byteCount);
    }
    case PT_MV_STRING8: return AddMultiStringOne(tag, text, byteCount);
    default: return MAPI_E_NOT_FOUND;
  }
  if (!text) return MAPI_E_NOT_FOUND;
  SPropValue* slot = NextSlot();
  if (!slot) return E_UNEXPECTED;
  const size_t length = std::strlen(text);
  // Leaves room for the terminator, so length + 1 cannot wrap to 0.
  if (length >= 0xFFFFFFFFu) return E_OUTOFMEMORY;
  void* copy = nullptr;
  if (FAILED(More(static_cast<ULONG>(length + 1), &copy))) return E_OUTOFMEMORY;
  std::memcpy(copy, text, length + 1);
  slot->ulPropTag = tag;
  slot->dwAlignPad = 0;
  slot->Value.lpszA = static_cast<char*>(copy);
  ++count_;
  if (byteCount) *byteCount = static_cast<ULONG>(length + 1);
  return S_OK;
}

// The counterpart of AddStringA, which takes over for 8-bit tags. `byteCount` is in bytes with the
// 2-byte terminator, so "abc" gives 8.
HRESULT MAPIPropValues::AddStringW(ULONG tag, const WCHAR* text, ULONG* byteCount) {
  switch (PROP_TYPE(tag)) {
    case PT_UNSPECIFIED: tag = CHANGE_PROP_TYPE(tag, PT_UNICODE); break;
    case PT_UNICODE: break;
    case PT_STRING8: {
      if (!text) return MAPI_E_NOT_FOUND;
      std::string narrow = ToNarrow(text, CP_ACP);
      return AddStringA(tag, narrow.c_str(), byteCount);
    }
    case PT_BINARY: {
      if (!text) return MAPI_E_NOT_FOUND;
      const size_t length = wcslen(text);
      if (length > 0x7FFFFFFEu) return E_OUTOFMEMORY;
      // A binary tag receives the UTF-16 bytes without the terminator: "ab" is stored with a size
      // of 4.
      return AddBinary(tag, reinterpret_cast<const BYTE*>(text), static_cast<ULONG>(length * sizeof(WCHAR)), byteCount);
    }
    default: return MAPI_E_NOT_FOUND;
  }
  if (!text) return MAPI_E_NOT_FOUND;
  std::u16string decoded;
  // `text` now points into `decoded`, which is declared outside the condition so that it lives
  // until the copy below.
  if (DecodeEscapedText(text, decoded)) text = decoded.c_str();
  SPropValue* slot = NextSlot();
  if (!slot) return E_FAIL;
  const size_t length = wcslen(text);
  // Keeps the byte count in range: 0x7FFFFFFE characters and a terminator take 0xFFFFFFFE bytes.
  if (length > 0x7FFFFFFEu) return E_OUTOFMEMORY;
  const ULONG bytes = static_cast<ULONG>((length + 1) * sizeof(WCHAR));
  void* copy = nullptr;
  if (FAILED(More(bytes, &copy))) return E_OUTOFMEMORY;
  std::memcpy(copy, text, bytes);
  slot->ulPropTag = tag;
  slot->dwAlignPad = 0;
  slot->Value.lpszW = static_cast<WCHAR*>(copy);
  ++count_;
  if (byteCount) *byteCount = bytes;
  return S_OK;
}

HRESULT MAPIPropValues::AddWideAsString(ULONG tag, const WCHAR* text) {
  if (PROP_TYPE(tag) == PT_UNICODE) return AddStringW(tag, text);
  // The one adder here that follows the object's code page; the other conversions use the system's
  // ANSI page, as does this one when codePage_ is 0.
  std::string narrow = ToNarrow(text, codePage_ ? codePage_ : CP_ACP);
  return AddStringA(tag, narrow.c_str());
}

HRESULT MAPIPropValues::AddBinary(ULONG tag, const BYTE* bytes, ULONG size, ULONG* stored) {
  // Tested only after the tag's type, so a tag of the wrong type gives MAPI_E_NOT_FOUND even when
  // the array is full.
  SPropValue* slot = NextSlot();
  if (bytes && size) {
    switch (PROP_TYPE(tag)) {
      case PT_UNSPECIFIED: case PT_ERROR: tag = CHANGE_PROP_TYPE(tag, PT_BINARY); break;
      case PT_BINARY: break;
      default: return MAPI_E_NOT_FOUND;
    }
    if (!slot) return E_FAIL;
    void* copy = nullptr;
    if (FAILED(More(size, &copy))) return E_OUTOFMEMORY;
    std::memcpy(copy, bytes, size);
    slot->Value.bin.cb = size;
    slot->Value.bin.lpb = static_cast<BYTE*>(copy);
  } else {
    if (!slot) return E_FAIL;
    size = 0;
    // Null or zero-length input is a valid value: size 0 with a null pointer, and `stored` reports
    // 0.
    slot->Value.bin.cb = 0;
    slot->Value.bin.lpb = nullptr;
  }
  slot->ulPropTag = tag;
  slot->dwAlignPad = 0;
  ++count_;
  if (stored) *stored = size;
  return S_OK;
}

HRESULT MAPIPropValues::AddBinaryFromHex(ULONG tag, const char* hex) {
  // Empty text stores an empty binary, whereas text that does not decode adds nothing and gives
  // E_FAIL.
  if (!hex || !*hex) return AddBinary(tag, nullptr, 0);
  // Hex digits are ASCII: any other byte widens to a character that is no digit.
  const std::u16string digits(reinterpret_cast<const unsigned char*>(hex),
                              reinterpret_cast<const unsigned char*>(hex) + std::strlen(hex));
  std::vector<BYTE> bytes;
  if (!DecodeHexText(digits.c_str(), bytes)) return E_FAIL;
  return AddBinary(tag, bytes.data(), static_cast<ULONG>(bytes.size()));
}

HRESULT MAPIPropValues::AddFromText(ULONG tag, const WCHAR* text) {
  const ULONG type = PROP_TYPE(tag);
  if (type & MV_FLAG) return E_NOTIMPL;
  std::string narrow = ToNarrow(text, CP_ACP);
  HRESULT hr;
  switch (type) {
    // strtol stops at the first character that is no digit, so "12abc" gives 12 and text without a
    // leading number gives 0 instead of an error.
    case PT_I2: hr = AddValue(tag, type, static_cast<USHORT>(std::strtol(narrow.c_str(), nullptr, 10))); break;
    case PT_LONG: hr = AddValue(tag, type, static_cast<ULONG>(std::strtol(narrow.c_str(), nullptr, 10))); break;
    case PT_BOOLEAN: hr = AddValue(tag, type, std::strtol(narrow.c_str(), nullptr, 10) != 0 ? 1 : 0); break;
    case PT_R4: {
      float f = std::strtof(narrow.c_str(), nullptr);
      ULONG bits;
      std::memcpy(&bits, &f, sizeof bits);
      hr = AddValue(tag, type, bits);
      break;
    }
    case PT_DOUBLE: {
      double d = std::strtod(narrow.c_str(), nullptr);
      ULONGLONG bits;
      std::memcpy(&bits, &d, sizeof bits);
      hr = AddValue(tag, type, bits);
      break;
    }
    case PT_STRING8: return AddStringA(tag, narrow.c_str());
    case PT_UNICODE: return AddStringW(tag, text);
    case PT_SYSTIME: {
      // Empty text leaves the switch and ends as an error value below.
      if (!text || !*text) break;
      SYSTEMTIME st = {};
      FILETIME ft = {};
      // Text that does not parse leaves `ft` zero, and that zero is stored. AddFileTime would
      // refuse it, which is why the slot is filled here.
      if (ParseIsoTime(text, st)) SystemTimeToFileTime(&st, &ft);
      SPropValue* slot = NextSlot();
      if (!slot) return E_FAIL;
      slot->ulPropTag = tag;
      slot->dwAlignPad = 0;
      slot->Value.ft = ft;
      ++count_;
      return S_OK;
    }
    case PT_BINARY: {
      std::vector<BYTE> bytes;
      switch (ParseServerBinary(text, bytes)) {
        case ServerBinaryText::Bytes: return AddBinary(tag, bytes.data(), static_cast<ULONG>(bytes.size()));
        // A failed decode adds nothing, while text that is not in the binary form at all falls
        // through to an error value.
        case ServerBinaryText::DecodeFailed: return E_FAIL;
        case ServerBinaryText::NotBinaryText: break;
      }
      break;
    }
    default: break;
  }
  // `hr` is set only in these five cases. A new number type has to be added to this list as well,
  // and a case that merely breaks must stay out of it, or an unset result is returned.
  if (type == PT_I2 || type == PT_LONG || type == PT_BOOLEAN || type == PT_R4 || type == PT_DOUBLE) return hr;
  // The error value holds the property's place in the array. MAPI_W_ERRORS_RETURNED passes
  // SUCCEEDED, so callers must look for it by name.
  hr = AddErrorValue(tag);
  return FAILED(hr) ? hr : MAPI_W_ERRORS_RETURNED;
}

HRESULT MAPIPropValues::AddMultiValueFromText(ULONG tag, ULONG count, const WCHAR* const* texts) {
  switch (PROP_TYPE(tag)) {
    case PT_MV_STRING8: return AddMultiStringFromWide(tag, count, texts);
    case PT_MV_BINARY: return AddMultiBinaryFromHex(tag, count, texts);
    case PT_MV_LONG: case PT_MV_BOOLEAN: return MAPI_E_NOT_FOUND;
    default: return E_NOTIMPL;
  }
}

HRESULT MAPIPropValues::AddMultiStringFromWide(ULONG tag, ULONG count, const WCHAR* const* texts) {
  SPropValue* slot = NextSlot();
  if (!slot) return E_FAIL;
  // An empty list becomes one empty string, so the stored list has at least one element. Null
  // entries turn into empty strings and keep their position.
  const ULONG elements = count ? count : 1;
  void* array = nullptr;
  // 0x1FFFFFFF pointers of 8 bytes are 0xFFFFFFF8 bytes, the most that fits a ULONG.
  if (elements > 0x1FFFFFFFu || FAILED(More(elements * sizeof(char*), &array))) return E_OUTOFMEMORY;
  char** strings = static_cast<char**>(array);
  for (ULONG i = 0; i < elements; ++i) {
    std::string narrow = (i < count && texts && texts[i]) ? ToNarrow(texts[i], CP_ACP) : std::string();
    void* copy = nullptr;
    if (FAILED(More(static_cast<ULONG>(narrow.size() + 1), &copy))) return E_OUTOFMEMORY;
    std::memcpy(copy, narrow.c_str(), narrow.size() + 1);
    strings[i] = static_cast<char*>(copy);
  }
  slot->ulPropTag = tag;
  slot->dwAlignPad = 0;
  slot->Value.MVszA.cValues = elements;
  slot->Value.MVszA.lppszA = strings;
  ++count_;
  return S_OK;
}

HRESULT MAPIPropValues::AddMultiBinaryFromHex(ULONG tag, ULONG count, const WCHAR* const* texts) {
  std::vector<std::vector<BYTE>> decoded;
  // The first null entry ends the list early. An empty text counts as an element and is stored
  // with size 0.
  for (ULONG i = 0; i < count && texts && texts[i]; ++i) {
    decoded.emplace_back();
    if (!*texts[i]) continue;
    // Everything is decoded before a slot or any memory is taken, so one bad element rejects the
    // whole list and leaves the array as it was.
    if (ParseServerBinary(texts[i], decoded.back()) != ServerBinaryText::Bytes) return E_FAIL;
  }
  // No elements at all gives an error value and a warning, unlike the string list above, which
  // stores one empty element.
  if (decoded.empty()) {
    HRESULT hr = AddErrorValue(tag);
    return FAILED(hr) ? hr : MAPI_W_ERRORS_RETURNED;
  }
  SPropValue* slot = NextSlot();
  if (!slot) return E_FAIL;
  void* array = nullptr;
  if (FAILED(More(static_cast<ULONG>(decoded.size() * sizeof(SBinary)), &array))) return E_OUTOFMEMORY;
  SBinary* elements = static_cast<SBinary*>(array);
  for (size_t i = 0; i < decoded.size(); ++i) {
    elements[i].cb = static_cast<ULONG>(decoded[i].size());
    elements[i].lpb = nullptr;
    if (decoded[i].empty()) continue;
    void* copy = nullptr;
    if (FAILED(More(elements[i].cb, &copy))) return E_OUTOFMEMORY;
    std::memcpy(copy, decoded[i].data(), elements[i].cb);
    elements[i].lpb = static_cast<BYTE*>(copy);
  }
  slot->ulPropTag = tag;
  slot->dwAlignPad = 0;
  slot->Value.MVbin.cValues = static_cast<ULONG>(decoded.size());
  slot->Value.MVbin.lpbin = elements;
  ++count_;
  return S_OK;
}

HRESULT MAPIPropValues::AddMultiStringOne(ULONG tag, const char* text, ULONG* size) {
  if (!text) return MAPI_E_NOT_FOUND;
  SPropValue* slot = NextSlot();
  if (!slot) return E_FAIL;
  const size_t length = std::strlen(text);
  void* array = nullptr;
  void* copy = nullptr;
  // Both pieces are needed before the slot is written. The operands run in order, so `copy` is
  // requested only once the pointer array exists.
  if (length >= 0x7FFFFFFFu || FAILED(More(sizeof(char*), &array)) ||
      FAILED(More(static_cast<ULONG>(length + 1), &copy)))
    return E_OUTOFMEMORY;
  std::memcpy(copy, text, length + 1);
  static_cast<char**>(array)[0] = static_cast<char*>(copy);
  slot->ulPropTag = tag;
  slot->dwAlignPad = 0;
  slot->Value.MVszA.cValues = 1;
  slot->Value.MVszA.lppszA = static_cast<char**>(array);
  ++count_;
  // For "abc" this reports 12: 4 bytes of text with its terminator and 8 for the one-pointer
  // array.
  if (size) *size = static_cast<ULONG>(length + kOneStringListOverhead);
  return S_OK;
}

namespace {

// The parts of a ";"-separated list: spaces open every part but the first are skipped.
template <typename Char>
std::vector<std::basic_string<Char>> SplitList(const Char* text) {
  std::vector<std::basic_string<Char>> parts;
  if (!text || !*text) return parts;
  const Char* p = text;
  // A separator always opens another part, even an empty one: "red; green;" gives "red", "green"
  // and "". Spaces before a separator, and those at the very start, are kept.
  for (bool first = true;; first = false) {
    if (!first)
      while (*p == ' ') ++p;
    const Char* end = p;
    while (*end && *end != ';') ++end;
    parts.emplace_back(p, end);
    if (!*end) break;
    p = end + 1;
  }
  return parts;
}

}  // namespace

HRESULT MAPIPropValues::AddMultiStringA(ULONG tag, const char* text) {
  if (!text) return MAPI_E_NOT_FOUND;
  std::vector<std::string> parts = SplitList(text);
  // Empty text splits into no parts, so one empty string is put in to avoid a list without
  // elements.
  if (parts.empty()) parts.emplace_back();
  SPropValue* slot = NextSlot();
  if (!slot) return E_FAIL;
  void* array = nullptr;
  if (FAILED(More(static_cast<ULONG>(parts.size() * sizeof(char*)), &array))) return E_OUTOFMEMORY;
  char** strings = static_cast<char**>(array);
  for (size_t i = 0; i < parts.size(); ++i) {
    void* copy = nullptr;
    if (FAILED(More(static_cast<ULONG>(parts[i].size() + 1), &copy))) return E_OUTOFMEMORY;
    std::memcpy(copy, parts[i].c_str(), parts[i].size() + 1);
    strings[i] = static_cast<char*>(copy);
  }
  slot->ulPropTag = tag;
  slot->dwAlignPad = 0;
  slot->Value.MVszA.cValues = static_cast<ULONG>(parts.size());
  slot->Value.MVszA.lppszA = strings;
  ++count_;
  return S_OK;
}

HRESULT MAPIPropValues::AddSplitWide(ULONG tag, const WCHAR* text) {
  std::vector<std::u16string> parts = SplitList(text);
  // Null text ends up here too and is stored as one empty string, where AddMultiStringA refuses
  // it.
  if (parts.empty()) parts.emplace_back();
  return AddMultiWide(tag, parts);
}

HRESULT MAPIPropValues::AddMultiWide(ULONG tag, const std::vector<std::u16string>& parts) {
  SPropValue* slot = NextSlot();
  if (!slot) return E_FAIL;
  void* array = nullptr;
  if (parts.size() > 0x1FFFFFFFu) return E_OUTOFMEMORY;
  // With no parts no memory is requested, and the value is stored as a list of 0 elements with a
  // null pointer.
  if (!parts.empty() && FAILED(More(static_cast<ULONG>(parts.size() * sizeof(WCHAR*)), &array))) return E_OUTOFMEMORY;
  WCHAR** strings = static_cast<WCHAR**>(array);
  for (size_t i = 0; i < parts.size(); ++i) {
    const ULONG bytes = static_cast<ULONG>((parts[i].size() + 1) * sizeof(WCHAR));
    void* copy = nullptr;
    if (FAILED(More(bytes, &copy))) return E_OUTOFMEMORY;
    std::memcpy(copy, parts[i].c_str(), bytes);
    strings[i] = static_cast<WCHAR*>(copy);
  }
  slot->ulPropTag = tag;
  slot->dwAlignPad = 0;
  slot->Value.MVszW.cValues = static_cast<ULONG>(parts.size());
  slot->Value.MVszW.lppszW = strings;
  ++count_;
  return S_OK;
}

HRESULT MAPIPropValues::AddMultiStringFromText(ULONG tag, const WCHAR* text) {
  if (!text) return MAPI_E_NOT_FOUND;
  if (PROP_TYPE(tag) == PT_MV_STRING8) {
    std::string narrow = ToNarrow(text, CP_ACP);
    return AddMultiStringA(tag, narrow.c_str());
  }
  // Any tag other than PT_MV_STRING8 is stored as wide strings, so callers should pass only
  // string-list tags.
  return AddSplitWide(tag, text);
}

HRESULT MAPIPropValues::AddFromStream(ULONG tag, IStream* stream) {
  if (!stream) return E_INVALIDARG;
  const ULONG type = PROP_TYPE(tag);
  if (type & MV_FLAG) return AddMultiValueFromStream(tag, stream);
  STATSTG stat = {};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // This is the length of the whole stream, while Read starts at the current position, so the
  // caller must have the stream at its beginning.
  const ULONGLONG size = stat.cbSize.QuadPart;
  if (size == 0 || size >= kMaxStreamValue - sizeof(WCHAR)) return E_UNEXPECTED;
  // Binary content goes only under a binary or string tag.
  if (type != PT_BINARY && type != PT_STRING8 && type != PT_UNICODE && type != PT_UNSPECIFIED)
    return MAPI_E_NOT_FOUND;
  SPropValue* slot = NextSlot();
  if (!slot) return E_FAIL;
  // Binary data gets a zero byte after it as well. Its `cb` does not count that byte.
  const ULONG terminator = type == PT_UNICODE ? sizeof(WCHAR) : 1;
  void* block = nullptr;
  if (FAILED(More(static_cast<ULONG>(size) + terminator, &block))) return E_OUTOFMEMORY;
  ULONG read = 0;
  hr = stream->Read(block, static_cast<ULONG>(size), &read);
  if (FAILED(hr) || read < size) return hr;
  BYTE* bytes = static_cast<BYTE*>(block);
  std::memset(bytes + size, 0, terminator);
  slot->ulPropTag = type == PT_UNSPECIFIED ? CHANGE_PROP_TYPE(tag, PT_BINARY) : tag;
  slot->dwAlignPad = 0;
  if (type == PT_STRING8 || type == PT_UNICODE) {
    // `lpv` shares its place in the union with lpszA and lpszW, so one assignment serves both
    // string types.
    slot->Value.lpv = bytes;
  } else {
    slot->Value.bin.cb = static_cast<ULONG>(size);
    slot->Value.bin.lpb = bytes;
  }
  ++count_;
  return S_OK;
}

HRESULT MAPIPropValues::AddMultiValueFromStream(ULONG tag, IStream* stream, ULONG* size) {
  if (!stream) return E_INVALIDARG;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  ULARGE_INTEGER here, end;
  // Seeking by 0 from the current position and then from the end yields both offsets. The position
  // is put back afterwards, so the stream is left where it was.
  if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &here)) || FAILED(stream->Seek(zero, STREAM_SEEK_END, &end)))
    return E_FAIL;
  LARGE_INTEGER back;
  back.QuadPart = static_cast<LONGLONG>(here.QuadPart);
  if (FAILED(stream->Seek(back, STREAM_SEEK_SET, nullptr))) return E_FAIL;
  // A position at or past the end counts as nothing left, which avoids a wrapped difference.
  const ULONGLONG remaining = end.QuadPart > here.QuadPart ? end.QuadPart - here.QuadPart : 0;
  if (size) *size = static_cast<ULONG>(remaining);
  const ULONG type = PROP_TYPE(tag);
  auto storeEmpty = [&]() -> HRESULT {
    SPropValue* slot = NextSlot();
    if (!slot) return E_FAIL;
    slot->ulPropTag = tag;
    slot->dwAlignPad = 0;
    // The multi-value structures all start with a count followed by a pointer, so clearing them
    // through MVl suits every list type.
    slot->Value.MVl.cValues = 0;
    slot->Value.MVl.lpl = nullptr;
    ++count_;
    return S_OK;
  };
  if (remaining == 0) return storeEmpty();
  if (type == PT_MV_STRING8 || type == PT_MV_UNICODE) {
    HRESULT hr = storeEmpty();
    return FAILED(hr) ? hr : E_NOTIMPL;
  }
  // Other lists are not read from a stream: the caller gets a failure, never a wrong value.
  return MAPI_E_NO_SUPPORT;
}

HRESULT MAPIPropValues::SetRtfFromStreamAt(ULONG index, IStream* stream) {
  if (index > count_ || index >= capacity_) return E_INVALIDARG;
  const ULONG saved = count_;
  // Points the next free slot at `index`, so that the ordinary adder writes there. With 5 values
  // held, index 2 replaces the third and the count returns to 5; index 5 appends and makes it 6.
  count_ = index;
  HRESULT hr = AddFromStream(PR_RTF_COMPRESSED, stream);
  count_ = (index == saved && SUCCEEDED(hr)) ? saved + 1 : saved;
  return hr;
}

HRESULT MAPIPropValues::AddVariantTime(ULONG tag, double date) {
  // Zero is taken as no date, although as an OLE date it stands for midnight on 30 December 1899.
  if (date == 0.0) return MAPI_E_NOT_FOUND;
  if (PROP_TYPE(tag) == PT_UNSPECIFIED) tag = CHANGE_PROP_TYPE(tag, PT_SYSTIME);
  if (PROP_TYPE(tag) != PT_SYSTIME) return MAPI_E_NOT_FOUND;
  SYSTEMTIME st = {};
  if (!VariantTimeToSystemTime(date, &st)) return E_INVALIDARG;
  return AddSystemTime(tag, st);
}

HRESULT MAPIPropValues::AddSystemTime(ULONG tag, const SYSTEMTIME& time) {
  // Milliseconds and the day of the week are not looked at: a time with nothing else set counts as
  // missing.
  if (!time.wYear && !time.wMonth && !time.wDay && !time.wHour && !time.wMinute && !time.wSecond)
    return MAPI_E_NOT_FOUND;
  if (PROP_TYPE(tag) == PT_UNSPECIFIED) tag = CHANGE_PROP_TYPE(tag, PT_SYSTIME);
  if (PROP_TYPE(tag) != PT_SYSTIME) return MAPI_E_NO_SUPPORT;
  FILETIME ft = {};
  // Fails for fields that form no real date, such as month 13, and nothing is added then.
  if (!SystemTimeToFileTime(&time, &ft)) return E_INVALIDARG;
  return AddFileTime(tag, ft);
}

HRESULT MAPIPropValues::AddFileTime(ULONG tag, const FILETIME& time) {
  // An all-zero FILETIME means that there is no time. AddValueCopy comes through here, so copying
  // such a value fails as well.
  if (!time.dwLowDateTime && !time.dwHighDateTime) return MAPI_E_NOT_FOUND;
  if (PROP_TYPE(tag) == PT_UNSPECIFIED) tag = CHANGE_PROP_TYPE(tag, PT_SYSTIME);
  if (PROP_TYPE(tag) != PT_SYSTIME) return MAPI_E_NO_SUPPORT;
  SPropValue* slot = NextSlot();
  if (!slot) return E_FAIL;
  slot->ulPropTag = tag;
  slot->dwAlignPad = 0;
  slot->Value.ft = time;
  ++count_;
  return S_OK;
}

HRESULT MAPIPropValues::AddTimeFromText(ULONG tag, const WCHAR* isoText) {
  SYSTEMTIME st = {};
  if (!ParseIsoTime(isoText, st)) {
    // The property keeps its slot as an error value, and the caller sees a warning instead of a
    // failure.
    HRESULT hr = AddErrorValue(tag);
    return FAILED(hr) ? hr : MAPI_W_ERRORS_RETURNED;
  }
  return AddSystemTime(tag, st);
}

// Deep copy: strings, binaries and lists get their own memory in this array, so `value` may be
// freed afterwards. Strings pass through the same adders as new text, so a null string pointer is
// refused and wide text goes through DecodeEscapedText again.
HRESULT MAPIPropValues::AddValueCopy(const SPropValue& value) {
  if (count_ >= capacity_) return E_OUTOFMEMORY;
  const ULONG type = PROP_TYPE(value.ulPropTag);
  switch (type) {
    case PT_STRING8: return AddStringA(value.ulPropTag, value.Value.lpszA);
    case PT_UNICODE: return AddStringW(value.ulPropTag, value.Value.lpszW);
    case PT_BINARY: return AddBinary(value.ulPropTag, value.Value.bin.lpb, value.Value.bin.cb);
    case PT_UNSPECIFIED: return AddErrorValue(value.ulPropTag);
    case PT_SYSTIME: return AddFileTime(value.ulPropTag, value.Value.ft);
    default: break;
  }
  SPropValue* slot = &values_[count_];
  if ((type & MV_FLAG) || type == PT_CLSID) {  // the GUID is copied, not pointed at
    // A shallow copy, because the MAPI helpers take a pointer to non-const values. Its pointers
    // still lead to the caller's data.
    SPropValue source = value;
    ULONG size = 0;
    // The size covers the SPropValue itself plus all it points at, so a smaller result cannot be
    // right.
    if (FAILED(ScCountProps(1, &source, &size)) || size < sizeof(SPropValue)) return E_FAIL;
    void* block = nullptr;
    if (FAILED(More(size, &block))) return E_OUTOFMEMORY;
    // Writes the value and, behind it, its data into `block`. The value is then copied into the
    // slot, with its pointers still leading into the block, which lives as long as the array.
    if (FAILED(ScCopyProps(1, &source, block, nullptr))) return E_FAIL;
    *slot = *static_cast<SPropValue*>(block);
  } else {
    *slot = value;
    if (type == PT_ERROR) ++errorCount_;
  }
  slot->dwAlignPad = 0;
  ++count_;
  return S_OK;
}

HRESULT MAPIPropValues::PutValue(const SPropValue& value) {
  // The whole tag has to match: the same property under another type is appended as a second
  // value. Replacing works on a full array, appending does not.
  const int index = FindTag(value.ulPropTag);
  if (index >= 0) return SetValueAt(static_cast<ULONG>(index), value);
  if (count_ >= capacity_) return E_FAIL;
  return AddValueCopy(value);
}

HRESULT MAPIPropValues::SetValueAt(ULONG index, const SPropValue& value) {
  // An index equal to count_ appends; anything beyond would leave a gap and is refused.
  if (index > count_ || index >= capacity_) return E_INVALIDARG;
  const ULONG saved = count_;
  count_ = index;
  HRESULT hr = AddValueCopy(value);
  // The adders write the slot only after their memory is secured, so on failure the value that was
  // there remains.
  count_ = (index == saved && SUCCEEDED(hr)) ? saved + 1 : saved;
  return hr;
}

int FindPropIdInValues(ULONG tag, const MAPIPropValues& values) {
  for (ULONG i = 0; i < values.Count(); ++i)
    if (PROP_ID(values[i].ulPropTag) == PROP_ID(tag)) return static_cast<int>(i);
  return -1;
}

HRESULT SelectRowColumns(const SPropTagArray* tags, const SRow& source, SRow& out) {
  if (!tags) return E_INVALIDARG;
  ULONG pairs = 0;
  for (ULONG t = 0; t < tags->cValues; ++t)
    for (ULONG v = 0; v < source.cValues; ++v)
      if (PROP_ID(tags->aulPropTag[t]) == PROP_ID(source.lpProps[v].ulPropTag)) ++pairs;
  // Expects one source column for each requested tag; with no match for any of them the call
  // fails. The total is also the capacity the second pass needs.
  if (pairs != tags->cValues) return E_INVALIDARG;
  MAPIPropValues row(pairs);
  if (pairs && !row.Values()) return E_OUTOFMEMORY;
  // Going through the tags on the outside gives the new row their order, whatever the order in
  // `source`. Ids alone are matched, so a column keeps the type it has in the source.
  for (ULONG t = 0; t < tags->cValues; ++t)
    for (ULONG v = 0; v < source.cValues; ++v)
      if (PROP_ID(tags->aulPropTag[t]) == PROP_ID(source.lpProps[v].ulPropTag) &&
          FAILED(row.AddValueCopy(source.lpProps[v])))
        return E_FAIL;
  out.ulAdrEntryPad = 0;
  // The caller now owns the values. What `out` pointed at before is overwritten, not freed. On the
  // earlier returns `row` frees the partial copy and `out` stays untouched.
  row.Detach(&out.cValues, &out.lpProps);
  return S_OK;
}

// MAPIPropValues: a fixed-capacity array of MAPI property values whose strings, binaries
// and multi-valued arrays are chained to the array's one MAPI buffer, so the whole answer
// goes to a MAPI caller as one allocation. One adder per way a value arrives.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/base/types.h"
#include "platform/ole/storage_interfaces.h"
#include "platform/win32/kernel/datetime.h"

struct VARIANT;
struct SAFEARRAY;

class MAPIPropTagList;

class MAPIPropValues {
 public:
  explicit MAPIPropValues(ULONG capacity = 0);
  // With `spareBytes` more in the array's own block, which values' texts and binaries take
  // before any chained block: a caller that knows about how much its values hold spares the
  // allocations (and their frees) of a block per value.
  MAPIPropValues(ULONG capacity, ULONG spareBytes);
  ~MAPIPropValues();
  MAPIPropValues(const MAPIPropValues&) = delete;
  MAPIPropValues& operator=(const MAPIPropValues&) = delete;

  HRESULT Allocate(ULONG capacity, ULONG spareBytes = 0);
  HRESULT Reset();
  void Clear();
  void Detach(ULONG* count, SPropValue** values);
  void Attach(ULONG* count, SPropValue** values);

  ULONG Count() const { return count_; }
  ULONG Capacity() const { return capacity_; }
  ULONG ErrorCount() const { return errorCount_; }
  SPropValue* Values() const { return values_; }
  const SPropValue& operator[](ULONG index) const { return values_[index]; }
  void SetCodePage(UINT codePage) { codePage_ = codePage; }

  int FindTag(ULONG tag) const;
  bool HasRtfCompressed() const;
  bool HasNamedProps() const;
  HRESULT CopyValueTo(ULONG tag, MAPIPropValues& other) const;
  void RemoveLast();
  void RemoveType(ULONG type);
  HRESULT NullOutPropId(ULONG tag);
  void NullOutNamedProps(const SPropTagArray* tags);
  HRESULT RemapNamedProps(const SPropTagArray* oldTags, const SPropTagArray* newTags);
  HRESULT CollectNamedTags(MAPIPropTagList& tags) const;

  // Adders: each appends one value at Count() and answers an HRESULT.
  // The bits of a value held in the value field itself (integers, floating-point numbers,
  // booleans, errors) under the tag's id and the given type; multi-valued types, PT_APPTIME
  // and PT_UNSPECIFIED store the error value. Types held behind a pointer (strings,
  // binaries, times, GUIDs, objects) answer MAPI_E_NO_SUPPORT: they have typed adders.
  HRESULT AddValue(ULONG tag, ULONG type, ULONGLONG raw);
  // A number converted to the tag's type (a 16-bit or 32-bit integer, a floating-point
  // number, a currency, a 64-bit integer, or a boolean: 1 for any non-zero number);
  // MAPI_E_NO_SUPPORT for other types and for numbers the type cannot hold.
  HRESULT AddNumber(ULONG tag, LONG number);
  HRESULT AddFromText(ULONG tag, const WCHAR* text);
  HRESULT AddStringA(ULONG tag, const char* text, ULONG* byteCount = nullptr);
  HRESULT AddStringW(ULONG tag, const WCHAR* text, ULONG* byteCount = nullptr);
  HRESULT AddWideAsString(ULONG tag, const WCHAR* text);
  HRESULT AddBinary(ULONG tag, const BYTE* bytes, ULONG size, ULONG* stored = nullptr);
  HRESULT AddBinaryFromHex(ULONG tag, const char* hex);
  HRESULT AddMultiValueFromText(ULONG tag, ULONG count, const WCHAR* const* texts);
  HRESULT AddMultiStringFromWide(ULONG tag, ULONG count, const WCHAR* const* texts);
  // A PT_MV_UNICODE value of the texts, in order (none gives an empty list).
  HRESULT AddMultiWide(ULONG tag, const std::vector<std::u16string>& texts);
  HRESULT AddMultiBinaryFromHex(ULONG tag, ULONG count, const WCHAR* const* texts);
  HRESULT AddMultiStringOne(ULONG tag, const char* text, ULONG* size = nullptr);
  HRESULT AddMultiStringA(ULONG tag, const char* text);
  HRESULT AddMultiStringFromText(ULONG tag, const WCHAR* text);
  HRESULT AddFromStream(ULONG tag, IStream* stream);
  HRESULT AddMultiValueFromStream(ULONG tag, IStream* stream, ULONG* size = nullptr);
  HRESULT SetRtfFromStreamAt(ULONG index, IStream* stream);
  HRESULT AddVariantTime(ULONG tag, double date);
  HRESULT AddSystemTime(ULONG tag, const SYSTEMTIME& time);
  HRESULT AddFileTime(ULONG tag, const FILETIME& time);
  HRESULT AddTimeFromText(ULONG tag, const WCHAR* isoText);
  HRESULT AddVariant(ULONG tag, const VARIANT& variant);
  HRESULT AddMultiStringW(ULONG tag, SAFEARRAY* array);
  HRESULT AddValueCopy(const SPropValue& value);
  HRESULT SetValueAt(ULONG index, const SPropValue& value);
  // A copy of the value in place of the one of its tag, else added; E_FAIL when the values are
  // at their capacity.
  HRESULT PutValue(const SPropValue& value);
  // PT_ERROR MAPI_E_NOT_FOUND for the tag's id.
  HRESULT AddErrorValue(ULONG tag);

 private:
  HRESULT More(ULONG size, void** block);
  SPropValue* NextSlot();
  HRESULT AddSplitWide(ULONG tag, const WCHAR* text);

  ULONG errorCount_ = 0;
  ULONG count_ = 0;
  ULONG capacity_ = 0;
  SPropValue* values_ = nullptr;
  // The unused spare bytes behind the values, in the same block.
  BYTE* spare_ = nullptr;
  ULONG spareLeft_ = 0;
  ULONG spareBytes_ = 0;  // as allocated, for Reset
  UINT codePage_ = 0;
};

// The same array owning one extra object, deleted before the values are freed.
class MAPIPropValues2 : public MAPIPropValues {
 public:
  struct Owned {
    virtual ~Owned() = default;
  };
  MAPIPropValues2(ULONG capacity, Owned* owned) : MAPIPropValues(capacity), owned_(owned) {}
  virtual ~MAPIPropValues2() { delete owned_; }

 private:
  Owned* owned_;
};

// Index of the first value with the tag's property id; -1 when none.
int FindPropIdInValues(ULONG tag, const MAPIPropValues& values);

// A row holding, for each tag in order, a copy of every source value with the tag's id;
// E_INVALIDARG when the id pairs do not match the tags one for one.
HRESULT SelectRowColumns(const SPropTagArray* tags, const SRow& source, SRow& out);

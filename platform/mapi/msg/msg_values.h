// Property values of a message on storage, held in the byte form the .msg layout stores:
// fixed-size values as their little-endian bytes, strings without terminator, multi-valued
// variable-size values as one byte string per element. Conversions to and from SPropValue.
#pragma once

#include <map>
#include <vector>

#include "platform/mapi/base/buffers.h"
#include "platform/mapi/base/types.h"

namespace vn::msg {

using Bytes = std::vector<BYTE>;

struct MsgValue {
  ULONG tag = 0;
  Bytes data;                  // everything but multi-valued variable-size values
  std::vector<Bytes> elements; // multi-valued PT_BINARY, PT_STRING8, PT_UNICODE
};

// Value sizes of the fixed-size types (PT_CLSID included); 0 for any other type.
ULONG FixedValueSize(ULONG type);
bool IsFixedType(ULONG type);                    // a single fixed-size value other than PT_CLSID
bool IsVariableType(ULONG type);                 // PT_STRING8, PT_UNICODE, PT_BINARY, PT_CLSID
bool IsMultiValuedFixedType(ULONG type);         // PT_MV_ of a fixed-size type
bool IsMultiValuedVariableType(ULONG type);      // PT_MV_BINARY, PT_MV_STRING8, PT_MV_UNICODE
bool IsStringType(ULONG type);                   // PT_STRING8, PT_UNICODE, with or without MV_FLAG
// Whether a message on storage keeps values of this type.
bool IsStorableType(ULONG type);

// From a caller's value: MAPI_E_INVALID_PARAMETER for null data with a non-zero count,
// MAPI_E_INVALID_TYPE for a type the layout does not hold.
HRESULT ValueFromProp(const SPropValue& prop, MsgValue* value);
// Into a caller's value, data allocated with allocateMore chained to parent.
HRESULT PropFromValue(const MsgValue& value, LPALLOCATEMORE allocateMore, LPVOID parent, SPropValue* prop);

// The value with its strings converted to targetType (PT_STRING8 or PT_UNICODE, with the
// MV_FLAG of the value) through codePage. Non-string values come back as they are.
MsgValue ConvertStrings(const MsgValue& value, ULONG targetType, UINT codePage);

// Texts are kept without terminator, but some writers add one: drop trailing terminators,
// and the odd last byte of a UTF-16 text. Other types are left alone.
void TrimText(ULONG type, Bytes* text);

// Properties of one object, one value per property id.
class MsgPropertySet {
 public:
  const MsgValue* Find(ULONG propId) const;
  MsgValue* Find(ULONG propId);
  void Put(MsgValue value);
  bool Remove(ULONG propId);
  void Clear() { values_.clear(); }
  size_t Count() const { return values_.size(); }
  const std::map<ULONG, MsgValue>& Values() const { return values_; }
  // A PT_LONG value, or fallback when it is missing or of another type.
  LONG Long(ULONG propTag, LONG fallback) const;
  void PutLong(ULONG propTag, LONG value);

 private:
  std::map<ULONG, MsgValue> values_;
};

}  // namespace vn::msg

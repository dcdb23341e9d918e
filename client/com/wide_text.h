// UTF-8 (the model's texts) to UTF-16 (BSTRs and VARIANTs) and back, and small VARIANT
// helpers of the client's objects.
#pragma once

#include <string>
#include <string_view>

#include "platform/ole.h"

namespace vnclient::com {

std::u16string Utf16(std::string_view utf8);
std::string Utf8(std::u16string_view utf16);
std::string Utf8(BSTR text);  // null reads as empty

// A new BSTR of a UTF-8 text (the caller frees it).
BSTR NewBstr(std::string_view utf8);
// Stores a new BSTR in *out; E_POINTER for null, E_OUTOFMEMORY.
HRESULT ReturnText(std::string_view utf8, BSTR* out);

// Reads a VARIANT as a number (VT_I2, VT_I4, VT_UI4, VT_BOOL, a decimal BSTR; by reference
// too); false for anything else.
bool VariantToLong(const VARIANT& value, LONG& out);
bool VariantToText(const VARIANT& value, std::string& out);

// "0x" and the number in upper-case hexadecimal, as the client's call records write flags.
std::string HexText(ULONG value);

}  // namespace vnclient::com

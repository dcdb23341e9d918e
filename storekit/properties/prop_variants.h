// Conversions between MAPI property values and COM VARIANTs: a value into a VARIANT plus
// the value kind the desktop client's item interface takes when a property is written to
// the server, and the property type a VARIANT maps to.
#pragma once

#include "platform/mapi/base/types.h"
#include "platform/ole/variant.h"

// Value kinds reported beside the VARIANT.
constexpr ULONG kServerKindOther = 0;
constexpr ULONG kServerKindGuidText = 1;
constexpr ULONG kServerKindString = 2;
constexpr ULONG kServerKindBoolean = 4;
constexpr ULONG kServerKindInteger = 5;
constexpr ULONG kServerKindFloat = 6;
constexpr ULONG kServerKindDate = 8;
constexpr ULONG kServerKindStringList = 0x80000002;

HRESULT PropValueToVariant(const SPropValue& value, VARIANT* variant, ULONG* kind);
HRESULT BinaryArrayToVariant(ULONG count, const SBinary* binaries, VARIANT* variant);
HRESULT AnsiArrayToVariant(ULONG count, const char* const* strings, VARIANT* variant);
HRESULT WideArrayToVariant(ULONG count, const WCHAR* const* strings, VARIANT* variant);
HRESULT BinaryToVariant(const BYTE* bytes, ULONG count, VARIANT* variant);
ULONG VariantTypeToPropType(const VARIANT& variant);

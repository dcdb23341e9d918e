// The text forms in which the server sends property values: hex binaries with an optional
// "|*|count|" prefix, ISO 8601 times and the control-character escape form "|$|".
#pragma once

#include "platform/win32/kernel/datetime.h"

#include <string>
#include <vector>

enum class ServerBinaryText { Bytes, NotBinaryText, DecodeFailed };

// Whether the text is a non-empty, even-length run of hex digits (0-9, A-F, a-f).
bool IsHexText(const WCHAR* digits, size_t length);
// Decodes a whole text that IsHexText accepts (with HexToBinary); false for any other text.
bool DecodeHexText(const WCHAR* digits, std::vector<BYTE>& bytes);

// "|*|n|HEX" or "HEX": the hex digits must be non-empty, even in number and, with a count,
// exactly twice the count.
ServerBinaryText ParseServerBinary(const WCHAR* text, std::vector<BYTE>& bytes);

// YYYY-MM-DDTHH:MM:SS read as GMT by the time values' ISO reader; false for a null text or
// any text that reader refuses.
bool ParseIsoTime(const WCHAR* text, SYSTEMTIME& time);

// Decodes "|$|L|C|items text" into `decoded` with the control-character decoder; false when
// the text is not in that form or does not decode (the caller then keeps the text as it stands).
bool DecodeEscapedText(const WCHAR* text, std::u16string& decoded);

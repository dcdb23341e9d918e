// Numbers kept in an item's "client_data" text as key({n}), beside its message class: the
// size of a stored RTF body, a smart-reply mark.
#pragma once

#include <string_view>

#include "platform/mapi.h"

// The number after `key` in the record's "client_data" text in the form key({n}): 0 with the
// number; 1 when the record, the entry, the key or the brackets are missing.
HRESULT FindClientDataNumber(const BYTE* record, const WCHAR* key, LONG* number);
// The same on a client_data text (only the first occurrence of the key is examined); the
// number must fit 32 bits.
HRESULT FindClientDataNumberInText(std::u16string_view text, std::u16string_view key, LONG* number);

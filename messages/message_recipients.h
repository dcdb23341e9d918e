// The recipient row a message makes itself: the owner row of a server document, with its
// address type and search key.
#pragma once

#include <string>

#include "platform/mapi.h"

// The address type of a document owner's row.
inline constexpr const WCHAR* kOwnerAddressTypeW = u"VNCMSG";

// "TYPE:ADDRESS" in upper case, TYPE the address's own type (the owner row's search key
// text); empty when the address has no type.
std::u16string OwnerSearchKeyText(const std::u16string& address);

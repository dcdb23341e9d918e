// The recipient rows a message makes itself: the owner row of a server document, with its
// address type and search key.
#pragma once

#include <string>

#include "platform/mapi.h"

// The address type of a document owner's row.
inline constexpr const char* kOwnerAddressType = "VNCMSG";
inline constexpr const WCHAR* kOwnerAddressTypeW = u"VNCMSG";

// "SMTP" for an Internet address, "EX" for an "/o=" directory name, "VNCMSG" for any other
// address, none (null) for no address.
const char* AddressTypeOfAddress(const std::u16string& address);
// "TYPE:ADDRESS" in upper case (the owner row's search key text); empty without an address.
std::u16string OwnerSearchKeyText(const std::u16string& address);
// The mail address inside an owner text ("Ann Lee <ann@example.org> (User-2)"): the first
// word holding '@', without the brackets around it; empty when there is none.
std::u16string OwnerAddressOfText(const std::u16string& owner);

// The addresses of a stored mail: one address text of the item record ("Ann <ann@x.example>")
// parsed into name, address, type and search key, and the record's "to" and "cc" lists made
// recipient members.
#pragma once

#include <string>

#include "platform/mapi.h"

class VNInstancePropOuterPropList;

// Address types.
inline constexpr const WCHAR* kAddressTypeSmtp = u"SMTP";
inline constexpr const WCHAR* kAddressTypeExchange = u"EX";
inline constexpr const WCHAR* kAddressTypeServer = u"VNCMSG";

// A record list gives at most this many recipients.
inline constexpr ULONG kMaxRecordRecipients = 256;

// "SMTP" for a text with '@', "EX" for one with "/CN=" or "/cn=", "VNCMSG" for one with
// "http://" or "https://"; null for anything else.
const WCHAR* AddressTypeOf(std::u16string_view address);

// Trailing blanks go, one pair of enclosing double quotes goes, every '\' goes.
void CleanDisplayName(std::u16string& name);

struct ParsedAddress {
  std::u16string name;
  std::u16string address;
  std::u16string type;       // empty when the address has none
  std::u16string searchKey;  // "TYPE:address"
};

// One address text: the name before the first '[' (else '<'), the address up to the last ']'
// (else '>') after it; a bare text is a name, or an address when it has a type (a bare SMTP
// address is named by what stands before '@').
ParsedAddress ParseAddressText(std::u16string_view text);

// Appends one recipient member per address of the record's named list (at most 256), with
// PR_ROWID counting on from the list's members, the recipient type, name, address, type, a
// one-off entry identifier when the support object makes one, and the search key. The
// record's failure when the list is missing or empty; else the first failed append, or 0.
HRESULT AddRecipientsFromRecord(LPMAPISUP support, const BYTE* record, const WCHAR* listName, LONG recipientType,
                                VNInstancePropOuterPropList& list);

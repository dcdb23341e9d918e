// The addresses of a stored mail: one address text of the item record ("Ann <ann@x.example>")
// parsed into name, address, type and search key, and the record's "to" and "cc" lists made
// recipient members.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"

class VNInstancePropOuterPropList;

// Address types.
inline constexpr const WCHAR* kAddressTypeSmtp = u"SMTP";
inline constexpr const WCHAR* kAddressTypeExchange = u"EX";
inline constexpr const WCHAR* kAddressTypeServer = u"VNCMSG";

// "SMTP" for a text with '@', "EX" for one with "/cn=" in any letter case (an X.500
// name), "VNCMSG" for one with "http://" or "https://"; null for anything else.
const WCHAR* AddressTypeOf(std::u16string_view address);

// Trailing blanks go, one pair of enclosing double quotes goes, a '\' goes and keeps the
// character it escapes.
void CleanDisplayName(std::u16string& name);

// The texts of the record's named list, each read within its value's length: 0; the record's
// failure without the list, kItemRecordNoMoreItems when it is empty.
HRESULT ReadRecordTexts(const BYTE* record, const WCHAR* listName, std::vector<std::u16string>& texts);

// VNMailMsgRecipient: one parsed address.
struct ParsedAddress {
  std::u16string name;
  std::u16string address;
  std::u16string type;       // empty when the address has none
  std::u16string searchKey;  // "TYPE:ADDRESS", upper-case as MAPI's search keys are compared
};

// VNMailMsgRecipient::Parse: one address text: the name before the first '[' (else '<')
// outside double quotes, the address up to the last ']' (else '>') after it; a bare text is
// a name, or an address when it has a type (a bare SMTP address is named by what stands
// before '@').
ParsedAddress ParseAddressText(std::u16string_view text);

// VNMailMsgRecipient::ParseWithOneOff: ParseAddressText, then, with a support object, the
// one-off entry identifier of name, type and address (a MAPI buffer the recipient frees).
struct OneOffRecipient {
  OneOffRecipient() = default;
  OneOffRecipient(const OneOffRecipient&) = delete;
  OneOffRecipient& operator=(const OneOffRecipient&) = delete;
  ~OneOffRecipient() { MAPIFreeBuffer(entryId); }

  ParsedAddress parsed;
  LPENTRYID entryId = nullptr;
  ULONG entryIdBytes = 0;
};
// 0 without a support object, else CreateOneOff's result.
HRESULT ParseWithOneOff(std::u16string_view text, LPMAPISUP support, OneOffRecipient& recipient);

// Appends one recipient member per address of the record's named list (all of them), with
// PR_ROWID counting on from the list's members, the recipient type, name, address, type, a
// one-off entry identifier when the support object makes one, and the search key. The
// record's failure when the list is missing or empty; else the first failed append, or 0.
HRESULT AddRecipientsFromRecord(LPMAPISUP support, const BYTE* record, const WCHAR* listName, LONG recipientType,
                                VNInstancePropOuterPropList& list);

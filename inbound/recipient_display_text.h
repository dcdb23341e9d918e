// RecipientDisplayText: the text under which an Outlook recipient row is listed in a server
// mail item's "to" or "cc" list: "Name [address]", the recipient display name and SMTP
// address when the row has an SMTP address, else its display name and e-mail address.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"

// A display text of this length or more may give way to the address alone.
inline constexpr size_t kLongRecipientTextChars = 257;
// DWORD value of "VNCMS\Settings": a long display text becomes the address alone.
inline constexpr const WCHAR* kCanDiscardAddressName = u"CanDiscardAddressName";

class RecipientDisplayText {
 public:
  // Reads the row (PT_ERROR values ignored, 8-bit texts through the ANSI code page) and
  // builds the text. Always 0.
  HRESULT SetFromRow(ULONG count, const SPropValue* values);
  // Appends the text to a list value of the server item being written ("to", "cc"):
  // E_POINTER for none, else 0.
  HRESULT AddToList(std::vector<std::u16string>* list) const;

  LONG Type() const { return type_; }
  const std::u16string& Result() const { return result_; }

 private:
  LONG type_ = 0;
  std::u16string displayName_;
  std::u16string emailAddress_;
  std::u16string recipientDisplayName_;
  std::u16string smtpAddress_;
  std::u16string result_;
};

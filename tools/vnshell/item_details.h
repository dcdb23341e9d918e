// An item as its window shows it: subject, class and size, for a mail its sender and
// recipients, the start of its body and its attachments' names. Read from the message the
// store hands Outlook, on Outlook's thread.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"

namespace vnshell {

// Server documents' message classes start so.
inline constexpr const char16_t* kDocumentClassPrefix = u"IPM.Document";
// The body is shown up to this many characters, on one line.
inline constexpr size_t kBodyStartCharacters = 100;

struct ItemRecipient {
  std::u16string name;
  std::u16string address;
  ULONG type = MAPI_TO;
};

struct ItemDetails {
  std::u16string subject;
  std::u16string messageClass;
  LONG size = -1;
  std::u16string senderName;
  std::u16string senderAddress;
  std::vector<ItemRecipient> recipients;
  std::u16string bodyStart;  // line breaks and runs of blanks made one blank
  bool bodyCut = false;      // the body goes on
  std::vector<std::u16string> attachments;
};

// The message's details (on Outlook's thread).
HRESULT ReadItemDetails(IMessage* message, ItemDetails* details);
// The same for the store's message of the entry identifier (on Outlook's thread).
HRESULT ReadItemDetails(IMsgStore* store, const std::vector<BYTE>& entryId, ItemDetails* details);
// One line each: "Subject: ...", "Class: ...", "Size: ...", then "From:", "To:", "Cc:",
// "Body: ..." and "Attachments: ..." where the item has them. A document's sender and
// recipients (its owner and its own address, as the store maps them) are not shown: its
// window has none. Server texts are escaped.
std::vector<std::string> ItemDetailLines(const ItemDetails& details);

}  // namespace vnshell

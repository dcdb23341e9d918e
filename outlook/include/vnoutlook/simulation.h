// Control of the simulated Outlook for tests and the main job: members of the object model
// failing on demand, the folder the user picks in the folder picker, and what Outlook was
// asked to show. Not part of Outlook's object model; programs that use Outlook through COM
// never call it.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace vnoutlook::sim {

// The member (of "Application", "NameSpace", "MAPIFolder", "Item", "Explorer", "Inspectors"...;
// names without regard to case; "Advise" on an event source)
// raises the failure, as an exception of Invoke, the given number of times (-1: until cleared).
void FailMember(const std::u16string& object, const std::u16string& member, HRESULT failure, int times = -1);

// What NameSpace.PickFolder answers: the folder of these hexadecimal entry and store
// identifiers, or none (the user cancelled, as without a script).
void ScriptPickedFolder(const std::u16string& entryIdHex, const std::u16string& storeIdHex);
void ScriptPickFolderCancelled();

struct DisplayedFolder {
  std::u16string entryIdHex;
  std::u16string storeIdHex;
};
// The folders MAPIFolder.Display showed, in order.
std::vector<DisplayedFolder> DisplayedFolders();
// One property value the item window read: texts (8-bit ones as their bytes widened),
// numbers (PT_I2, PT_LONG, PT_BOOLEAN, PT_I8, a PT_SYSTIME's FILETIME), reals and bytes.
struct ShownValue {
  unsigned long tag = 0;
  std::u16string text;
  long long number = 0;
  double real = 0;
  std::string bytes;
};
// One row of the item window's recipient lines.
struct ShownRecipient {
  long type = 0;  // MAPI_TO, MAPI_CC, MAPI_BCC
  std::u16string name;
  std::u16string address;
  std::u16string addressType;
  std::string entryId;  // PR_ENTRYID's bytes
};
// One row of the item window's attachment line: the name it shows (the long file name, else
// the short one, else the display name), how the attachment is held (PR_ATTACH_METHOD), its size
// (PR_ATTACH_SIZE), content id (PR_ATTACH_CONTENT_ID_W) and, for one held by value, its data;
// -1 or empty where the attachment gives none.
struct ShownAttachment {
  long method = -1;
  std::u16string name;
  long size = -1;
  std::u16string contentId;
  std::string bytes;
};
// An item (a message) Item.Display showed, with what the item window read of it when shown:
// the subject, the HTML body's bytes, the compressed RTF's bytes and the plain text (each
// empty when the message gave none), its properties (those it handed over, in its list's
// order) and recipients.
struct DisplayedItem {
  std::u16string entryIdHex;
  std::u16string storeIdHex;
  std::u16string subject;
  // The header's sender name, To and Cc lines (PR_SENDER_NAME_W, PR_DISPLAY_TO_W,
  // PR_DISPLAY_CC_W; empty when the message gives none) and size (PR_MESSAGE_SIZE; -1).
  std::u16string sender;
  std::u16string displayTo;
  std::u16string displayCc;
  long size = -1;
  // The code page the window decodes the message's 8-bit texts in (PR_INTERNET_CPID, else
  // PR_MESSAGE_CODEPAGE; -1 without either), the importance (PR_IMPORTANCE; -1 without one,
  // which the window shows as normal), the sent and received times (PR_CLIENT_SUBMIT_TIME and
  // PR_MESSAGE_DELIVERY_TIME as FILETIME values; 0 without one) and the attachments, in
  // table order.
  long codePage = -1;
  long importance = -1;
  long long sentTime = 0;
  long long receivedTime = 0;
  std::vector<ShownAttachment> attachments;
  std::string html;
  std::string compressedRtf;
  std::u16string body;
  std::vector<ShownValue> properties;
  std::vector<ShownRecipient> recipients;
  // The item's Body, HTMLBody and RTFBody as the object model gives them: the text (PR_BODY_W,
  // else the RTF's text), the HTML (PR_HTML, else the HTML the RTF encapsulates) and the
  // decompressed RTF.
  std::u16string itemBody;
  std::u16string htmlBody;
  std::string rtfBody;
};
// The items Item.Display showed, in order.
std::vector<DisplayedItem> DisplayedItems();

// What the object model did, in order: "call Object.Member" for every member called (also
// "Advise" on a source), "event Object 0xF007" for every event fired, and "mapi ..." for the
// MAPI calls scripted user actions made.
std::vector<std::u16string> Journal();
void ClearJournal();

// The typed item interfaces (vnoutlook/object_model_ids.h) items answer: by default the one
// of the item's message class (IPM.Document: document, IPM.Post: post, IPM.Appointment:
// appointment, any other: mail); a set given here replaces that for every item.
enum TypedItem : unsigned { kMailItem = 1, kDocumentItem = 2, kPostItem = 4, kAppointmentItem = 8 };
void SetTypedItemInterfaces(unsigned typedItems);
void TypedItemInterfacesByClass();

// Clears the failures, the script, the record, the journal and the typed-interface setting.
void Reset();

}  // namespace vnoutlook::sim

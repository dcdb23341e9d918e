// Control of the simulated Outlook for tests and the main job: members of the object model
// failing on demand, the folder the user picks in the folder picker, and what Outlook was
// asked to show. Not part of Outlook's object model; programs that use Outlook through COM
// never call it.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace vnoutlook::sim {

// The member (of "Application", "NameSpace", "MAPIFolder" or "Item"; names without regard to case)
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
// An item (a message) Item.Display showed, with what the item window read of it when shown:
// the subject, the HTML body's bytes, the compressed RTF's bytes and the plain text (each
// empty when the message gave none).
struct DisplayedItem {
  std::u16string entryIdHex;
  std::u16string storeIdHex;
  std::u16string subject;
  std::string html;
  std::string compressedRtf;
  std::u16string body;
  // The item's Body, HTMLBody and RTFBody as the object model gives them: the text (PR_BODY_W,
  // else the RTF's text), the HTML (PR_HTML, else the HTML the RTF encapsulates) and the
  // decompressed RTF.
  std::u16string itemBody;
  std::u16string htmlBody;
  std::string rtfBody;
};
// The items Item.Display showed, in order.
std::vector<DisplayedItem> DisplayedItems();

// Clears the failures, the script and the record.
void Reset();

}  // namespace vnoutlook::sim

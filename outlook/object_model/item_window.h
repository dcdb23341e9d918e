// What Outlook's item window reads of a message it shows: the subject, the bodies it
// renders from (the HTML body, the compressed RTF, the plain text), the properties its
// pages show and the recipient lines, recorded for Item.Display since there is no window
// to show them in.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"
#include "vnoutlook/simulation.h"

namespace vnoutlook {

// The message's subject (PR_SUBJECT_W), its header's sender, To, Cc and size, HTML body (PR_HTML's bytes), compressed RTF
// (PR_RTF_COMPRESSED's bytes) and text body (PR_BODY_W), each read as the item window reads
// it; a value the message cannot give stays empty. Then every property of its list that
// GetProps hands over (objects and values too large for GetProps left out) and each row of
// its recipient table, its code page, importance, times and attachments.
void ReadShownMessage(IMessage* message, sim::DisplayedItem* shown);
// The attachment table's rows, each with its data when held by value (item_window_attachments).
void ReadShownAttachments(IMessage* message, std::vector<sim::ShownAttachment>* shown);
// The bytes of the object's stream property, opened read-only as the item window opens one;
// empty when it has none.
std::string ShownStreamBytes(IMAPIProp* object, ULONG tag);
// The item's Body, HTMLBody and RTFBody from the bodies already read (item_window_bodies).
void ReadShownBodies(IMessage* message, sim::DisplayedItem* shown);

}  // namespace vnoutlook

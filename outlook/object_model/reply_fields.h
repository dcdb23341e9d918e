// What Outlook writes into a reply beside its subject and recipients: the conversation index
// continuing the original's, and, for a post reply, the original quoted below a header block.
#pragma once

#include <string>

#include "object_model/host_core.h"

namespace vnoutlook {

// The reply's PR_CONVERSATION_INDEX: the original's index with a five-byte child block (the
// time since the index's header time, then a random byte), or a new 22-byte header (a
// reserved byte, the time's upper five bytes, a new GUID) when the original has no whole
// header.
Bytes ReplyConversationIndex(const Bytes& original, const FILETIME& now);

// The body Outlook gives a post reply: room to write, then "-----Original Message-----" with
// the original's From, Posted At (local time), Posted To (the folder), Conversation and
// Subject lines, a blank line and the original's text.
std::u16string PostReplyBody(IMessage* original, const std::u16string& folderName);

// Marks the original as replied to in its folder (PR_LAST_VERB_EXECUTED 108 with its time)
// and saves it, as Outlook does when the reply is posted.
HRESULT MarkRepliedToFolder(IMessage* original, const FILETIME& now);

}  // namespace vnoutlook

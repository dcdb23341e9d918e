// A message of the store saved as a .msg file: a new message on a compound file through the
// platform's message-on-storage library, filled by the message's own CopyTo or, where the
// message cannot copy itself, from its properties, attachments and recipients.
#pragma once

#include <string>

#include "platform/mapi.h"

namespace vnshell {

struct MsgExport {
  bool copiedWhole = false;  // by the message's CopyTo; else piece by piece
  ULONG attachments = 0;     // in the file
  ULONG recipients = 0;
};

// Writes the file (replacing one that exists), committed only when the message was written:
// by its CopyTo, else from its properties, recipients and attachments, each that it hands
// over (a recipient or attachment it refuses is left out). Nothing is left when both fail.
HRESULT SaveAsMsgFile(IMessage* message, const std::u16string& windowsPath, MsgExport* result);

// A file name for a subject: characters that Windows refuses in names or that would leave
// the folder (separators, "..") replaced, at most kLongestFileStem characters, ".msg" added.
inline constexpr size_t kLongestFileStem = 120;
std::u16string MsgFileName(const std::u16string& subject);

}  // namespace vnshell

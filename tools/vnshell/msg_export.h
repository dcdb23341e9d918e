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

// Writes the file, committed only when the message was written: by its CopyTo, else from its
// properties, recipients and attachments, each that it hands over (a recipient or attachment
// it refuses is left out). A file that exists is replaced at once when the new one is whole
// and on disk, and kept as it was when the save fails or the process dies meanwhile.
HRESULT SaveAsMsgFile(IMessage* message, const std::u16string& windowsPath, MsgExport* result);

}  // namespace vnshell

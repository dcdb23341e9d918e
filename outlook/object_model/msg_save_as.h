// Item.SaveAs(path, olMSGUnicode): a message saved as a .msg file, a new message on a
// compound file through the platform's message-on-storage library, filled by the message's
// own CopyTo or, where the message cannot copy itself, from its properties, attachments and
// recipients.
#pragma once

#include <string>

#include "platform/mapi.h"

namespace vnoutlook {

struct MsgSaveResult {
  bool copiedWhole = false;  // by the message's CopyTo; else piece by piece
  ULONG attachments = 0;     // in the file
  ULONG recipients = 0;
};

// Writes the file, committed only when the message was written: by its CopyTo, else from its
// properties, recipients and attachments, each that it hands over (a recipient or attachment
// it refuses is left out). A file that exists is replaced at once when the new one is whole
// and on disk, and kept as it was when the save fails or the process dies meanwhile.
// What was written goes to `result` when given.
HRESULT SaveAsMsgFile(IMessage* message, const std::u16string& windowsPath, MsgSaveResult* result = nullptr);

}  // namespace vnoutlook

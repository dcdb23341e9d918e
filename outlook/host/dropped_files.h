// A file dropped on a folder made into a document message, as Outlook makes it.
#pragma once

#include <string>

#include "platform/mapi.h"

namespace vnoutlook {

// A new message in the folder (class "IPM.Document", the file's name as subject and display
// name) with the file's bytes as attachment 1 by value, saved.
HRESULT SaveDroppedFile(IMAPIFolder* folder, const std::u16string& path);

}  // namespace vnoutlook

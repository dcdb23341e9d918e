// The attachment temporary files of the item folder (Cache\MAPI\MS): "ATT_*.tmp".
#pragma once

#include "platform/win32/kernel/types.h"

// Deletes every attachment temporary file, or only those of one message when its name part
// is given ("ATT_<name>*.tmp"); failures are ignored. A name part holding a separator or a
// wildcard deletes nothing.
void DeleteAttachmentTempFiles(const WCHAR* messageNamePart);
// The form the local-file clean-up calls: every message's files.
void DeleteAllAttachmentTempFiles();
// Whether the path names a file directly in the item folder: "<Cache>\MAPI\MS\ATT_<name>.tmp"
// with a name free of separators and wildcards.
bool IsAttachmentTempPath(const WCHAR* path);

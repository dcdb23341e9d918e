// Whether the mailbox has a message imported from a backup file already: a recovery cut short
// between its import and its "recovered" record must not import the item a second time. Each
// backup file's message carries the file's own name, and the import copies it along.
#pragma once

#include <string>

#include "platform/mapi.h"

// The property the backup's message carries its file name in (user-defined range: no server
// or mailbox gives it a meaning of its own).
inline constexpr ULONG kBackupNameTag = PROP_TAG(PT_UNICODE, 0x6A10);

// S_OK when a message of `folder` carries `name`, S_FALSE when none does, else the failure.
HRESULT FindRecoveredMessage(IMAPIFolder* folder, const std::u16string& name);

// The mail file a stored Internet mail goes to the client's import object in: the mail's data
// written whole into a new file of the item folder that no other conversion holds.
#pragma once

#include <string>

#include "platform/ole.h"

// The most data a mail file takes: a larger mail would go up truncated, so it fails.
inline constexpr ULONGLONG kMaxMailFileBytes = 0x7FFF0000;

// Writes the stream's data into "OrigMail.eml" of the item folder, or "OrigMail_<n>.eml" when
// another conversion holds that name, the path entered in the file-creation log. S_OK with the
// path; else the failure (E_FAIL for data that cannot be read or written or is too large) with
// nothing left on disk.
HRESULT WriteMailFile(IStream* data, std::u16string* written);

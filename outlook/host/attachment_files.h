// An attachment's bytes and the files actions read and write them from and to.
#pragma once

#include <string>

#include "platform/mapi.h"

namespace vnoutlook {

// PR_ATTACH_DATA_BIN of the attachment with the number, read as a stream.
HRESULT ReadAttachmentBytes(IMessage* message, LONG number, std::string* bytes);
HRESULT ReadFileBytes(const std::u16string& path, std::string* bytes);
// The file made anew with the bytes.
HRESULT WriteFileBytes(const std::u16string& path, const std::string& bytes);

}  // namespace vnoutlook

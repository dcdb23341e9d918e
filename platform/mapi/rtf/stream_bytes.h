// Reading whole streams into memory, for the compressed-RTF wrapper and RTFSync.
#pragma once

#include <vector>

#include "platform/ole/storage_interfaces.h"

namespace vnp::mapi {

// Reads from the stream's current position to its end.
HRESULT ReadWholeStream(IStream* stream, std::vector<BYTE>* bytes);

}  // namespace vnp::mapi

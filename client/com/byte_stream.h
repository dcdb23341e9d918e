// A read-only IStream over bytes the client hands out (reply bodies, item contents). The
// bytes are shared, not copied; writes are refused. A stream answers IReplyBytes
// (vnclient/reply_bytes.h): a reader that keeps the bytes holds the stream instead of a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ole.h"

namespace vnclient::com {

// A new stream at position 0 with one reference.
IStream* NewByteStream(std::shared_ptr<const std::string> bytes);
// A stream whose Stat announces `announcedSize` bytes whatever it holds (a transfer that
// ended early).
IStream* NewByteStream(std::shared_ptr<const std::string> bytes, uint64_t announcedSize);

}  // namespace vnclient::com

// The room of large reply bodies, kept for the next reply: a large folder's PROPFIND reply is
// tens of megabytes, and a body in fresh memory costs a page fault and the kernel's clearing
// of every page at its first write, which made a large share of writing it. The body of the
// last large reply let go is kept (one, of a bounded size) and the next reply is written into
// it; a reply's bytes are its own either way, whatever the room held before.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vnclient::com {

// Bodies of at least this capacity are kept; smaller ones cost little to allocate afresh.
inline constexpr size_t kKeptReplyRoomMin = size_t{1} << 20;
// A larger body is let go: the process keeps no more than this for the next reply.
inline constexpr size_t kKeptReplyRoomMax = size_t{512} << 20;

// An empty string with the kept room (none when nothing is kept); the room is no longer kept.
std::string TakeReplyRoom();
// The body shared with the readers of the reply; when the last one lets go, its room is kept
// for the next reply (replacing a smaller one kept before).
std::shared_ptr<const std::string> ShareReplyBody(std::string body);
// The capacity kept now, 0 when none is (tests).
size_t KeptReplyRoom();

}  // namespace vnclient::com

/*
 * Gives a reply's bytes one owner: either memory freed with std::free or a reference on the object
 * that holds them; moving hands that over and leaves the source empty.
 */
#include "folders/load/propfind_reply_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

namespace {

// Replies of at least this size are kept in large pages.
constexpr size_t kLargePageBytes = size_t{2} << 20;

}  // namespace

ReplyBuffer::ReplyBuffer(ReplyBuffer&& other) noexcept
    : owned_(std::exchange(other.owned_, nullptr)),
      holder_(std::exchange(other.holder_, nullptr)),
      bytes_(std::exchange(other.bytes_, nullptr)) {}

ReplyBuffer& ReplyBuffer::operator=(ReplyBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    owned_ = std::exchange(other.owned_, nullptr);
    holder_ = std::exchange(other.holder_, nullptr);
    bytes_ = std::exchange(other.bytes_, nullptr);
  }
  return *this;
}

ReplyBuffer::~ReplyBuffer() { reset(); }

void ReplyBuffer::reset() {
  std::free(owned_);
  if (holder_) holder_->Release();
  owned_ = nullptr;
  holder_ = nullptr;
  bytes_ = nullptr;
}

ReplyBuffer ReplyBuffer::Allocate(size_t size) {
  ReplyBuffer buffer;
  if (size < kLargePageBytes) {
    buffer.owned_ = static_cast<char*>(std::malloc(size));
  } else {
    // Rounds up to whole 2 MiB pages, as aligned_alloc wants a multiple of the alignment:
    // 3,000,000 bytes become 4,194,304.
    const size_t rounded = (size + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    buffer.owned_ = static_cast<char*>(std::aligned_alloc(kLargePageBytes, rounded));
    // Only a hint: its result is ignored, since the memory works with small pages too.
    if (buffer.owned_ != nullptr) madvise(buffer.owned_, rounded, MADV_HUGEPAGE);
  }
  buffer.bytes_ = buffer.owned_;
  return buffer;
}

ReplyBuffer ReplyBuffer::View(IUnknown* holder, const char* bytes) {
  ReplyBuffer buffer;
  // Without both, the buffer comes back empty and no reference is taken.
  if (!holder || !bytes) return buffer;
  holder->AddRef();
  buffer.holder_ = holder;
  buffer.bytes_ = bytes;
  return buffer;
}

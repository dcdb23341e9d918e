// Buffers that reading or writing an image needs only while the call runs, kept per thread
// from one call to the next. A commit then works in the memory the previous one used, still
// in the cache, instead of asking the general heap for the same sizes again: in a heap that a
// large load left fragmented, each such request searches free chunks of many sizes and hands
// out memory scattered over the whole heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vn::storage {

// Larger buffers go back to the heap: a thread keeps at most a megabyte a type, and the
// commit of a large file spends its time on the medium, not in the heap.
inline constexpr size_t kMaxKeptBufferBytes = size_t{64} << 10;
// Buffers kept per thread and element type; more are freed.
inline constexpr size_t kMaxKeptBuffers = 16;

namespace kept_detail {

// The buffers a thread keeps for one type. Room for all of them is reserved up front, so that
// putting one back never allocates.
template <typename Buffer>
std::vector<Buffer>& Shelf() {
  thread_local std::vector<Buffer> shelf = [] {
    std::vector<Buffer> made;
    made.reserve(kMaxKeptBuffers);
    return made;
  }();
  return shelf;
}

}  // namespace kept_detail

// A std::vector that starts empty with the capacity of one this thread used before, and
// leaves its capacity for the next one.
template <typename T>
class KeptVector : public std::vector<T> {
 public:
  KeptVector() {
    auto& shelf = kept_detail::Shelf<std::vector<T>>();
    if (!shelf.empty()) {
      this->swap(shelf.back());
      shelf.pop_back();
    }
  }
  KeptVector(size_t count, const T& value) : KeptVector() { this->assign(count, value); }
  ~KeptVector() {
    this->clear();
    const size_t bytes = this->capacity() * sizeof(T);
    auto& shelf = kept_detail::Shelf<std::vector<T>>();
    if (bytes == 0 || bytes > kMaxKeptBufferBytes || shelf.size() == shelf.capacity()) return;
    shelf.emplace_back().swap(*this);
  }
  KeptVector(const KeptVector&) = delete;
  KeptVector& operator=(const KeptVector&) = delete;
  using std::vector<T>::operator=;
};

// At least `size` bytes that are never zeroed: the caller writes each byte before reading it.
class KeptBytes {
 public:
  explicit KeptBytes(size_t size) {
    auto& shelf = kept_detail::Shelf<Block>();
    // The shelf is in order of size: the first that fits is the smallest that does.
    for (size_t i = 0; i < shelf.size(); ++i) {
      if (shelf[i].second < size) continue;
      block_ = std::move(shelf[i]);
      shelf.erase(shelf.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
    block_ = {std::make_unique_for_overwrite<uint8_t[]>(size), size};
  }
  ~KeptBytes() {
    auto& shelf = kept_detail::Shelf<Block>();
    if (!block_.first || block_.second == 0 || block_.second > kMaxKeptBufferBytes) return;
    if (shelf.size() == shelf.capacity()) shelf.erase(shelf.begin());  // the smallest goes
    auto at = shelf.begin();
    while (at != shelf.end() && at->second < block_.second) ++at;
    shelf.insert(at, std::move(block_));
  }
  KeptBytes(const KeptBytes&) = delete;
  KeptBytes& operator=(const KeptBytes&) = delete;

  uint8_t* data() { return block_.first.get(); }

 private:
  using Block = std::pair<std::unique_ptr<uint8_t[]>, size_t>;
  Block block_;
};

}  // namespace vn::storage

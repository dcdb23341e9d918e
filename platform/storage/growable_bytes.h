// Bytes in memory that grow without a zero pass over what the caller writes next: a stream's
// bytes while it changes, a snapshot of a medium. Growth doubles the capacity (a large block
// moves by remapping, not copying; bytes that must read as zeros come zeroed), so appends in
// small chunks stay linear; bytes kept past the size after a shrink are never shown again
// without being zeroed or written first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vn::storage {

class GrowableBytes {
 public:
  GrowableBytes() = default;
  GrowableBytes(const GrowableBytes& other);
  GrowableBytes& operator=(const GrowableBytes& other);
  GrowableBytes(GrowableBytes&& other) noexcept;
  GrowableBytes& operator=(GrowableBytes&& other) noexcept;

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

  // The bytes added are left as they are: the caller writes every one of them before any is read.
  // Throws std::bad_alloc when the memory cannot be had (the size stays).
  void ResizeForOverwrite(size_t size);
  // The bytes added read as zeros.
  void Resize(size_t size);

 private:
  struct FreeBlock {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  size_t GrownCapacity(size_t size) const;

  std::unique_ptr<uint8_t[], FreeBlock> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vn::storage

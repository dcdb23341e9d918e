#include "storage/growable_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vn::storage {

namespace {

uint8_t* Checked(void* block) {
  if (!block) throw std::bad_alloc();
  return static_cast<uint8_t*>(block);
}

}  // namespace

GrowableBytes::GrowableBytes(const GrowableBytes& other) : size_(other.size_), capacity_(other.size_) {
  if (size_ == 0) return;
  data_.reset(Checked(std::malloc(size_)));
  std::memcpy(data_.get(), other.data_.get(), size_);
}

GrowableBytes& GrowableBytes::operator=(const GrowableBytes& other) {
  if (this != &other) *this = GrowableBytes(other);
  return *this;
}

GrowableBytes::GrowableBytes(GrowableBytes&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

GrowableBytes& GrowableBytes::operator=(GrowableBytes&& other) noexcept {
  data_ = std::move(other.data_);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

size_t GrowableBytes::GrownCapacity(size_t size) const {
  return std::max(size, capacity_ > SIZE_MAX / 2 ? size : capacity_ * 2);
}

void GrowableBytes::ResizeForOverwrite(size_t size) {
  if (size > capacity_) {
    // A large block is moved by remapping its pages, not by copying them.
    const size_t capacity = GrownCapacity(size);
    uint8_t* moved = Checked(std::realloc(data_.get(), capacity));  // on failure the old block stays
    (void)data_.release();
    data_.reset(moved);
    capacity_ = capacity;
  }
  size_ = size;
}

void GrowableBytes::Resize(size_t size) {
  const size_t old = size_;
  if (size > capacity_) {
    // Zeroed as it is taken (fresh pages cost no pass of their own); only the bytes held move.
    const size_t capacity = GrownCapacity(size);
    std::unique_ptr<uint8_t[], FreeBlock> grown(Checked(std::calloc(capacity, 1)));
    if (old != 0) std::memcpy(grown.get(), data_.get(), old);
    data_ = std::move(grown);
    capacity_ = capacity;
    size_ = size;
    return;
  }
  size_ = size;
  if (size > old) std::memset(data_.get() + old, 0, size - old);
}

}  // namespace vn::storage

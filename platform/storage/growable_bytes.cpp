#include "storage/growable_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vn::storage {

GrowableBytes::GrowableBytes(const GrowableBytes& other)
    : data_(std::make_unique_for_overwrite<uint8_t[]>(other.size_)), size_(other.size_), capacity_(other.size_) {
  if (size_ != 0) std::memcpy(data_.get(), other.data_.get(), size_);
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

void GrowableBytes::ResizeForOverwrite(size_t size) {
  if (size > capacity_) {
    const size_t capacity = std::max(size, capacity_ > SIZE_MAX / 2 ? size : capacity_ * 2);
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  size_ = size;
}

void GrowableBytes::Resize(size_t size) {
  const size_t old = size_;
  ResizeForOverwrite(size);
  if (size > old) std::memset(data_.get() + old, 0, size - old);
}

}  // namespace vn::storage

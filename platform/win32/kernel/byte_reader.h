// Fields read one after another from bytes that came from outside (resources, files,
// streams): every read is checked against the end, and a read that does not fit moves
// nothing. Little-endian, as the machine is.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/win32/kernel/types.h"

namespace vnp {

class ByteReader {
 public:
  ByteReader(const BYTE* data, size_t size) : data_(data), size_(size) {}

  template <class T>
  bool Peek(T* value) const {
    if (size_ - offset_ < sizeof(T)) return false;
    std::memcpy(value, data_ + offset_, sizeof(T));
    return true;
  }
  template <class T>
  bool Read(T* value) {
    if (!Peek(value)) return false;
    offset_ += sizeof(T);
    return true;
  }
  bool Skip(size_t count) {
    if (size_ - offset_ < count) return false;
    offset_ += count;
    return true;
  }
  const BYTE* Here() const { return data_ + offset_; }
  size_t Left() const { return size_ - offset_; }

 protected:
  const BYTE* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace vnp

// ReplyBuffer: the bytes of a PROPFIND reply as the load keeps them, followed by a NUL.
// Either a buffer of the load's own, which a reply is read into (tens of megabytes written
// once, in large pages where the system gives them: a fault per 4 KiB page costs more than
// the copy itself), or the bytes of the client's reply stream viewed in place, the stream
// held for as long as they are: the reply the client built is then not copied again.
#pragma once

#include <cstddef>

#include "platform/ole.h"

class ReplyBuffer {
 public:
  ReplyBuffer() = default;
  ReplyBuffer(ReplyBuffer&& other) noexcept;
  ReplyBuffer& operator=(ReplyBuffer&& other) noexcept;
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;
  ~ReplyBuffer();

  // A buffer of `size` bytes of its own; empty when memory runs out.
  static ReplyBuffer Allocate(size_t size);
  // Views bytes `holder` keeps valid (and NUL-terminated) while held; holds it.
  static ReplyBuffer View(IUnknown* holder, const char* bytes);

  const char* get() const { return bytes_; }
  // The own buffer's bytes to write into; null for a view.
  char* Writable() { return holder_ ? nullptr : owned_; }
  const char& operator[](size_t index) const { return bytes_[index]; }
  explicit operator bool() const { return bytes_ != nullptr; }
  friend bool operator==(const ReplyBuffer& buffer, std::nullptr_t) { return buffer.bytes_ == nullptr; }
  void reset();

 private:
  char* owned_ = nullptr;      // the own buffer (std::free)
  IUnknown* holder_ = nullptr;  // what keeps viewed bytes valid
  const char* bytes_ = nullptr;
};

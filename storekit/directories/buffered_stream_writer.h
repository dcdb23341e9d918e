// BufferedStreamWriter: many small pieces written to a stream in few large writes, so that a
// directory of 100,000 entries is written into its stream without first building its whole
// image in memory. Pieces at least as long as the buffer go to the stream directly.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/ole.h"

class BufferedStreamWriter {
 public:
  // The buffer holds `bufferBytes` (at least 1), taken at the first Put and never cleared
  // (each byte is written before it is sent); E_OUTOFMEMORY from that Put when it cannot be
  // had.
  BufferedStreamWriter(IStream* stream, size_t bufferBytes);
  BufferedStreamWriter(const BufferedStreamWriter&) = delete;
  BufferedStreamWriter& operator=(const BufferedStreamWriter&) = delete;

  // The first failure is kept: every later Put and Flush answers it and writes nothing.
  // Inline for the piece that fits in the buffer: a directory's save puts several per entry.
  HRESULT Put(const BYTE* bytes, size_t length) {
    if (buffer_ && bytes && length <= bufferBytes_ - used_ && SUCCEEDED(failure_)) {
      std::memcpy(buffer_.get() + used_, bytes, length);
      used_ += length;
      written_ += length;
      return S_OK;
    }
    return PutOther(bytes, length);
  }
  HRESULT PutU32(ULONG value) {
    const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                           static_cast<BYTE>(value >> 24)};
    return Put(bytes, sizeof bytes);
  }
  // What the buffer holds goes to the stream. A short write: E_UNEXPECTED.
  HRESULT Flush();
  // The bytes handed to Put so far.
  ULONGLONG Written() const { return written_; }

 private:
  // A piece that does not fit, the first one, or one after a failure.
  HRESULT PutOther(const BYTE* bytes, size_t length);
  HRESULT WriteOut(const BYTE* bytes, size_t length);

  IStream* stream_;
  size_t bufferBytes_;
  std::unique_ptr<BYTE[]> buffer_;
  size_t used_ = 0;
  ULONGLONG written_ = 0;
  HRESULT failure_ = S_OK;
};

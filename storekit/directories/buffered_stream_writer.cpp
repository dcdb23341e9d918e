/*
 * Gathers small pieces in a buffer and passes them on to the stream in order. PutOther takes what
 * the inline path refuses and empties the buffer through Flush when a piece does not fit; WriteOut
 * does the stream writes and keeps the first failure. The caller must Flush at the end, as
 * destruction does not.
 */
#include "storekit/directories/buffered_stream_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

BufferedStreamWriter::BufferedStreamWriter(IStream* stream, size_t bufferBytes)
    : stream_(stream), bufferBytes_(std::max<size_t>(bufferBytes, 1)) {}

HRESULT BufferedStreamWriter::WriteOut(const BYTE* bytes, size_t length) {
  while (length && SUCCEEDED(failure_)) {
    // A stream write takes a ULONG count: longer pieces go in several.
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(length, 0x40000000));
    ULONG done = 0;
    const HRESULT result = stream_->Write(bytes, piece, &done);
    if (FAILED(result)) {
      failure_ = result;
    } else if (done != piece) {
      failure_ = E_UNEXPECTED;
    }
    bytes += piece;
    length -= piece;
  }
  return failure_;
}

HRESULT BufferedStreamWriter::PutOther(const BYTE* bytes, size_t length) {
  if (FAILED(failure_)) return failure_;
  if (!length) return S_OK;
  if (!stream_ || !bytes) return failure_ = E_POINTER;
  if (!buffer_) {
    buffer_.reset(new (std::nothrow) BYTE[bufferBytes_]);
    if (!buffer_) return failure_ = E_OUTOFMEMORY;
  }
  written_ += length;
  // With an 8-byte buffer holding 6, a piece of 5 flushes first and is then copied to the start,
  // while one of 8 goes straight out after the flush, which keeps the order.
  if (used_ + length > bufferBytes_) {
    if (FAILED(Flush())) return failure_;
    if (length >= bufferBytes_) return WriteOut(bytes, length);
  }
  std::memcpy(buffer_.get() + used_, bytes, length);
  used_ += length;
  return S_OK;
}

HRESULT BufferedStreamWriter::Flush() {
  if (FAILED(failure_)) return failure_;
  const size_t pending = used_;
  used_ = 0;
  return WriteOut(buffer_.get(), pending);
}

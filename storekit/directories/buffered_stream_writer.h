// BufferedStreamWriter: many small pieces written to a stream in few large writes, so that a
// directory of 100,000 entries is written into its stream without first building its whole
// image in memory. Pieces at least as long as the buffer go to the stream directly.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/ole.h"

class BufferedStreamWriter {
 public:
  // The buffer holds `bufferBytes` (at least 1); E_OUTOFMEMORY from the first Put when it
  // cannot be had.
  BufferedStreamWriter(IStream* stream, size_t bufferBytes);
  BufferedStreamWriter(const BufferedStreamWriter&) = delete;
  BufferedStreamWriter& operator=(const BufferedStreamWriter&) = delete;

  // The first failure is kept: every later Put and Flush answers it and writes nothing.
  HRESULT Put(const BYTE* bytes, size_t length);
  HRESULT PutU32(ULONG value);
  // What the buffer holds goes to the stream. A short write: E_UNEXPECTED.
  HRESULT Flush();
  // The bytes handed to Put so far.
  ULONGLONG Written() const { return written_; }

 private:
  HRESULT WriteOut(const BYTE* bytes, size_t length);

  IStream* stream_;
  size_t bufferBytes_;
  std::vector<BYTE> buffer_;
  size_t used_ = 0;
  ULONGLONG written_ = 0;
  HRESULT failure_ = S_OK;
};

/*
 * Gathers bytes in a buffer of at most 1 MiB and writes them to the listed sectors in list order.
 * Put and PutStream fill the buffer, and Drain sends its whole sectors to the store, moving next_
 * along the list. Bytes can remain buffered after either, so a caller ends with Drain; a trailing
 * partial sector is not written.
 */
#include "storage/sector_run_writer.h"

#include <algorithm>
#include <cstring>

#include "storage/stg_error_codes.h"

namespace vn::storage {

namespace {
constexpr size_t kWriteBufferBytes = 1u << 20;
}  // namespace

// The sector list is kept by reference and must outlive the writer. Three sectors of 512 bytes
// need a buffer of only 1536.
RunWriter::RunWriter(ByteStore& store, uint32_t sector_size, const std::vector<uint32_t>& sectors)
    : store_(store),
      sector_size_(sector_size),
      sectors_(sectors),
      capacity_(std::min<size_t>(kWriteBufferBytes, sectors.size() * static_cast<size_t>(sector_size))),
      buffer_(capacity_) {}

HRESULT RunWriter::Put(const void* data, size_t count) {
  auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    if (filled_ == capacity_) return E_UNEXPECTED;  // more bytes than the sectors hold
    size_t n = std::min(count, capacity_ - filled_);
    std::memcpy(buffer_.data() + filled_, p, n);
    filled_ += n;
    p += n;
    count -= n;
    if (filled_ == capacity_) {
      HRESULT hr = Drain();
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT RunWriter::PutZeros(uint64_t count) {
  static const uint8_t zeros[4096] = {};
  while (count > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof(zeros)));
    HRESULT hr = Put(zeros, n);
    if (FAILED(hr)) return hr;
    count -= n;
  }
  return S_OK;
}

// Reads straight into the buffer, sparing a copy. A 100-byte stream with unit 64 has a tail of 36
// and gets 28 zeros.
HRESULT RunWriter::PutStream(const StreamBytes& bytes, uint64_t unit) {
  uint64_t size = bytes.Size();
  for (uint64_t at = 0; at < size;) {
    if (filled_ == capacity_) {
      HRESULT hr = Drain();
      if (FAILED(hr)) return hr;
      if (filled_ == capacity_) return E_UNEXPECTED;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(capacity_ - filled_, size - at));
    size_t read = 0;
    HRESULT hr = bytes.ReadAt(at, buffer_.data() + filled_, n, &read);
    if (FAILED(hr)) return hr;
    if (read != n) return STG_E_DOCFILECORRUPT;
    filled_ += n;
    at += n;
  }
  uint64_t tail = size % unit;
  return tail == 0 ? S_OK : PutZeros(unit - tail);
}

HRESULT RunWriter::Drain() {
  size_t whole = filled_ / sector_size_;
  if (next_ + whole > sectors_.size()) return E_UNEXPECTED;
  for (size_t i = 0; i < whole;) {
    // Sectors 5, 6, 7, 12 go out as two writes, one of three sectors and one of a single sector.
    size_t j = i + 1;
    while (j < whole && sectors_[next_ + j] == sectors_[next_ + j - 1] + 1) ++j;
    // The header takes the first sector-sized block, so sector 0 starts at byte 512 when sectors
    // are 512 bytes.
    uint64_t offset = (static_cast<uint64_t>(sectors_[next_ + i]) + 1) * sector_size_;
    HRESULT hr = store_.WriteAt(offset, buffer_.data() + i * sector_size_, (j - i) * sector_size_);
    if (FAILED(hr)) return hr;
    i = j;
  }
  // Reached only after every run was written; a failed write leaves next_ and the buffer as they
  // were.
  next_ += whole;
  const size_t drained = whole * sector_size_;
  std::memmove(buffer_.data(), buffer_.data() + drained, filled_ - drained);
  filled_ -= drained;
  return S_OK;
}

}  // namespace vn::storage

#include "storage/sector_run_writer.h"

#include <algorithm>

#include "storage/stg_error_codes.h"

namespace vn::storage {

namespace {
constexpr size_t kWriteBufferBytes = 1u << 20;
}  // namespace

RunWriter::RunWriter(ByteStore& store, uint32_t sector_size, const std::vector<uint32_t>& sectors)
    : store_(store), sector_size_(sector_size), sectors_(sectors) {
  buffer_.reserve(std::min<size_t>(kWriteBufferBytes, sectors.size() * static_cast<size_t>(sector_size)));
}

HRESULT RunWriter::Put(const void* data, size_t count) {
  auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    size_t n = std::min(count, kWriteBufferBytes - buffer_.size());
    buffer_.insert(buffer_.end(), p, p + n);
    p += n;
    count -= n;
    if (buffer_.size() == kWriteBufferBytes) {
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

HRESULT RunWriter::PutStream(const StreamBytes& bytes, uint64_t unit) {
  uint64_t size = bytes.Size();
  for (uint64_t at = 0; at < size;) {
    if (buffer_.size() == kWriteBufferBytes) {
      HRESULT hr = Drain();
      if (FAILED(hr)) return hr;
    }
    size_t room = kWriteBufferBytes - buffer_.size();
    size_t n = static_cast<size_t>(std::min<uint64_t>(room, size - at));
    size_t old = buffer_.size();
    buffer_.resize(old + n);
    size_t read = 0;
    HRESULT hr = bytes.ReadAt(at, buffer_.data() + old, n, &read);
    if (FAILED(hr)) return hr;
    if (read != n) return STG_E_DOCFILECORRUPT;
    at += n;
  }
  uint64_t tail = size % unit;
  return tail == 0 ? S_OK : PutZeros(unit - tail);
}

HRESULT RunWriter::Drain() {
  size_t whole = buffer_.size() / sector_size_;
  if (next_ + whole > sectors_.size()) return E_UNEXPECTED;
  for (size_t i = 0; i < whole;) {
    size_t j = i + 1;
    while (j < whole && sectors_[next_ + j] == sectors_[next_ + j - 1] + 1) ++j;
    uint64_t offset = (static_cast<uint64_t>(sectors_[next_ + i]) + 1) * sector_size_;
    HRESULT hr = store_.WriteAt(offset, buffer_.data() + i * sector_size_, (j - i) * sector_size_);
    if (FAILED(hr)) return hr;
    i = j;
  }
  next_ += whole;
  buffer_.erase(buffer_.begin(), buffer_.begin() + whole * sector_size_);
  return S_OK;
}

}  // namespace vn::storage

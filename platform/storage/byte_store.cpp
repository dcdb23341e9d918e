/*
 * Holds a store's bytes in one contiguous buffer that WriteAt and SetSize grow, both turning a
 * failed allocation into an HRESULT. ReadAt treats a short read as success; ReadExactly makes it
 * an error.
 */
#include "storage/byte_store.h"

#include <cstring>
#include <limits>
#include <new>

#include "storage/stg_error_codes.h"

namespace vn::storage {

MemoryByteStore::MemoryByteStore(const std::vector<uint8_t>& bytes) {
  bytes_.ResizeForOverwrite(bytes.size());
  if (!bytes.empty()) std::memcpy(bytes_.data(), bytes.data(), bytes.size());
}

HRESULT MemoryByteStore::ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read) {
  *read = 0;
  // Besides making a read at the end succeed with 0 bytes, this keeps the subtraction below from
  // wrapping.
  if (offset >= bytes_.size()) return S_OK;
  size_t available = bytes_.size() - static_cast<size_t>(offset);
  size_t n = count < available ? count : available;
  std::memcpy(buffer, bytes_.data() + offset, n);
  *read = n;
  return S_OK;
}

HRESULT MemoryByteStore::WriteAt(uint64_t offset, const void* data, size_t count) {
  if (count == 0) return S_OK;
  // Compared by subtraction because offset + count could itself wrap and pass the check.
  if (offset > std::numeric_limits<size_t>::max() - count) return STG_E_MEDIUMFULL;
  size_t end = static_cast<size_t>(offset) + count;
  const size_t old_size = bytes_.size();
  if (end > old_size) {
    // Only a gap between the old end and the write is zeroed.
    try {
      bytes_.ResizeForOverwrite(end);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    // With 10 bytes held, writing 4 at offset 16 grows the buffer to 20 and zeroes bytes 10 to 15.
    if (offset > old_size) std::memset(bytes_.data() + old_size, 0, static_cast<size_t>(offset) - old_size);
  }
  std::memcpy(bytes_.data() + offset, data, count);
  return S_OK;
}

HRESULT MemoryByteStore::GetSize(uint64_t* size) {
  *size = bytes_.size();
  return S_OK;
}

HRESULT MemoryByteStore::SetSize(uint64_t size) {
  // Tested before the cast, which could truncate a large size where size_t is narrower than 64
  // bits.
  if (size > std::numeric_limits<size_t>::max() / 2) return STG_E_MEDIUMFULL;
  try {
    bytes_.Resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  return S_OK;
}

HRESULT ReadExactly(ByteStore& store, uint64_t offset, void* buffer, size_t count) {
  size_t read = 0;
  HRESULT hr = store.ReadAt(offset, buffer, count, &read);
  if (FAILED(hr)) return hr;
  return read == count ? S_OK : STG_E_DOCFILECORRUPT;
}

}  // namespace vn::storage

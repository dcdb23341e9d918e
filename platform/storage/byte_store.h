// The bytes under a compound file: a file, an ILockBytes or a block of memory. The format
// engine reads and writes through this and knows nothing else about the medium.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/kernel/types.h"
#include "storage/growable_bytes.h"

namespace vn::storage {

class ByteStore {
 public:
  virtual ~ByteStore() = default;
  // Reads up to count bytes; *read is short only at the end of the store.
  virtual HRESULT ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read) = 0;
  virtual HRESULT WriteAt(uint64_t offset, const void* data, size_t count) = 0;
  virtual HRESULT GetSize(uint64_t* size) = 0;
  virtual HRESULT SetSize(uint64_t size) = 0;
  // Makes what was written durable (a no-op on memory).
  virtual HRESULT Flush() = 0;
};

// Bytes held in this process: snapshots of shared files, tests and the fuzzer.
class MemoryByteStore final : public ByteStore {
 public:
  MemoryByteStore() = default;
  explicit MemoryByteStore(const std::vector<uint8_t>& bytes);
  explicit MemoryByteStore(GrowableBytes bytes) : bytes_(std::move(bytes)) {}
  HRESULT ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read) override;
  HRESULT WriteAt(uint64_t offset, const void* data, size_t count) override;
  HRESULT GetSize(uint64_t* size) override;
  HRESULT SetSize(uint64_t size) override;
  HRESULT Flush() override { return 0; }
  // A copy of what the store holds.
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(bytes_.data(), bytes_.data() + bytes_.size()); }

 private:
  GrowableBytes bytes_;
};

// Reads exactly count bytes or fails: STG_E_DOCFILECORRUPT when the store ends early.
HRESULT ReadExactly(ByteStore& store, uint64_t offset, void* buffer, size_t count);

}  // namespace vn::storage

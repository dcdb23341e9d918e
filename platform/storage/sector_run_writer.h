// Lays bytes over a list of sectors in order, through one buffer, writing each run of
// adjacent sectors with one call: how both image writers put their new sectors on the medium.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/byte_store.h"
#include "storage/element_tree.h"
#include "storage/kept_buffers.h"

namespace vn::storage {

class RunWriter {
 public:
  RunWriter(ByteStore& store, uint32_t sector_size, const std::vector<uint32_t>& sectors);

  HRESULT Put(const void* data, size_t count);
  HRESULT PutZeros(uint64_t count);
  // Copies a stream's bytes, then zeros up to the next multiple of unit.
  HRESULT PutStream(const StreamBytes& bytes, uint64_t unit);
  // Writes the whole sectors buffered so far.
  HRESULT Drain();

 private:
  ByteStore& store_;
  uint32_t sector_size_;
  const std::vector<uint32_t>& sectors_;
  size_t next_ = 0;
  size_t capacity_ = 0;
  // Every byte up to filled_ is written by Put or a stream's read: never zeroed first.
  KeptBytes buffer_;
  size_t filled_ = 0;
};

}  // namespace vn::storage

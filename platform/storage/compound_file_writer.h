// Writes the element tree as a compound file image. The new image's sectors form one run
// that starts at a given sector, so a commit can lay it beside the image still in use and
// switch to it with the header write alone.
#pragma once

#include <memory>

#include "storage/byte_store.h"
#include "storage/element_tree.h"

namespace vn::storage {

struct ImageLayout {
  uint16_t major_version = 3;
  uint32_t first_sector = 0;           // where the run of new sectors starts
  uint32_t transaction_signature = 0;  // written into the header
  // Stream bytes read from an older image read from the new one afterwards; a session that
  // works on a private snapshot keeps reading the snapshot instead.
  bool relocate_streams = true;
  // STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE: leave the data in the cache.
  bool skip_flush = false;
};

// Counts the sectors the tree needs, so that a caller can choose where the run goes.
HRESULT MeasureImage(const Node& root, uint16_t major_version, uint32_t first_sector, uint32_t* sector_count);

// Writes the sectors, flushes, then writes the header and flushes again. On success the
// stream bytes that were read from an older image now read from the new one, and *written
// describes the new image. The store is not truncated here.
HRESULT WriteImage(const std::shared_ptr<ByteStore>& store, Node& root, const ImageLayout& layout,
                   std::shared_ptr<ImageVersion>* written);

// Sector size of a format version.
uint32_t SectorSizeOf(uint16_t major_version);

}  // namespace vn::storage

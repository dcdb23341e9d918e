// Writes the element tree as a compound file image. New sectors go only where no image
// still in use has one, so a commit can switch to the new image with the header write
// alone; large streams unchanged since the image on the medium keep their sectors.
#pragma once

#include <memory>
#include <vector>

#include "storage/byte_store.h"
#include "storage/element_tree.h"
#include "storage/image_tables.h"

namespace vn::storage {

// When an image write makes its bytes durable.
enum class Flushes {
  // Before the header switch (the new sectors are durable before anything points at them)
  // and after it: the image the header pointed at survives a crash at any point.
  kAroundHeader,
  // Once, after the header: for a medium whose previous image was never durable, so there
  // is nothing a torn write could lose.
  kAfterHeader,
  // STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE, and the empty image of a new file.
  kNone,
};

struct ImageLayout {
  uint16_t major_version = 3;
  uint32_t transaction_signature = 0;  // written into the header
  // Per sector: 1 when an image still in use holds it (null: the store is empty).
  const std::vector<uint8_t>* avoid = nullptr;
  // The image on the medium: large streams that still read from it keep their sectors.
  const ImageVersion* reusable = nullptr;
  // Stream bytes read from an older image read from the new one afterwards; a session that
  // works on a private snapshot keeps reading the snapshot instead.
  bool relocate_streams = true;
  Flushes flushes = Flushes::kAroundHeader;
  // In: the tables of `reusable`, which let the write put down only what changed. Out: the
  // tables of the image written. Null: a full write, and no tables kept.
  ImageTables* tables = nullptr;
};

// Writes the new sectors (only those holding changed bytes when layout.tables describe the
// reusable image; the whole tree otherwise), flushes, then writes the header and flushes again (as
// layout.flushes says). On success
// *written describes the new image and, with relocate_streams, every stream reads from it.
// The store is not truncated here.
HRESULT WriteImage(const std::shared_ptr<ByteStore>& store, Node& root, const ImageLayout& layout,
                   std::shared_ptr<ImageVersion>* written);

// Sector size of a format version.
uint32_t SectorSizeOf(uint16_t major_version);

}  // namespace vn::storage

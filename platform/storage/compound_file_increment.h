// A commit that writes only what changed since the image the session last wrote: elements
// keep their directory entries, unchanged streams (small ones too) keep their sectors, and
// only the directory, FAT, mini FAT, DIFAT and mini-stream sectors that hold a changed byte
// are written, each to a sector no image in use holds, with the chains that lead to them.
#pragma once

#include <memory>

#include "storage/compound_file_writer.h"

namespace vn::storage {

// S_FALSE, having written nothing, when the write cannot be incremental: no tables of the
// reusable image, a snapshot session, another version, or free space grown past its bound
// (a full write then compacts the file). Otherwise as WriteImage; layout.tables then
// describe the new image.
HRESULT WriteChangedSectors(const std::shared_ptr<ByteStore>& store, Node& root, const ImageLayout& layout,
                            std::shared_ptr<ImageVersion>* written);

}  // namespace vn::storage

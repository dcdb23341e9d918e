// Reads a compound file image into the element tree. The image is untrusted: every sector
// number, chain, size and directory link is checked, and a fault gives STG_E_DOCFILECORRUPT
// (STG_E_INVALIDHEADER for impossible header fields), never a crash, a hang or memory
// beyond a small multiple of the image's size.
#pragma once

#include <memory>

#include "storage/byte_store.h"
#include "storage/element_tree.h"

namespace vn::storage {

struct ReadImage {
  std::shared_ptr<Node> root;
  std::shared_ptr<ImageVersion> version;
  uint16_t major_version = 3;
  uint32_t transaction_signature = 0;
};

// Storages deeper than this are refused as corrupt; nothing real comes near it.
inline constexpr size_t kMaxNestingDepth = 512;

// S_OK when the store starts with the compound file signature, S_FALSE when it does not.
HRESULT HasCompoundFileSignature(ByteStore& store);

// STG_E_FILEALREADYEXISTS when the bytes are not a compound file at all.
HRESULT ReadCompoundFile(const std::shared_ptr<ByteStore>& store, ReadImage* out);

}  // namespace vn::storage

/*
 * Reads and changes stream bytes, and builds, copies and searches the element tree. A StreamBytes
 * reads from the extents of an image while image_ is set and from memory_ otherwise. WriteAt and
 * Resize first bring everything into memory, and Relocate goes the other way after a commit.
 * DeepCopy lets trees share StreamBytes, so PrepareBytesForWrite must run on a node before its
 * bytes are changed, or the change shows in the other trees.
 */
#include "storage/element_tree.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "storage/stg_error_codes.h"

namespace vn::storage {

namespace {
// Largest size held in memory while a stream is changed.
constexpr uint64_t kMaxInMemoryStream = 0x7FFFFFFFull;
}  // namespace

StreamBytes::StreamBytes(std::shared_ptr<const ImageVersion> image, std::vector<Extent> extents, uint64_t size)
    : size_(size), image_(std::move(image)), extents_(std::move(extents)) {}

HRESULT StreamBytes::ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read) const {
  *read = 0;
  // Reading at or past the end succeeds with no bytes, and a read across the end is cut short.
  if (offset >= size_ || count == 0) return S_OK;
  uint64_t want = std::min<uint64_t>(count, size_ - offset);
  if (!image_) {
    std::memcpy(buffer, memory_.data() + offset, static_cast<size_t>(want));
    *read = static_cast<size_t>(want);
    return S_OK;
  }
  // The extent holding the offset: the last one starting at or before it.
  auto it = std::upper_bound(extents_.begin(), extents_.end(), offset,
                             [](uint64_t value, const Extent& e) { return value < e.logical; });
  if (it == extents_.begin()) return STG_E_DOCFILECORRUPT;
  // upper_bound gave the extent after the wanted one: with extents at 0 and 512, offset 600 yields
  // the end, and one step back is the second extent, read from 88 bytes in.
  --it;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < want && it != extents_.end()) {
    uint64_t inside = offset + done - it->logical;
    uint64_t n = std::min(want - done, it->length - inside);
    HRESULT hr = ReadExactly(*image_->store, it->physical + inside, out + done, static_cast<size_t>(n));
    if (FAILED(hr)) return hr;
    done += n;
    ++it;
  }
  // The extents ended too early; *read is still 0, though part of buffer may be filled.
  if (done < want) return STG_E_DOCFILECORRUPT;
  *read = static_cast<size_t>(done);
  return S_OK;
}

HRESULT StreamBytes::LoadIntoMemory() {
  if (!image_) return S_OK;
  if (size_ > kMaxInMemoryStream) return STG_E_INSUFFICIENTMEMORY;
  GrowableBytes copy;
  try {
    copy.ResizeForOverwrite(static_cast<size_t>(size_));
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  size_t read = 0;
  HRESULT hr = ReadAt(0, copy.data(), copy.size(), &read);
  if (FAILED(hr)) return hr;
  if (read != copy.size()) return STG_E_DOCFILECORRUPT;
  // The switch to memory comes after the last step that can fail, so an error leaves the stream
  // readable from its image.
  memory_ = std::move(copy);
  image_.reset();
  extents_.clear();
  return S_OK;
}

HRESULT StreamBytes::Resize(uint64_t size) {
  HRESULT hr = LoadIntoMemory();
  if (FAILED(hr)) return hr;
  if (size > kMaxInMemoryStream) return STG_E_MEDIUMFULL;
  try {
    // What the stream grows by reads as zeros until written.
    memory_.Resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  size_ = size;
  return S_OK;
}

HRESULT StreamBytes::WriteAt(uint64_t offset, const void* data, size_t count) {
  HRESULT hr = LoadIntoMemory();
  if (FAILED(hr)) return hr;
  if (count == 0) return S_OK;
  // Subtracting instead of adding keeps the check from overflowing for a huge offset.
  if (offset > kMaxInMemoryStream || count > kMaxInMemoryStream - offset) return STG_E_MEDIUMFULL;
  const uint64_t end = offset + count;
  if (end > size_) {
    // Only a gap between the old end and the write is zeroed; the written bytes are copied once.
    const uint64_t old_size = size_;
    try {
      memory_.ResizeForOverwrite(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    // For a stream of 10 bytes, a write of 4 at offset 16 zeroes bytes 10 to 15 and ends at size
    // 20.
    if (offset > old_size) std::memset(memory_.data() + old_size, 0, static_cast<size_t>(offset - old_size));
    size_ = end;
  }
  std::memcpy(memory_.data() + offset, data, count);
  return S_OK;
}

void StreamBytes::Relocate(std::shared_ptr<const ImageVersion> image, std::vector<Extent> extents) {
  image_ = std::move(image);
  extents_ = std::move(extents);
  // size_ stays as it is, so the new extents must cover that many bytes.
  memory_ = GrowableBytes();
}

std::shared_ptr<Node> Node::Find(std::u16string_view element_name) const {
  auto it = children.find(NameKey(element_name));
  return it == children.end() ? nullptr : it->second;
}

std::shared_ptr<Node> Node::DeepCopy() const {
  auto copy = std::make_shared<Node>();
  copy->name = name;
  copy->kind = kind;
  copy->clsid = clsid;
  copy->state_bits = state_bits;
  copy->created = created;
  copy->modified = modified;
  copy->bytes = bytes;
  copy->entry_id = entry_id;
  for (const auto& [key, child] : children) copy->children.emplace(key, child->DeepCopy());
  return copy;
}

HRESULT Node::PrepareBytesForWrite() {
  if (!bytes) {
    bytes = std::make_shared<StreamBytes>();
    return S_OK;
  }
  // With one owner no other tree can see the change. Otherwise a private copy is loaded and
  // replaces bytes only once that worked, so on failure the node keeps the shared ones.
  if (bytes.use_count() == 1) return bytes->LoadIntoMemory();
  auto own = std::make_shared<StreamBytes>(*bytes);
  HRESULT hr = own->LoadIntoMemory();
  if (FAILED(hr)) return hr;
  bytes = std::move(own);
  return S_OK;
}

std::shared_ptr<Node> MakeStorageNode(std::u16string name) {
  auto node = std::make_shared<Node>();
  node->name = std::move(name);
  node->kind = Node::Kind::Storage;
  return node;
}

std::shared_ptr<Node> MakeStreamNode(std::u16string name) {
  auto node = std::make_shared<Node>();
  node->name = std::move(name);
  node->kind = Node::Kind::Stream;
  node->bytes = std::make_shared<StreamBytes>();
  return node;
}

}  // namespace vn::storage

// The in-memory model of a compound file: a tree of elements whose stream bytes live either
// in memory or at known places of a committed image. Transactions work on copies of this
// tree; copies share stream bytes until one of them writes (copy on write).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/kernel/guid.h"
#include "platform/win32/kernel/types.h"
#include "storage/byte_store.h"
#include "storage/element_names.h"
#include "storage/growable_bytes.h"

namespace vn::storage {

// One committed image of a byte store. Stream bytes that still sit in it keep it alive, and
// while it lives no later commit writes over the sectors it uses.
struct ImageVersion {
  std::shared_ptr<ByteStore> store;
  std::vector<uint8_t> used;  // per sector: 1 when the image uses it
  uint32_t end_sector = 0;    // one past the highest used sector
};

// A run of stream bytes at a place of an image.
struct Extent {
  uint64_t logical = 0;   // offset in the stream
  uint64_t physical = 0;  // offset in the byte store
  uint64_t length = 0;
};

class StreamBytes {
 public:
  StreamBytes() = default;
  StreamBytes(std::shared_ptr<const ImageVersion> image, std::vector<Extent> extents, uint64_t size);

  uint64_t Size() const { return size_; }
  bool InImage() const { return image_ != nullptr; }
  HRESULT ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read) const;

  // Writing needs the bytes in memory; the copy is made on the first change.
  HRESULT LoadIntoMemory();
  HRESULT WriteAt(uint64_t offset, const void* data, size_t count);
  HRESULT Resize(uint64_t size);

  // After a commit kept these bytes where they were, they are read from the image it wrote.
  void Rebase(std::shared_ptr<const ImageVersion> image) { image_ = std::move(image); }
  // After a commit wrote these bytes to a new image, they are read from there.
  void Relocate(std::shared_ptr<const ImageVersion> image, std::vector<Extent> extents);
  const ImageVersion* Image() const { return image_.get(); }
  const std::vector<Extent>& Extents() const { return extents_; }

 private:
  uint64_t size_ = 0;
  GrowableBytes memory_;
  std::shared_ptr<const ImageVersion> image_;
  std::vector<Extent> extents_;
};

inline constexpr uint32_t kNoEntryId = 0xFFFFFFFF;

struct Node {
  enum class Kind : uint8_t { Storage, Stream };

  std::u16string name;
  Kind kind = Kind::Storage;
  CLSID clsid = GUID_NULL;
  DWORD state_bits = 0;
  FILETIME created{};
  FILETIME modified{};
  std::shared_ptr<StreamBytes> bytes;  // streams only
  // The directory entry the element had in the image last read or written: a hint that
  // lets the next commit keep its entry (copies carry it too, so it is checked there).
  uint32_t entry_id = kNoEntryId;
  std::map<std::u16string, std::shared_ptr<Node>, NameKeyLess> children;  // keyed by NameKey

  bool IsStorage() const { return kind == Kind::Storage; }
  std::shared_ptr<Node> Find(std::u16string_view element_name) const;

  // A copy of the whole subtree; stream bytes are shared, not copied.
  std::shared_ptr<Node> DeepCopy() const;
  // Makes this node's bytes its own before a change (copy on write).
  HRESULT PrepareBytesForWrite();
};

std::shared_ptr<Node> MakeStorageNode(std::u16string name);
std::shared_ptr<Node> MakeStreamNode(std::u16string name);

}  // namespace vn::storage

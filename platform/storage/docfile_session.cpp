#include "storage/docfile_session.h"

#include <algorithm>
#include <cstring>

#include "storage/compound_file_reader.h"
#include "storage/compound_file_writer.h"
#include "storage/format_constants.h"
#include "storage/stg_error_codes.h"

namespace vn::storage {

namespace {
// A snapshot is taken in memory; bigger media are read in place.
constexpr uint64_t kMaxSnapshotBytes = 0x7FFFFFFFull;

// The medium as it was when this session last wrote it: its own header over the medium's
// sectors. Reads only.
class HeaderPinnedStore final : public ByteStore {
 public:
  HeaderPinnedStore(std::shared_ptr<ByteStore> medium, std::vector<uint8_t> header)
      : medium_(std::move(medium)), header_(std::move(header)) {}
  HRESULT ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read) override {
    HRESULT hr = medium_->ReadAt(offset, buffer, count, read);
    if (FAILED(hr)) return hr;
    if (offset < header_.size()) {
      const size_t pinned = std::min<size_t>(count, header_.size() - static_cast<size_t>(offset));
      std::memcpy(buffer, header_.data() + offset, pinned);
      *read = std::max(*read, pinned);
    }
    return S_OK;
  }
  HRESULT WriteAt(uint64_t, const void*, size_t) override { return STG_E_ACCESSDENIED; }
  HRESULT GetSize(uint64_t* size) override { return medium_->GetSize(size); }
  HRESULT SetSize(uint64_t) override { return STG_E_ACCESSDENIED; }
  HRESULT Flush() override { return S_OK; }

 private:
  std::shared_ptr<ByteStore> medium_;
  std::vector<uint8_t> header_;
};
}  // namespace

DocfileSession::DocfileSession(std::shared_ptr<ByteStore> medium, std::function<void()> on_close)
    : medium_(std::move(medium)), on_close_(std::move(on_close)) {}

DocfileSession::~DocfileSession() {
  current_.reset();
  readable_.clear();
  medium_.reset();
  if (on_close_) on_close_();
}

HRESULT DocfileSession::ReadMediumHeader(std::vector<uint8_t>* header, uint64_t* size) {
  HRESULT hr = medium_->GetSize(size);
  if (FAILED(hr)) return hr;
  header->assign(format::kHeaderSize, 0);
  size_t read = 0;
  hr = medium_->ReadAt(0, header->data(), header->size(), &read);
  if (FAILED(hr)) return hr;
  header->resize(read);
  return S_OK;
}

HRESULT DocfileSession::Load(bool snapshot, std::shared_ptr<Node>* root) {
  HRESULT hr = ReadMediumHeader(&known_header_, &known_size_);
  if (FAILED(hr)) return hr;
  std::shared_ptr<ByteStore> source = medium_;
  if (snapshot) {
    if (known_size_ > kMaxSnapshotBytes) return STG_E_INSUFFICIENTMEMORY;
    GrowableBytes copy;
    try {
      copy.ResizeForOverwrite(static_cast<size_t>(known_size_));
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    size_t read = 0;
    if (FAILED(hr = medium_->ReadAt(0, copy.data(), copy.size(), &read))) return hr;
    copy.ResizeForOverwrite(read);  // a shorter read leaves nothing unread inside the size
    source = std::make_shared<MemoryByteStore>(std::move(copy));
  }
  ReadImage image;
  if (FAILED(hr = ReadCompoundFile(source, &image))) return hr;
  snapshot_ = snapshot;
  major_version_ = image.major_version;
  transaction_signature_ = image.transaction_signature;
  if (snapshot) {
    auto on_medium = std::make_shared<ImageVersion>(*image.version);
    on_medium->store = medium_;
    current_ = on_medium;
  } else {
    current_ = image.version;
    readable_.push_back(image.version);
  }
  *root = image.root;
  return S_OK;
}

HRESULT DocfileSession::ReadCommitted(std::shared_ptr<Node>* root) {
  if (snapshot_) return E_UNEXPECTED;
  std::vector<uint8_t> header;
  uint64_t size = 0;
  HRESULT hr = ReadMediumHeader(&header, &size);
  if (FAILED(hr)) return hr;
  const bool medium_unchanged = header == known_header_ && size == known_size_;
  // Another opening may have committed over the medium since (lock bytes enforce no share
  // mode); its commit kept this session's image intact, so that image is read through the
  // header this session last wrote.
  std::shared_ptr<ByteStore> source = medium_;
  if (!medium_unchanged) source = std::make_shared<HeaderPinnedStore>(medium_, known_header_);
  ReadImage image;
  if (FAILED(hr = ReadCompoundFile(source, &image))) return hr;
  // The tree reads these sectors from now on: later commits keep them.
  readable_.push_back(image.version);
  if (medium_unchanged) {
    // The same image, read again: the tables still describe it.
    if (tables_image_.lock() == current_) tables_image_ = image.version;
    current_ = image.version;
  }
  *root = image.root;
  return S_OK;
}

HRESULT DocfileSession::CreateEmpty(uint16_t major_version, bool private_reads, std::shared_ptr<Node>* root) {
  major_version_ = major_version;
  snapshot_ = private_reads;
  uint64_t size = 0;
  HRESULT hr = medium_->GetSize(&size);
  if (FAILED(hr)) return hr;
  if (size != 0 && FAILED(hr = medium_->SetSize(0))) return hr;
  *root = MakeStorageNode(std::u16string(format::kRootEntryName));
  ImageLayout layout;
  layout.major_version = major_version;
  // Nothing is committed yet: the first commit makes the file durable with one flush.
  layout.flushes = Flushes::kNone;
  medium_durable_ = false;
  std::shared_ptr<ImageVersion> written;
  if (FAILED(hr = WriteImage(medium_, **root, layout, &written))) return hr;
  current_ = written;
  return ReadMediumHeader(&known_header_, &known_size_);
}

HRESULT DocfileSession::Commit(Node& root, DWORD flags) {
  constexpr DWORD kOnlyIfCurrent = 2;
  if (flags & kOnlyIfCurrent) {
    std::vector<uint8_t> header;
    uint64_t size = 0;
    HRESULT hr = ReadMediumHeader(&header, &size);
    if (FAILED(hr)) return hr;
    if (header != known_header_ || size != known_size_) return STG_E_NOTCURRENT;
  }
  return WriteTree(root, flags);
}

HRESULT DocfileSession::WriteTree(Node& root, DWORD flags) {
  constexpr DWORD kSkipFlush = 4;
  std::vector<uint8_t> header;
  uint64_t size = 0;
  HRESULT hr = ReadMediumHeader(&header, &size);
  if (FAILED(hr)) return hr;
  const uint32_t sector_size = SectorSizeOf(major_version_);
  // Sectors that must survive until the header switch: those of the image on the medium
  // (all of them when another opening rewrote the medium since), and those of images
  // stream bytes still read.
  std::vector<uint8_t> avoid;
  auto keep = [&](const ImageVersion& version) {
    if (avoid.size() < version.used.size()) avoid.resize(version.used.size(), 0);
    for (size_t s = 0; s < version.used.size(); ++s) avoid[s] |= version.used[s];
  };
  bool medium_unchanged = header == known_header_ && size == known_size_ && current_;
  if (medium_unchanged)
    keep(*current_);
  else
    avoid.assign(size > sector_size ? (size - sector_size + sector_size - 1) / sector_size : 0, 1);
  std::erase_if(readable_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : readable_)
    if (auto version = weak.lock()) keep(*version);

  ImageLayout layout;
  layout.major_version = major_version_;
  layout.transaction_signature = ++transaction_signature_;
  layout.avoid = &avoid;
  // Large streams unchanged since the image on the medium stay where they are.
  layout.reusable = medium_unchanged && !snapshot_ ? current_.get() : nullptr;
  layout.relocate_streams = !snapshot_;
  // Tables of another image than the reusable one would describe the wrong sectors.
  if (layout.reusable == nullptr || tables_image_.lock() != current_) tables_ = ImageTables{};
  if (!snapshot_) layout.tables = &tables_;
  tables_image_.reset();
  if (flags & kSkipFlush)
    layout.flushes = Flushes::kNone;
  else if (!medium_durable_)
    layout.flushes = Flushes::kAfterHeader;
  std::shared_ptr<ImageVersion> written;
  if (FAILED(hr = WriteImage(medium_, root, layout, &written))) return hr;
  if (layout.flushes != Flushes::kNone) medium_durable_ = true;
  current_ = written;
  if (!snapshot_) {
    readable_.push_back(written);
    tables_image_ = written;
  }

  // Whatever lies past every image still in use is free now.
  uint64_t end = written->end_sector;
  std::erase_if(readable_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : readable_)
    if (auto version = weak.lock()) end = std::max<uint64_t>(end, version->end_sector);
  // The commit stands once the header is written; a failed trim only leaves free space.
  const uint64_t trimmed = (end + 1) * sector_size;
  if (FAILED(medium_->GetSize(&size)) || size != trimmed) medium_->SetSize(trimmed);
  return ReadMediumHeader(&known_header_, &known_size_);
}

}  // namespace vn::storage

// WrapCompressedRTFStream: a stream of plain RTF over a stream of compressed RTF, that
// decompresses on open (reading) or compresses on Commit (writing).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "mapi/rtf/rtf_codec.h"
#include "mapi/rtf/stream_bytes.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/flags.h"
#include "platform/mapi/rtf/rtf.h"

namespace vnp::mapi {
namespace {

// Presents a buffer of plain RTF as an IStream and ties it to a compressed stream at two points.
// For reading, the wrap function drains the source through ReadWholeStream and decodes it before
// RtfStream exists, so corrupt input fails the open and not a later Read. For writing, the buffer
// starts empty, Write, Seek and SetSize work on memory alone, and Commit encodes the whole buffer
// over the compressed stream's content. A writer released without Commit leaves that stream as it
// was. The methods share content_ and position_ without a lock; only the reference count is
// atomic.
constexpr ULONG kReadChunk = 64 * 1024;
constexpr ULONG kKnownFlags = MAPI_MODIFY | STORE_UNCOMPRESSED_RTF;
// The most a stream's stated size is trusted for one read into memory sized beforehand.
constexpr ULONGLONG kMaxSizedRead = 0x7FFF0000;

// position_ may lie beyond the end of content_, because Seek sets no upper bound and SetSize does
// not move it. Code that indexes with position_ must compare it with the size first.
class RtfStream final : public IStream {
 public:
  // Takes its own reference on the compressed stream, given back in the destructor, so the caller
  // may release its pointer while the wrapper lives.
  RtfStream(IStream* compressed, ULONG flags, std::vector<BYTE> content)
      : compressed_(compressed), flags_(flags), content_(std::move(content)) {
    if (compressed_ != nullptr) compressed_->AddRef();
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IStream && riid != IID_ISequentialStream) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IStream*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ no longer exists after the delete.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (buffer == nullptr && count != 0) return STG_E_INVALIDPOINTER;
    // A position past the end gives 0 instead of a wrapped unsigned difference. With 10 bytes and
    // position 8, a count of 5 copies 2; at position 12 it copies none and still returns S_OK.
    const size_t available = position_ < content_.size() ? content_.size() - position_ : 0;
    const size_t n = std::min<size_t>(count, available);
    if (n != 0) std::memcpy(buffer, content_.data() + position_, n);
    position_ += n;
    if (read != nullptr) *read = static_cast<ULONG>(n);
    return S_OK;
  }

  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written != nullptr) *written = 0;
    if (!Writable()) return STG_E_ACCESSDENIED;
    if (buffer == nullptr && count != 0) return STG_E_INVALIDPOINTER;
    const BYTE* bytes = static_cast<const BYTE*>(buffer);
    if (position_ == content_.size()) {
      // Appending: no zero fill of what is written at once.
      content_.insert(content_.end(), bytes, bytes + count);
    } else {
      // Grows only by what reaches past the end: 10 bytes, position 8 and count 5 make 13. After a
      // Seek beyond the end, resize also fills the gap with zeros.
      if (position_ + count > content_.size()) content_.resize(position_ + count);
      if (count != 0) std::memcpy(content_.data() + position_, bytes, count);
    }
    position_ += count;
    if (written != nullptr) *written = count;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    long long base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(position_); break;
      case STREAM_SEEK_END: base = static_cast<long long>(content_.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const long long target = base + move.QuadPart;
    // A target before the start is refused with position_ unchanged; one past the end is accepted.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<size_t>(target);
    if (newPosition != nullptr) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    if (!Writable()) return STG_E_ACCESSDENIED;
    if (newSize.QuadPart > 0xFFFFFFFFu) return STG_E_MEDIUMFULL;  // the header holds 32-bit sizes
    // Growing adds zero bytes and shrinking drops the tail.
    content_.resize(static_cast<size_t>(newSize.QuadPart));
    return S_OK;
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    const size_t available = position_ < content_.size() ? content_.size() - position_ : 0;
    size_t n = static_cast<size_t>(std::min<ULONGLONG>(count.QuadPart, available));
    ULONGLONG total = 0;
    HRESULT hr = S_OK;
    // The position advances by what the target reports as written, so a partial write resumes at
    // the right byte. 150,000 bytes go out as 65,536, 65,536 and 18,928.
    while (n > 0) {
      const ULONG piece = static_cast<ULONG>(std::min<size_t>(n, kReadChunk));
      ULONG done = 0;
      hr = target->Write(content_.data() + position_, piece, &done);
      position_ += done;
      total += done;
      n -= done;
      // No progress ends the loop even on success, or a target that takes nothing would keep it
      // running. The totals below are set on failure too.
      if (FAILED(hr) || done == 0) break;
    }
    if (read != nullptr) read->QuadPart = total;
    if (written != nullptr) written->QuadPart = total;
    return hr;
  }

  // Writing wrappers replace the compressed stream's content with the written RTF.
  HRESULT Commit(DWORD commitFlags) override {
    if (!Writable()) return S_OK;
    // Write does not limit growth, so the bound that SetSize keeps is tested again here.
    if (content_.size() > 0xFFFFFFFFu) return STG_E_MEDIUMFULL;
    // The blob is complete before the compressed stream is touched. content_ is kept, so a later
    // Commit encodes all of the RTF again.
    const std::vector<BYTE> blob = (flags_ & STORE_UNCOMPRESSED_RTF) != 0
                                       ? StoreRtfUncompressed(content_.data(), content_.size())
                                       : CompressRtf(content_.data(), content_.size());
    LARGE_INTEGER start{};
    HRESULT hr = compressed_->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    ULARGE_INTEGER size{};
    size.QuadPart = blob.size();
    // Setting the exact length first keeps the tail of an older, longer blob from staying behind
    // the new one.
    if (FAILED(hr = compressed_->SetSize(size))) return hr;
    ULONG written = 0;
    if (FAILED(hr = compressed_->Write(blob.data(), static_cast<ULONG>(blob.size()), &written))) return hr;
    if (written != blob.size()) return STG_E_MEDIUMFULL;
    return compressed_->Commit(commitFlags);
  }

  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    // This is the length of the plain RTF, not of the compressed stream.
    stat->cbSize.QuadPart = content_.size();
    stat->grfMode = Writable() ? STGM_READWRITE : STGM_READ;
    return S_OK;
  }

  HRESULT Clone(IStream** copy) override {
    if (copy != nullptr) *copy = nullptr;
    return STG_E_INVALIDFUNCTION;
  }

 private:
  // Private, so the object can only end through Release and cannot live on the stack.
  ~RtfStream() {
    if (compressed_ != nullptr) compressed_->Release();
  }
  bool Writable() const { return (flags_ & MAPI_MODIFY) != 0; }

  std::atomic<ULONG> refs_{1};
  IStream* compressed_;
  ULONG flags_;
  std::vector<BYTE> content_;
  size_t position_ = 0;
};

}  // namespace

// Reads from the stream's current position, not from its start, up to the end. On failure the
// vector may hold part of the data.
HRESULT ReadWholeStream(IStream* stream, std::vector<BYTE>* bytes) {
  bytes->clear();
  // Sized once from what the stream says is left, read in one call; a stream that says
  // nothing, or holds more than it said, is read on in pieces.
  STATSTG stat{};
  ULARGE_INTEGER position{};
  const LARGE_INTEGER here{};
  // The seek by 0 only asks for the position. If Stat or Seek fails, nothing is said to be left or
  // the rest exceeds kMaxSizedRead, the loop below does all the reading.
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && SUCCEEDED(stream->Seek(here, STREAM_SEEK_CUR, &position)) &&
      stat.cbSize.QuadPart > position.QuadPart && stat.cbSize.QuadPart - position.QuadPart <= kMaxSizedRead) {
    const ULONG expected = static_cast<ULONG>(stat.cbSize.QuadPart - position.QuadPart);
    bytes->resize(expected);
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes->data(), expected, &read);
    if (FAILED(hr)) return hr;
    if (read > expected) return STG_E_READFAULT;
    bytes->resize(read);
    // A short read counts as the end: 60 bytes out of a stated 100 finish here. A full read goes
    // on to the loop, which finds further bytes or gets 0.
    if (read < expected) return S_OK;
  }
  std::vector<BYTE> chunk(kReadChunk);
  for (;;) {
    ULONG read = 0;
    HRESULT hr = stream->Read(chunk.data(), kReadChunk, &read);
    if (FAILED(hr)) return hr;
    if (read > kReadChunk) return STG_E_READFAULT;  // a stream that claims more than it was given
    bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + read);
    // Only a read of 0 bytes ends this loop; a short piece is appended and reading goes on.
    if (read == 0) return S_OK;
  }
}

}  // namespace vnp::mapi

extern "C" HRESULT WrapCompressedRTFStream(LPSTREAM lpCompressedRTFStream, ULONG ulFlags,
                                           LPSTREAM* lpUncompressedRTFStream) {
  if (lpCompressedRTFStream == nullptr || lpUncompressedRTFStream == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lpUncompressedRTFStream = nullptr;
  // STORE_UNCOMPRESSED_RTF only matters to Commit; when reading, DecompressRtf takes either form.
  if ((ulFlags & ~vnp::mapi::kKnownFlags) != 0) return MAPI_E_UNKNOWN_FLAGS;
  std::vector<BYTE> rtf;
  // A writer skips this step, so existing compressed content is neither read nor checked.
  if ((ulFlags & MAPI_MODIFY) == 0) {
    std::vector<BYTE> blob;
    HRESULT hr = vnp::mapi::ReadWholeStream(lpCompressedRTFStream, &blob);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = vnp::mapi::DecompressRtf(blob.data(), blob.size(), &rtf))) return hr;
  }
  *lpUncompressedRTFStream = new vnp::mapi::RtfStream(lpCompressedRTFStream, ulFlags, std::move(rtf));
  // The initial reference of the new object passes to the caller, who must release it.
  return S_OK;
}

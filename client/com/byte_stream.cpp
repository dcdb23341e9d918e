/*
 * Serves reads from an immutable string that several streams can share, while each stream keeps
 * its own position. Read, CopyTo and GetBytes start at that position, but only the first two move
 * it on; Seek sets it and Clone copies it. The announced size shows up in Stat alone, so a stream
 * can announce more than it delivers. A null string behaves as an empty one.
 */
#include "com/byte_stream.h"

#include "com/com_object.h"
#include "vnclient/reply_bytes.h"

#include <algorithm>
#include <cstring>

namespace vnclient::com {
namespace {

class ByteStream final : public ComObject<ByteStream, IStream, IReplyBytes> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IStream;
  // IReplyBytes is the only interface beside the primary one, so the answer does not depend on I;
  // a third interface would need a choice here.
  template <class I>
  static const IID& IidOf() {
    return IID_IReplyBytes;
  }
  ByteStream(std::shared_ptr<const std::string> bytes, uint64_t announcedSize)
      : bytes_(std::move(bytes)), announcedSize_(announcedSize) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    // IStream derives from ISequentialStream, so the same pointer answers for both.
    if (IsEqualIID(riid, IID_ISequentialStream)) return ComObject::QueryInterface(IID_IStream, object);
    return ComObject::QueryInterface(riid, object);
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    const size_t size = bytes_ ? bytes_->size() : 0;
    // Seek may leave the position past the end; without this test the unsigned subtraction would
    // wrap to a huge count.
    const size_t available = position_ < size ? size - position_ : 0;
    const ULONG n = static_cast<ULONG>(std::min<size_t>(count, available));
    if (n) std::memcpy(buffer, bytes_->data() + position_, n);
    position_ += n;
    if (read) *read = n;
    // A short read still delivers its bytes: with 10 bytes held and the position at 8, a request
    // for 5 copies 2, moves to 10 and returns S_FALSE.
    return n < count ? S_FALSE : S_OK;
  }
  // The bytes are shared and never change, and std::string keeps a NUL after them.
  HRESULT GetBytes(const char** bytes, ULONGLONG* length) override {
    if (!bytes || !length) return E_POINTER;
    const size_t size = bytes_ ? bytes_->size() : 0;
    // A position past the end is clamped, giving length 0. The pointer handed out lives as long as
    // something holds the string, which this stream does.
    const size_t start = std::min<uint64_t>(position_, size);
    *bytes = bytes_ ? bytes_->data() + start : "";
    *length = size - start;
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG* written) override {
    if (written) *written = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    const int64_t size = bytes_ ? static_cast<int64_t>(bytes_->size()) : 0;
    int64_t base = 0;
    if (origin == STREAM_SEEK_SET) base = 0;
    else if (origin == STREAM_SEEK_CUR) base = static_cast<int64_t>(position_);
    else if (origin == STREAM_SEEK_END) base = size;
    else return STG_E_INVALIDFUNCTION;
    // The end is that of the bytes held, not the announced size: with 10 bytes, -3 from the end
    // gives 7. A negative target is refused and leaves the position as it was; one past the end is
    // accepted.
    const int64_t target = base + move.QuadPart;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    const size_t size = bytes_ ? bytes_->size() : 0;
    const uint64_t available = position_ < size ? size - position_ : 0;
    const uint64_t n = std::min<uint64_t>(count.QuadPart, available);
    uint64_t done = 0;
    while (done < n) {
      // Write takes a 32-bit count while n has 64 bits, so the copy goes in pieces of at most 1
      // MB.
      const ULONG chunk = static_cast<ULONG>(std::min<uint64_t>(n - done, 1u << 20));
      ULONG put = 0;
      const HRESULT hr = target->Write(bytes_->data() + position_ + done, chunk, &put);
      done += put;
      // A target that succeeds but takes nothing would otherwise keep the loop running forever.
      if (FAILED(hr) || put == 0) break;
    }
    // Only what the target took is passed over, so a later copy resumes at the first byte not
    // written.
    position_ += done;
    if (read) read->QuadPart = done;
    if (written) written->QuadPart = done;
    return done == n ? S_OK : STG_E_ACCESSDENIED;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = announcedSize_;
    return S_OK;
  }
  HRESULT Clone(IStream** copy) override {
    if (!copy) return STG_E_INVALIDPOINTER;
    auto* clone = new ByteStream(bytes_, announcedSize_);
    clone->position_ = position_;
    *copy = static_cast<IStream*>(clone);
    return S_OK;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  uint64_t announcedSize_;
  uint64_t position_ = 0;
};

}  // namespace

IStream* NewByteStream(std::shared_ptr<const std::string> bytes) {
  // The size is read before the pointer is moved from in the next line.
  const uint64_t size = bytes ? bytes->size() : 0;
  return ByteStream::New(std::move(bytes), size);
}

IStream* NewByteStream(std::shared_ptr<const std::string> bytes, uint64_t announcedSize) {
  return ByteStream::New(std::move(bytes), announcedSize);
}

}  // namespace vnclient::com

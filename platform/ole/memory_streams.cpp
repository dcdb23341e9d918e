// IStream and ILockBytes on global memory (CreateStreamOnHGlobal, CreateILockBytesOnHGlobal
// and the functions that give the memory back).
#include "platform/ole/memory_streams.h"

#include <algorithm>
#include <memory>
#include <new>

#include "ole/global_memory_block.h"
#include "ole/ref_counted.h"

namespace {

// Private: lets GetHGlobalFrom* recognise this layer's objects among any IStream/ILockBytes.
constexpr IID IID_MemoryBlockOwner = {0x6E1B7A10, 0x3C52, 0x4F0E, {0x9A, 0x1D, 0x52, 0x7E, 0x0B, 0x66, 0x31, 0xC4}};

// Copied between streams through a bounded buffer, so a copy to a clone sharing the same
// memory reads before it writes.
constexpr ULONG kCopyChunk = 64 * 1024;

// Holds a share of the memory block, which therefore lives until the last stream, clone or lock
// bytes object on it is gone. It is not a COM interface and has no reference count of its own.
class MemoryBlockOwner {
 public:
  explicit MemoryBlockOwner(std::shared_ptr<vnp::GlobalMemoryBlock> block) : block_(std::move(block)) {}
  vnp::GlobalMemoryBlock& Block() const { return *block_; }

 protected:
  std::shared_ptr<vnp::GlobalMemoryBlock> block_;
};

// The part that streams and lock bytes have in common: a counted COM interface joined to a share
// of the memory block, with region locking refused.
template <class Interface>
class MemoryObject : public vnp::RefCounted<Interface>, public MemoryBlockOwner {
 public:
  explicit MemoryObject(std::shared_ptr<vnp::GlobalMemoryBlock> block) : MemoryBlockOwner(std::move(block)) {}

  // The private id is tested first, and everything else, a null object included, is left to
  // RefCounted. The cast matters because the MemoryBlockOwner base lies at a different address
  // from the interface base, and HGlobalOf reads the result back as a MemoryBlockOwner pointer.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object != nullptr && IsEqualIID(riid, IID_MemoryBlockOwner)) {
      *object = static_cast<MemoryBlockOwner*>(this);  // not counted: used only under a reference
      return S_OK;
    }
    return vnp::RefCounted<Interface>::QueryInterface(riid, object);
  }

  // Memory does not lock regions.
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
};

// A position over shared memory. Clones see each other's writes and size changes but move
// independently. The block's mutex covers the bytes, not position_.
class MemoryStream final : public MemoryObject<IStream> {
 public:
  MemoryStream(std::shared_ptr<vnp::GlobalMemoryBlock> block, ULONGLONG position)
      : MemoryObject(std::move(block)), position_(position) {}

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    // At or past the end this takes 0 bytes and the call still returns S_OK, so a caller learns of
    // the end from the count.
    const ULONG taken = Block().ReadAt(position_, buffer, count);
    position_ += taken;
    if (read != nullptr) *read = taken;
    return S_OK;
  }

  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written != nullptr) *written = 0;
    if (count == 0) return S_OK;
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    // The position may lie past the end; WriteAt then fills the gap with zeros. It moves on only
    // after the whole write has succeeded.
    HRESULT hr = Block().WriteAt(position_, buffer, count);
    if (FAILED(hr)) return hr;
    position_ += count;
    if (written != nullptr) *written = count;
    return S_OK;
  }

  // Moving past the end is allowed and does not grow the block; a later Write there does.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(Block().Size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // From position 100, a move of -40 gives 60, while a move of -101 gives -1 and is refused. The
    // overflow check covers sums too large for a signed 64-bit value.
    LONGLONG target = 0;
    // Before the start (or past what a position can say) the position stays where it was.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition != nullptr) newPosition->QuadPart = position_;
    return S_OK;
  }

  // position_ stays where it is. After a shrink it may lie past the end, where Read gives nothing
  // and Write grows the block again.
  HRESULT SetSize(ULARGE_INTEGER newSize) override { return Block().SetSize(newSize.QuadPart); }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (read != nullptr) read->QuadPart = 0;
    if (written != nullptr) written->QuadPart = 0;
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    // Copy what the stream holds now, as one Read followed by one Write would:
    // a target sharing this memory (a clone) must not feed its own writes back
    // into the copy.
    const ULONGLONG size = Block().Size();
    // The comparison keeps the unsigned subtraction from wrapping when the position is past the
    // end.
    const ULONGLONG available = position_ < size ? size - position_ : 0;
    // A huge count means "to the end". With 150000 bytes held and the position at 10000, 140000
    // are left, and they go out in chunks of 65536, 65536 and 8928.
    ULONGLONG left = std::min<ULONGLONG>(count.QuadPart, available);
    // Each read fills the chunk before it is written out: no zeroing first.
    std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[static_cast<size_t>(std::min<ULONGLONG>(left, kCopyChunk))]);
    if (chunk == nullptr) return E_OUTOFMEMORY;
    ULONGLONG totalRead = 0, totalWritten = 0;
    HRESULT hr = S_OK;
    while (left > 0) {
      const ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(left, kCopyChunk));
      const ULONG got = Block().ReadAt(position_, chunk.get(), want);
      // Another stream on this block may have shrunk it since size was taken. left would then stop
      // falling, and without this the loop would not end.
      if (got == 0) break;
      position_ += got;
      totalRead += got;
      left -= got;
      // Starts at 0 so that a target which fails without setting its count adds nothing to the
      // total.
      ULONG put = 0;
      hr = target->Write(chunk.get(), got, &put);
      totalWritten += put;
      // Leaves the loop rather than the method, so the totals reached so far are still reported
      // along with the error. position_ has by then moved past the chunk just read.
      if (FAILED(hr)) break;
    }
    if (read != nullptr) read->QuadPart = totalRead;
    if (written != nullptr) written->QuadPart = totalWritten;
    return hr;
  }

  // Memory is always current: nothing to commit or revert.
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }

  HRESULT Stat(STATSTG* stat, DWORD statFlag) override {
    return vnp::StatMemoryObject(Block(), STGTY_STREAM, stat, statFlag);
  }

  // The copy shares the memory and starts at this stream's current position; from then on the two
  // positions are separate.
  HRESULT Clone(IStream** copy) override {
    if (copy == nullptr) return STG_E_INVALIDPOINTER;
    *copy = new MemoryStream(block_, position_);
    return S_OK;
  }

 private:
  // IStream derives from ISequentialStream, so the same pointer can serve both ids.
  bool Answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_IStream) || IsEqualIID(riid, IID_ISequentialStream);
  }

  // Byte offset of the next Read or Write, kept within the signed 64-bit range by Seek; it may be
  // greater than the block's size.
  ULONGLONG position_;
};

// The same memory reached by explicit offsets. No position is kept, so each call stands alone and
// goes straight to the block.
class MemoryLockBytes final : public MemoryObject<ILockBytes> {
 public:
  using MemoryObject::MemoryObject;

  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override {
    // Cleared first, so a caller that passes a null buffer still gets a defined count with the
    // error.
    if (read != nullptr) *read = 0;
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    const ULONG taken = Block().ReadAt(offset.QuadPart, buffer, count);
    if (read != nullptr) *read = taken;
    return S_OK;
  }

  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override {
    if (written != nullptr) *written = 0;
    // Writing nothing succeeds even with a null buffer, and does not grow the block whatever the
    // offset.
    if (count == 0) return S_OK;
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    HRESULT hr = Block().WriteAt(offset.QuadPart, buffer, count);
    if (SUCCEEDED(hr) && written != nullptr) *written = count;
    return hr;
  }

  // WriteAt puts the bytes in the block at once, so nothing is held back to be flushed.
  HRESULT Flush() override { return S_OK; }

  HRESULT SetSize(ULARGE_INTEGER newSize) override { return Block().SetSize(newSize.QuadPart); }

  HRESULT Stat(STATSTG* stat, DWORD statFlag) override {
    return vnp::StatMemoryObject(Block(), STGTY_LOCKBYTES, stat, statFlag);
  }

 private:
  bool Answers(REFIID riid) const override { return IsEqualIID(riid, IID_ILockBytes); }
};

// Serves streams and lock bytes alike by asking for the private id, which objects from elsewhere
// do not know. owner is not released because that query adds no reference. The handle is the one
// current at this moment: a later write or resize may move the block and change it, so callers
// should ask again afterwards.
HRESULT HGlobalOf(IUnknown* object, HGLOBAL* memory) {
  if (memory == nullptr) return E_INVALIDARG;
  *memory = nullptr;
  if (object == nullptr) return E_INVALIDARG;
  MemoryBlockOwner* owner = nullptr;
  if (FAILED(object->QueryInterface(IID_MemoryBlockOwner, reinterpret_cast<void**>(&owner))) || owner == nullptr) {
    return E_INVALIDARG;  // not a stream or lock bytes on global memory
  }
  *memory = owner->Block().Handle();
  return S_OK;
}

}  // namespace

// The stream starts at position 0 over whatever the memory already holds, and null memory gives an
// empty stream. With deleteOnRelease the memory is freed when the last clone sharing the block is
// gone, not when this first stream is.
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  std::shared_ptr<vnp::GlobalMemoryBlock> block;
  HRESULT hr = vnp::GlobalMemoryBlock::Create(memory, deleteOnRelease, &block);
  if (FAILED(hr)) return hr;
  *stream = new MemoryStream(std::move(block), 0);
  return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* memory) { return HGlobalOf(stream, memory); }

// Follows the same rules for null memory and deleteOnRelease as CreateStreamOnHGlobal, but there
// is no starting position to set.
HRESULT CreateILockBytesOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPLOCKBYTES* lockBytes) {
  if (lockBytes == nullptr) return E_INVALIDARG;
  *lockBytes = nullptr;
  std::shared_ptr<vnp::GlobalMemoryBlock> block;
  HRESULT hr = vnp::GlobalMemoryBlock::Create(memory, deleteOnRelease, &block);
  if (FAILED(hr)) return hr;
  *lockBytes = new MemoryLockBytes(std::move(block));
  return S_OK;
}

HRESULT GetHGlobalFromILockBytes(LPLOCKBYTES lockBytes, HGLOBAL* memory) { return HGlobalOf(lockBytes, memory); }

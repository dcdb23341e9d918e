/*
 * Implements a byte stream over one node of its parent storage's pending tree. Reads, writes and
 * resizes act on the node's bytes directly, and changes mark the parent dirty, whose commit
 * carries them further. Calls that touch the node take the session lock first and then check
 * whether the stream was invalidated, a state it never leaves. From construction to destruction
 * the stream is registered with its parent and holds a reference to it. Clones share the node, so
 * they see each other's writes, but each keeps its own position.
 */
#include "storage/docfile_stream.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "storage/element_stat.h"
#include "storage/storage_modes.h"

namespace vn::storage {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

// Returns null when memory runs out. Otherwise the caller owns the one reference the new stream
// starts with.
DocfileStream* DocfileStream::Open(DocfileStorage* parent, std::u16string key, std::shared_ptr<Node> node,
                                   DWORD mode) {
  return new (std::nothrow) DocfileStream(parent, std::move(key), std::move(node), mode);
}

DocfileStream::DocfileStream(DocfileStorage* parent, std::u16string key, std::shared_ptr<Node> node, DWORD mode)
    : session_(parent->SharedSession()), parent_(parent), node_(std::move(node)), mode_(mode) {
  // key_ belongs to the base class, so it cannot be set in the initializer list.
  key_ = std::move(key);
  parent_->AddRef();
  parent_->Register(this);
}

DocfileStream::~DocfileStream() {
  // This reference keeps the mutex alive until the lock below lets go, even if releasing the
  // parent destroys it.
  std::shared_ptr<DocfileSession> session = session_;
  Lock lock(session->Mutex());
  // Must come before the release: the parent keeps a plain pointer to this stream, and the release
  // may destroy the parent along with its list.
  parent_->Unregister(this);
  parent_->Release();
}

HRESULT DocfileStream::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown and ISequentialStream are bases of IStream, so one pointer serves all three.
  if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG DocfileStream::AddRef() { return ++references_; }

ULONG DocfileStream::Release() {
  // The count is kept in a local because the member is gone once the object is deleted.
  ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

// Only sets the flag. The object and its node stay alive until the client drops its last
// reference.
void DocfileStream::Invalidate() { reverted_ = true; }

HRESULT DocfileStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (read) *read = 0;
  if (buffer == nullptr && count > 0) return STG_E_INVALIDPOINTER;
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  if (!CanRead(mode_)) return STG_E_ACCESSDENIED;
  size_t done = 0;
  if (FAILED(hr = node_->bytes->ReadAt(position_, buffer, count, &done))) return hr;
  // Advances by the bytes really read, which may be fewer than asked for. A failed read leaves the
  // position where it was.
  position_ += done;
  if (read) *read = static_cast<ULONG>(done);
  return S_OK;
}

HRESULT DocfileStream::Write(const void* buffer, ULONG count, ULONG* written) {
  if (written) *written = 0;
  if (buffer == nullptr && count > 0) return STG_E_INVALIDPOINTER;
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  if (!CanWrite(mode_)) return STG_E_ACCESSDENIED;
  // An empty write returns before the bytes are made private or the parent is marked dirty.
  if (count == 0) return S_OK;
  // The bytes may be shared with another node, for instance after AdoptBytes, so this has to
  // precede the change or the other node would see it.
  if (FAILED(hr = node_->PrepareBytesForWrite())) return hr;
  if (FAILED(hr = node_->bytes->WriteAt(position_, buffer, count))) return hr;
  position_ += count;
  parent_->MarkDirty();
  if (written) *written = count;
  return S_OK;
}

HRESULT DocfileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* new_position) {
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  int64_t from;
  switch (origin) {
    case STREAM_SEEK_SET: from = 0; break;
    case STREAM_SEEK_CUR: from = static_cast<int64_t>(position_); break;
    case STREAM_SEEK_END: from = static_cast<int64_t>(node_->bytes->Size()); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  int64_t target;
  // From position 10, a move of -4 gives 6. With 100 bytes, +20 from the end gives 120, which is
  // accepted without growing the stream, while -200 gives -100 and is refused. A refused seek
  // keeps the old position.
  if (__builtin_add_overflow(from, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
  position_ = static_cast<uint64_t>(target);
  if (new_position) new_position->QuadPart = position_;
  return S_OK;
}

HRESULT DocfileStream::SetSize(ULARGE_INTEGER new_size) {
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  if (!CanWrite(mode_)) return STG_E_ACCESSDENIED;
  // An unchanged size does not dirty the parent. The seek position is not adjusted in any case, so
  // after shrinking it can lie past the end.
  if (new_size.QuadPart == node_->bytes->Size()) return S_OK;
  if (FAILED(hr = node_->PrepareBytesForWrite())) return hr;
  if (FAILED(hr = node_->bytes->Resize(new_size.QuadPart))) return hr;
  parent_->MarkDirty();
  return S_OK;
}

HRESULT DocfileStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  if (read) read->QuadPart = 0;
  if (written) written->QuadPart = 0;
  if (target == nullptr) return STG_E_INVALIDPOINTER;
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  if (!CanRead(mode_)) return STG_E_ACCESSDENIED;
  // No larger than what is left to copy, and filled by each read before it is written out.
  const uint64_t size = node_->bytes->Size();
  // With 100000 bytes, position 30000 and a huge count, 70000 are left, copied as 65536 and 4464.
  // A position past the end gives 0 instead of wrapping around. As the amount is fixed here, a
  // target that is a clone of this stream cannot prolong the loop by growing it.
  const uint64_t left = std::min<uint64_t>(count.QuadPart, position_ < size ? size - position_ : 0);
  const size_t chunk_size = static_cast<size_t>(std::min<uint64_t>(kStreamCopyChunk, left));
  std::unique_ptr<uint8_t[]> chunk;
  try {
    chunk = std::make_unique_for_overwrite<uint8_t[]>(chunk_size);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  uint64_t total_read = 0, total_written = 0;
  while (total_read < left) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunk_size, left - total_read));
    size_t got = 0;
    if (FAILED(hr = node_->bytes->ReadAt(position_, chunk.get(), want, &got))) break;
    if (got == 0) break;
    // The position moves before the target is written to, so after a failed write it already lies
    // behind the chunk that was lost.
    position_ += got;
    total_read += got;
    ULONG put = 0;
    hr = target->Write(chunk.get(), static_cast<ULONG>(got), &put);
    total_written += put;
    if (FAILED(hr)) break;
  }
  // Both totals are reported on failure too, so the caller can tell how far the copy came.
  if (read) read->QuadPart = total_read;
  if (written) written->QuadPart = total_written;
  return FAILED(hr) ? hr : S_OK;
}

HRESULT DocfileStream::Commit(DWORD) {
  Lock lock(session_->Mutex());
  return CheckUsable();
}

// Undoes nothing, since writes have already reached the node; only the parent's revert can take
// them back.
HRESULT DocfileStream::Revert() {
  Lock lock(session_->Mutex());
  return CheckUsable();
}

HRESULT DocfileStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  // Region locking is not supported, but an invalidated stream reports that state first.
  return FAILED(hr) ? hr : STG_E_INVALIDFUNCTION;
}

HRESULT DocfileStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  return FAILED(hr) ? hr : STG_E_INVALIDFUNCTION;
}

HRESULT DocfileStream::Stat(STATSTG* stat, DWORD stat_flag) {
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  if (stat_flag & ~(STATFLAG_NONAME | STATFLAG_NOOPEN)) return STG_E_INVALIDFLAG;
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  return HandOutStat(DescribeElement(*node_, mode_), stat_flag, stat);
}

HRESULT DocfileStream::Clone(IStream** copy) {
  if (copy == nullptr) return STG_E_INVALIDPOINTER;
  *copy = nullptr;
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  // The clone registers with the parent as an opening of its own under the same key, so it is
  // invalidated separately and must also be released.
  DocfileStream* clone = Open(parent_, key_, node_, mode_);
  if (clone == nullptr) return STG_E_INSUFFICIENTMEMORY;
  clone->position_ = position_;
  *copy = clone;
  return S_OK;
}

HRESULT DocfileStream::AdoptBytes(const DocfileSession& source_session, const std::shared_ptr<StreamBytes>& bytes) {
  Lock lock(session_->Mutex());
  HRESULT hr = CheckUsable();
  if (FAILED(hr)) return hr;
  if (!CanWrite(mode_)) return STG_E_ACCESSDENIED;
  if (&source_session == session_.get()) {
    // Only the pointer is shared; a later write through either node goes through
    // PrepareBytesForWrite first.
    node_->bytes = bytes;
  } else {
    // Another opening's bytes are copied: this one must not keep that medium open.
    try {
      auto own = std::make_shared<StreamBytes>(*bytes);
      if (FAILED(hr = own->LoadIntoMemory())) return hr;
      // The node switches over only after loading succeeded, so a failure leaves its old bytes in
      // place.
      node_->bytes = std::move(own);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
  }
  parent_->MarkDirty();
  return S_OK;
}

}  // namespace vn::storage

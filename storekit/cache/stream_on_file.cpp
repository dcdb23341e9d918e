/*
 * Keeps a file's bytes in a memory stream and puts them back on disk only when that is due. Two
 * fields carry the state: dirty_ marks bytes written since the last successful Commit, and
 * commitCount_ marks a Commit not yet carried to the file. Create or Open must come first, since
 * both set the path and mode and make the memory stream that the other calls forward to. Writes
 * that were never committed leave the file untouched at Close.
 */
#include "storekit/cache/stream_on_file.h"

#include "storekit/cache/file_replacement.h"

#include "platform/ole/memory_streams.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/global_memory.h"
#include "platform/win32/kernel/text.h"

#include <algorithm>
#include <new>
#include <string>

namespace {

constexpr const WCHAR* kAsideSuffix = u".vnsave";
constexpr ULONGLONG kMaxContentBytes = 0xFFFFFFFFull;  // 32-bit sizes throughout

// Must run before another system call replaces the last error. A zero code becomes E_FAIL, because
// HRESULT_FROM_WIN32(0) is S_OK and would report the failure as success.
HRESULT LastFileErrorResult() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace

// The result of a due write-back is lost here; an owner that needs it calls Close itself before
// the last Release.
CStreamOnFile::~CStreamOnFile() { Close(); }

int CStreamOnFile::IsInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_StreamOnFile) || IsEqualIID(riid, IID_IStream)) {
    *object = static_cast<IStream*>(this);
    return 1;
  }
  return MyIUnknownImpl<IStream>::IsInterface(riid, object);
}

// Hands out the memory stream with its own reference, so it can outlive Close. Writes made through
// it pass by the mode check and dirty_.
HRESULT CStreamOnFile::QueryOtherInterface(REFIID riid, void** object) {
  if (!IsEqualIID(riid, IID_InnerStream) || !memory_) return E_NOINTERFACE;
  memory_->AddRef();
  *object = memory_;
  return S_OK;
}

// Resets the object for a new file. The counters and the old memory stream are dropped without a
// write-back, so a Commit still due is kept only if Close ran first.
HRESULT CStreamOnFile::Name(const WCHAR* path, DWORD mode) {
  if (!path || !*path) return E_INVALIDARG;
  const size_t length = wcslen(path);
  // The copy is made before the old path is freed, so a failed allocation leaves the object as it
  // was and path may even be path_ itself.
  WCHAR* copy = new (std::nothrow) WCHAR[length + 1];
  if (!copy) return E_OUTOFMEMORY;
  wcscpy_s(copy, length + 1, path);
  delete[] path_;
  path_ = copy;
  mode_ = mode;
  commitCount_ = 0;
  dirty_ = 0;
  if (memory_) memory_->Release();
  memory_ = nullptr;
  return S_OK;
}

HRESULT CStreamOnFile::Create(const WCHAR* path, DWORD mode) {
  const HRESULT named = Name(path, mode ? mode : STREAM_ON_FILE_READ | STREAM_ON_FILE_WRITE);
  if (FAILED(named)) return named;
  return CreateStreamOnHGlobal(nullptr, TRUE, &memory_);
}

HRESULT CStreamOnFile::Open(const WCHAR* path, DWORD mode) {
  HRESULT result = Name(path, mode ? mode : STREAM_ON_FILE_READ);
  if (FAILED(result)) return result;
  HANDLE file = CreateFileW(path_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastFileErrorResult();
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  HGLOBAL block = nullptr;
  // INVALID_FILE_SIZE is also the valid low half of some sizes, so only the last error tells a
  // failure from a size.
  if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
    result = LastFileErrorResult();
  } else if (high != 0) {
    result = STG_E_MEDIUMFULL;
  } else if (size > 0) {
    block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    void* bytes = block ? GlobalLock(block) : nullptr;
    DWORD read = 0;
    if (!bytes) {
      result = LastFileErrorResult();
    } else if (!ReadFile(file, bytes, size, &read, nullptr)) {
      result = LastFileErrorResult();
    } else if (read != size) {
      result = E_FAIL;
    }
    if (bytes) GlobalUnlock(block);
  }
  CloseHandle(file);
  // An empty file arrives here with a null block, and the stream then allocates its own. TRUE
  // makes the stream the block's owner, freeing it with its last reference.
  if (SUCCEEDED(result)) result = CreateStreamOnHGlobal(block, TRUE, &memory_);
  // Frees the block only when no stream took it over; otherwise it would be freed twice.
  if (FAILED(result) && block && !memory_) GlobalFree(block);
  return result;
}

// Writes the content as it stands now, not as it stood at the Commit: Commit, Write, Close puts
// the later bytes in the file too.
HRESULT CStreamOnFile::WriteBack() {
  if (!(mode_ & STREAM_ON_FILE_WRITE) || commitCount_ <= 0 || !memory_ || !path_) return S_OK;
  STATSTG stat{};
  HRESULT result = memory_->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(result)) return result;
  if (stat.cbSize.QuadPart > kMaxContentBytes) return STG_E_MEDIUMFULL;
  HGLOBAL block = nullptr;
  result = GetHGlobalFromStream(memory_, &block);
  if (FAILED(result)) return result;
  // The length comes from Stat, as the global block can be larger than the stream's content. The
  // limit checked above keeps the cast from cutting it.
  const DWORD size = static_cast<DWORD>(stat.cbSize.QuadPart);
  const void* bytes = size ? GlobalLock(block) : nullptr;
  if (size && !bytes) return LastFileErrorResult();
  // A file that holds this content already is kept as it is: nothing written, nothing synced.
  result = ReplaceFileContent(path_, kAsideSuffix, bytes, size);
  if (bytes) GlobalUnlock(block);
  if (FAILED(result)) return result;
  // Cleared only after success, so after a failure the write-back stays due and WriteBackNow can
  // try again.
  commitCount_ = 0;
  return S_OK;
}

HRESULT CStreamOnFile::WriteBackNow() { return memory_ ? WriteBack() : S_OK; }

HRESULT CStreamOnFile::Close() {
  HRESULT result = S_OK;
  if (memory_) {
    result = WriteBack();
    memory_->Release();
    memory_ = nullptr;
  }
  delete[] path_;
  path_ = nullptr;
  return result;
}

// Does not touch the file; it only makes a write-back due for WriteBackNow or Close. Flags other
// than the two listed, and streams without the write mode, are refused.
HRESULT CStreamOnFile::CommitToFile(DWORD flags) {
  if (!(mode_ & STREAM_ON_FILE_WRITE) || (flags != STGC_DEFAULT && flags != STGC_OVERWRITE)) return E_INVALIDARG;
  if (!memory_) return E_UNEXPECTED;
  ++commitCount_;
  const HRESULT result = memory_->Commit(flags);
  if (SUCCEEDED(result)) dirty_ = 0;
  return result;
}

HRESULT CStreamOnFile::GetContentAsGlobal(HGLOBAL* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!memory_) return E_UNEXPECTED;
  // This counts as a real Commit, so taking the content of a dirty stream also makes the file due
  // for rewriting.
  if (dirty_) {
    const HRESULT committed = Commit(STGC_DEFAULT);
    if (FAILED(committed)) return committed;
  }
  ULARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  HRESULT result = memory_->Seek(zero, STREAM_SEEK_CUR, &position);
  if (FAILED(result)) return result;
  STATSTG stat{};
  ULONGLONG size = SUCCEEDED(memory_->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : position.QuadPart;
  // With 100 bytes and the position at 40, 60 are copied. A position beyond the end gives 0
  // instead of wrapping round.
  size = size > position.QuadPart ? size - position.QuadPart : 0;
  if (size > kMaxContentBytes) return STG_E_MEDIUMFULL;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!block) return LastFileErrorResult();
  // Must come before GlobalLock, which gives null for an empty movable block and would turn this
  // case into E_OUTOFMEMORY.
  if (size == 0) {  // nothing to read: an empty block, as GlobalSize tells the caller
    *out = block;
    return S_OK;
  }
  void* bytes = GlobalLock(block);
  ULONG read = 0;
  result = bytes ? memory_->Read(bytes, static_cast<ULONG>(size), &read) : E_OUTOFMEMORY;
  if (bytes) GlobalUnlock(block);
  LARGE_INTEGER back{};
  // Reading moved the position; it is put back, after a failed read too, so the caller sees no
  // move.
  back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
  memory_->Seek(back, STREAM_SEEK_SET, nullptr);
  if (FAILED(result)) {
    GlobalFree(block);
    return result;
  }
  *out = block;
  return result;
}

HRESULT CStreamOnFile::Read(void* buffer, ULONG count, ULONG* read) {
  return memory_ ? memory_->Read(buffer, count, read) : E_UNEXPECTED;
}

HRESULT CStreamOnFile::Write(const void* buffer, ULONG count, ULONG* written) {
  if (!(mode_ & STREAM_ON_FILE_WRITE)) return STG_E_ACCESSDENIED;
  if (count == 0) {
    if (written) *written = 0;
    return S_OK;
  }
  if (!memory_) return E_UNEXPECTED;
  // Set before the write, so a write that fails part way still counts as a change.
  dirty_ = 1;
  return memory_->Write(buffer, count, written);
}

HRESULT CStreamOnFile::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  if (!memory_) return E_UNEXPECTED;
  // Any move that lands within the 32-bit content, backwards from the current position or
  // the end included.
  LONGLONG base = 0;
  if (origin == STREAM_SEEK_CUR) {
    ULARGE_INTEGER position{};
    const HRESULT result = memory_->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position);
    if (FAILED(result)) return result;
    base = static_cast<LONGLONG>(position.QuadPart);
  } else if (origin == STREAM_SEEK_END) {
    STATSTG stat{};
    const HRESULT result = memory_->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(result)) return result;
    base = static_cast<LONGLONG>(stat.cbSize.QuadPart);
  } else if (origin != STREAM_SEEK_SET) {
    return memory_->Seek(move, origin, newPosition);  // the memory stream names the fault
  }
  constexpr LONGLONG kLimit = static_cast<LONGLONG>(kMaxContentBytes);
  if (move.QuadPart < -2 * kLimit || move.QuadPart > kLimit) return E_INVALIDARG;  // keeps the sum exact
  // Serves the check only; the memory stream gets the original move. With 100 bytes, -30 from the
  // end lands at 70 and passes, while -101 lands at -1 and is refused.
  const LONGLONG landing = base + move.QuadPart;
  if (landing < 0 || landing > kLimit) return E_INVALIDARG;
  return memory_->Seek(move, origin, newPosition);
}

HRESULT CStreamOnFile::SetSize(ULARGE_INTEGER newSize) {
  return memory_ ? memory_->SetSize(newSize) : E_UNEXPECTED;
}

HRESULT CStreamOnFile::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  // A count of 4 GiB or more is refused, so the largest 64-bit value cannot be used to mean
  // everything.
  if ((count.QuadPart >> 32) != 0) return E_INVALIDARG;
  if (dirty_) {
    const HRESULT committed = Commit(STGC_DEFAULT);
    if (FAILED(committed)) return committed;
  }
  if (!memory_) return E_UNEXPECTED;
  // The content goes to the target in one write straight from the memory block, with no copy
  // buffer in between; a target on the same block (a clone) could move the block while it is
  // written from, and takes the memory stream's own copy.
  HGLOBAL block = nullptr, targetBlock = nullptr;
  // A null target also goes to the memory stream, which decides the answer. A target with no
  // global block fails the second query and takes the direct write.
  if (!target || FAILED(GetHGlobalFromStream(memory_, &block)) ||
      (SUCCEEDED(GetHGlobalFromStream(target, &targetBlock)) && targetBlock == block))
    return memory_->CopyTo(target, count, read, written);
  if (read) read->QuadPart = 0;
  if (written) written->QuadPart = 0;
  ULARGE_INTEGER position{};
  HRESULT result = memory_->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position);
  if (FAILED(result)) return result;
  const ULONGLONG size = GlobalSize(block);
  const ULONG taken =
      position.QuadPart >= size ? 0 : static_cast<ULONG>(std::min(count.QuadPart, size - position.QuadPart));
  if (taken == 0) return S_OK;
  const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(block));
  if (!bytes) return E_OUTOFMEMORY;
  ULONG put = 0;
  result = target->Write(bytes + position.QuadPart, taken, &put);
  GlobalUnlock(block);
  // The direct write read from the block and not through the memory stream, so the stream's
  // position has to be moved on by hand.
  LARGE_INTEGER forward{};
  forward.QuadPart = taken;
  memory_->Seek(forward, STREAM_SEEK_CUR, nullptr);
  if (read) read->QuadPart = taken;
  if (written) written->QuadPart = put;
  return result;
}

HRESULT CStreamOnFile::Commit(DWORD flags) { return CommitToFile(flags); }

// commitCount_ is left alone, so a write-back due from an earlier Commit still happens.
HRESULT CStreamOnFile::Revert() {
  dirty_ = 0;
  return memory_ ? memory_->Revert() : E_UNEXPECTED;
}

HRESULT CStreamOnFile::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return memory_ ? memory_->LockRegion(offset, count, lockType) : E_UNEXPECTED;
}

HRESULT CStreamOnFile::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return memory_ ? memory_->UnlockRegion(offset, count, lockType) : E_UNEXPECTED;
}

HRESULT CStreamOnFile::Stat(STATSTG* stat, DWORD flags) { return memory_ ? memory_->Stat(stat, flags) : E_UNEXPECTED; }

// The copy is a plain memory stream on the same block: its writes show here but set no dirty_ and
// are not held to mode_.
HRESULT CStreamOnFile::Clone(IStream** copy) { return memory_ ? memory_->Clone(copy) : E_UNEXPECTED; }

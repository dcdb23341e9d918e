// Outside bytes opened as a compound file on lock bytes over global memory: everything reachable is walked and read, and a
// file that opens survives a change, a commit and a reopen.
#include <cstddef>
#include <cstdint>

#include "fuzz/lock_bytes.h"
#include "platform/storage.h"

namespace {

// Both opens use the same lock bytes, so the second one sees just what the first left in them.
// Input that does not open as a storage ends the run quietly; once it has opened, a failed create,
// write, commit or reopen traps. The walk before the change and the one after it apply the same
// size check to each stream they can open.
constexpr DWORD kReadChild = STGM_READ | STGM_SHARE_EXCLUSIVE;

void Walk(IStorage* storage) {
  IEnumSTATSTG* elements = nullptr;
  if (FAILED(storage->EnumElements(0, nullptr, 0, &elements))) return;
  STATSTG stat;
  ULONG fetched = 0;
  // One buffer serves every level of the recursion, since the bytes read are counted and never
  // looked at.
  static uint8_t chunk[4096];
  while (elements->Next(1, &stat, &fetched) == S_OK) {
    if (stat.type == STGTY_STREAM) {
      IStream* stream = nullptr;
      if (SUCCEEDED(storage->OpenStream(stat.pwcsName, nullptr, kReadChild, 0, &stream))) {
        ULONG got = 0;
        uint64_t total = 0;
        while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) total += got;
        // A failed read ends the loop just as the end of the stream does, so a stream that breaks
        // off early traps here: 512 stated bytes with 100 read is a mismatch.
        if (total != stat.cbSize.QuadPart) __builtin_trap();
        stream->Release();
      }
    } else if (stat.type == STGTY_STORAGE) {
      IStorage* child = nullptr;
      if (SUCCEEDED(storage->OpenStorage(stat.pwcsName, nullptr, kReadChild, nullptr, 0, &child))) {
        Walk(child);
        child->Release();
      }
    }
    // Next allocates the name for its caller, and both opens above need it, so it is freed last.
    CoTaskMemFree(stat.pwcsName);
  }
  elements->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ILockBytes* medium = vnfuzz::LockBytesOf(data, size);
  if (medium == nullptr) return 0;
  constexpr DWORD kWrite = STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE;
  IStorage* root = nullptr;
  if (FAILED(StgOpenStorageOnILockBytes(medium, nullptr, kWrite, nullptr, 0, &root))) {
    medium->Release();
    return 0;
  }
  Walk(root);
  IStream* stream = nullptr;
  // STGM_CREATE replaces an element already called "fuzz", so a name taken by the input is no
  // reason to fail.
  if (FAILED(root->CreateStream(u"fuzz", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &stream)))
    __builtin_trap();
  if (FAILED(stream->Write("changed", 7, nullptr))) __builtin_trap();
  stream->Release();
  // The root is transacted: the new stream reaches the lock bytes only with this commit, and
  // releasing the root without it would drop the change.
  if (FAILED(root->Commit(STGC_DEFAULT))) __builtin_trap();
  root->Release();
  if (FAILED(StgOpenStorageOnILockBytes(medium, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root)))
    __builtin_trap();
  Walk(root);
  root->Release();
  medium->Release();
  return 0;
}

// Directory streams from the local cache files: loaded, and every stream that loads is saved
// again and must load back to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "storekit/directories/object_directory.h"
#include "storekit/cache/storage_on_memory.h"

namespace {

// Larger inputs are skipped, which also keeps the narrowing of the size to ULONG in StreamWith
// lossless.
constexpr size_t kMostBytes = 1u << 20;
constexpr DWORD kStreamMode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// Returns a stream the caller must release, or null when creating, writing or rewinding fails. The
// rewind matters because the write leaves the position after the last byte, and Load is handed the
// stream as it stands.
IStream* StreamWith(IStorage* storage, const WCHAR* name, const uint8_t* data, size_t size) {
  IStream* stream = nullptr;
  if (FAILED(storage->CreateStream(name, kStreamMode, 0, 0, &stream))) return nullptr;
  ULONG written = 0;
  LARGE_INTEGER zero{};
  if (FAILED(stream->Write(data, static_cast<ULONG>(size), &written)) ||
      FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) {
    stream->Release();
    return nullptr;
  }
  return stream;
}

// Entries are compared by position, so the same entries in another order count as different.
bool SameEntries(MAPIDirectory* a, MAPIDirectory* b) {
  if (a->Entries().GetCount() != b->Entries().GetCount()) return false;
  for (int i = 0; i < a->Entries().GetCount(); ++i) {
    const MAPIEntry* x = a->Entries().GetAt(i);
    const MAPIEntry* y = b->Entries().GetAt(i);
    if (std::memcmp(&x->GetRecord(), &y->GetRecord(), sizeof(MAPIEntryRecord)) != 0) return false;
    // The records have just compared equal byte for byte, so the lengths read from x hold for y as
    // well. A zero length skips its comparison, and the pointers behind it are then never used.
    const ULONG itemLength = x->GetRecord().itemRecordLength;
    const ULONG imageLength = x->GetRecord().propertyImageLength;
    if (itemLength && std::memcmp(x->GetItemRecord(), y->GetItemRecord(), itemLength) != 0) return false;
    if (imageLength && std::memcmp(x->GetPropertyImage(), y->GetPropertyImage(), imageLength) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMostBytes) return 0;
  IStorage* storage = nullptr;
  if (FAILED(CreateStorageOnMemory(nullptr, &storage))) return 0;
  IStream* stream = StreamWith(storage, u"5.fld", data, size);
  auto* directory = new MAPIDirectory(5u, 5u);
  if (stream && directory->Load(0, stream, storage, nullptr) == S_OK) {
    directory->CountChange();
    if (FAILED(directory->Save(0))) abort();
    LARGE_INTEGER zero{};
    // The second load reads the same stream that was saved, so it has to start from the beginning
    // again.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    auto* again = new MAPIDirectory(5u, 5u);
    // Any result but S_OK counts as failure here, even another success code. The entries are
    // compared only after the load succeeded, since the conditions are tested left to right.
    if (again->Load(kDirectoryLoadReadOnly, stream, nullptr, nullptr) != S_OK || !SameEntries(directory, again)) {
      abort();
    }
    again->Release();
  }
  directory->Release();
  if (stream) stream->Release();
  storage->Release();
  return 0;
}

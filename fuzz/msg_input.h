// An input as a message for targets that open it as one: either compound-file bytes, or,
// when it starts with "MSGTREE", a list of elements ("path/to/stream", bytes) built into
// a fresh storage, so that mutations reach the message layout rather than the compound-file
// format under it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/storage.h"
#include "platform/mapi.h"
#include "fuzz/lock_bytes.h"
#include "fuzz/msg_session.h"

namespace vnfuzz {

// Read-only, as a reader opens a file.
inline constexpr DWORD kOpenMode = STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ;
inline constexpr char kTreeMagic[] = "MSGTREE";
inline constexpr size_t kTreeMagicSize = sizeof kTreeMagic - 1;
inline constexpr DWORD kCreateMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
inline constexpr DWORD kElementMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Creates the stream at a '/'-separated path, with the storages above it.
inline void PutElement(IStorage* root, const std::u16string& path, const uint8_t* bytes, size_t size) {
  const size_t slash = path.find(u'/');
  if (slash == std::u16string::npos) {
    IStream* stream = nullptr;
    if (SUCCEEDED(root->CreateStream(path.c_str(), kElementMode | STGM_CREATE, 0, 0, &stream))) {
      stream->Write(bytes, static_cast<ULONG>(size), nullptr);
      stream->Release();
    }
    return;
  }
  const std::u16string name = path.substr(0, slash);
  IStorage* child = nullptr;
  if (FAILED(root->OpenStorage(name.c_str(), nullptr, kElementMode, nullptr, 0, &child)) &&
      FAILED(root->CreateStorage(name.c_str(), kElementMode, 0, 0, &child))) {
    return;
  }
  PutElement(child, path.substr(slash + 1), bytes, size);
  child->Commit(STGC_DEFAULT);
  child->Release();
}

// Records: path length (1 byte), path (ASCII), value length (2 bytes, little-endian), value.
inline IStorage* BuildTree(const uint8_t* data, size_t size) {
  ILockBytes* medium = nullptr;
  IStorage* root = nullptr;
  if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, &medium))) __builtin_trap();
  const HRESULT hr = StgCreateDocfileOnILockBytes(medium, kCreateMode, 0, &root);
  medium->Release();
  if (FAILED(hr)) __builtin_trap();
  size_t at = 0;
  while (at < size) {
    const size_t pathSize = data[at++];
    if (size - at < pathSize + 2) break;
    const std::u16string path(data + at, data + at + pathSize);
    at += pathSize;
    const size_t valueSize = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    at += 2;
    if (!path.empty()) PutElement(root, path, data + at, valueSize);
    at += valueSize;
  }
  root->Commit(STGC_DEFAULT);
  return root;
}

// The input's storage (the caller releases it); null when its bytes are no compound file.
inline IStorage* StorageOf(const uint8_t* data, size_t size) {
  if (size >= kTreeMagicSize && std::memcmp(data, kTreeMagic, kTreeMagicSize) == 0)
    return BuildTree(data + kTreeMagicSize, size - kTreeMagicSize);
  ILockBytes* medium = LockBytesOf(data, size);
  if (medium == nullptr) return nullptr;
  IStorage* storage = nullptr;
  if (FAILED(StgOpenStorageOnILockBytes(medium, nullptr, kOpenMode, nullptr, 0, &storage))) storage = nullptr;
  medium->Release();
  return storage;
}

// The input opened as a message on its storage and handed to `read`; nothing is read when
// it opens as none.
template <typename Read>
void ReadInputMessage(const uint8_t* data, size_t size, Read read) {
  if (size == 0) return;
  IStorage* storage = StorageOf(data, size);
  if (storage == nullptr) return;
  IMessage* message = nullptr;
  const MsgSession& session = TheMsgSession();
  if (SUCCEEDED(OpenIMsgOnIStg(session.session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, session.malloc,
                               nullptr, storage, nullptr, 0, MAPI_UNICODE, &message))) {
    read(message);
    message->Release();
  }
  storage->Release();
}

}  // namespace vnfuzz

// The media a root storage sits on: a file opened through the layer's file functions (so
// share modes hold between openings and processes) and a caller's ILockBytes.
#pragma once

#include <memory>
#include <string>

#include "platform/ole/storage_interfaces.h"
#include "storage/byte_store.h"

namespace vn::storage {

class FileByteStore final : public ByteStore {
 public:
  explicit FileByteStore(HANDLE file) : file_(file) {}
  ~FileByteStore() override { Close(); }
  HRESULT ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read) override;
  HRESULT WriteAt(uint64_t offset, const void* data, size_t count) override;
  HRESULT GetSize(uint64_t* size) override;
  HRESULT SetSize(uint64_t size) override;
  HRESULT Flush() override;
  // Closes the handle now; later calls fail with STG_E_INVALIDHANDLE.
  void Close();

 private:
  HANDLE file_;
};

class LockBytesStore final : public ByteStore {
 public:
  explicit LockBytesStore(ILockBytes* lock_bytes) : lock_bytes_(lock_bytes) { lock_bytes_->AddRef(); }
  ~LockBytesStore() override { lock_bytes_->Release(); }
  HRESULT ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read) override;
  HRESULT WriteAt(uint64_t offset, const void* data, size_t count) override;
  HRESULT GetSize(uint64_t* size) override;
  HRESULT SetSize(uint64_t size) override;
  HRESULT Flush() override { return lock_bytes_->Flush(); }

 private:
  ILockBytes* lock_bytes_;
};

// The STG_E_ code for a Win32 error of the file functions (the STG_E_ codes carry the
// Win32 code in their low word).
HRESULT StorageErrorFromWin32(DWORD error);

}  // namespace vn::storage

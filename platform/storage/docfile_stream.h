// IStream on a stream inside a compound file. Streams are always direct: writes land in
// the pending state of the storage they were opened from.
#pragma once

#include <atomic>
#include <memory>

#include "platform/ole/storage_interfaces.h"
#include "storage/docfile_storage.h"

namespace vn::storage {

// Size of the buffer stream bytes are copied through when they cannot be shared.
inline constexpr size_t kStreamCopyChunk = 1u << 16;

class DocfileStream final : public IStream, public ElementOpening {
 public:
  // parent gains a reference for the stream's lifetime; the stream registers itself there.
  static DocfileStream* Open(DocfileStorage* parent, std::u16string key, std::shared_ptr<Node> node, DWORD mode);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* new_position) override;
  HRESULT SetSize(ULARGE_INTEGER new_size) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Commit(DWORD commit_flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lock_type) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lock_type) override;
  HRESULT Stat(STATSTG* stat, DWORD stat_flag) override;
  HRESULT Clone(IStream** copy) override;

  void Invalidate() override;

  // Takes the bytes of another stream wholesale (copies inside this process skip the
  // byte-by-byte copy; the bytes are shared until one side writes).
  HRESULT AdoptBytes(const DocfileSession& source_session, const std::shared_ptr<StreamBytes>& bytes);

 private:
  DocfileStream(DocfileStorage* parent, std::u16string key, std::shared_ptr<Node> node, DWORD mode);
  ~DocfileStream() override;
  HRESULT CheckUsable() const { return reverted_ ? STG_E_REVERTED : S_OK; }

  std::atomic<ULONG> references_{1};
  std::shared_ptr<DocfileSession> session_;
  DocfileStorage* parent_;
  std::shared_ptr<Node> node_;
  DWORD mode_;
  uint64_t position_ = 0;
  bool reverted_ = false;
};

}  // namespace vn::storage

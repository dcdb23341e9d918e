// The commits that reach a cache root's medium, counted: the root storage is replaced by one
// that forwards every call to it and counts its commits, and the committed image can be
// opened again apart from the store, as another opening of the medium reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/storage.h"
#include "storekit/cache/storage_on_memory.h"
#include "storekit/cache/store_cache_root.h"
#include "support/com_object_base.h"

namespace vntest {

class CommitCountingStorage : public MyIUnknownImpl<IStorage> {
 public:
  explicit CommitCountingStorage(IStorage* inner) : inner_(inner) { inner_->AddRef(); }

  int Commits() const { return commits_; }
  IStorage* Inner() const { return inner_; }

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStream** stream) override {
    return inner_->CreateStream(name, mode, r1, r2, stream);
  }
  HRESULT OpenStream(const OLECHAR* name, void* r1, DWORD mode, DWORD r2, IStream** stream) override {
    return inner_->OpenStream(name, r1, mode, r2, stream);
  }
  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStorage** storage) override {
    return inner_->CreateStorage(name, mode, r1, r2, storage);
  }
  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                      IStorage** storage) override {
    return inner_->OpenStorage(name, priority, mode, exclude, reserved, storage);
  }
  HRESULT CopyTo(DWORD count, const IID* iids, SNB names, IStorage* target) override {
    return inner_->CopyTo(count, iids, names, target);
  }
  HRESULT MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName, DWORD flags) override {
    return inner_->MoveElementTo(name, target, newName, flags);
  }
  HRESULT Commit(DWORD flags) override {
    ++commits_;
    return inner_->Commit(flags);
  }
  HRESULT Revert() override { return inner_->Revert(); }
  HRESULT EnumElements(DWORD r1, void* r2, DWORD r3, IEnumSTATSTG** enumerator) override {
    return inner_->EnumElements(r1, r2, r3, enumerator);
  }
  HRESULT DestroyElement(const OLECHAR* name) override { return inner_->DestroyElement(name); }
  HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    return inner_->RenameElement(oldName, newName);
  }
  HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* c, const FILETIME* a, const FILETIME* m) override {
    return inner_->SetElementTimes(name, c, a, m);
  }
  HRESULT SetClass(REFCLSID clsid) override { return inner_->SetClass(clsid); }
  HRESULT SetStateBits(DWORD bits, DWORD mask) override { return inner_->SetStateBits(bits, mask); }
  HRESULT Stat(STATSTG* stat, DWORD flag) override { return inner_->Stat(stat, flag); }

 protected:
  ~CommitCountingStorage() override { inner_->Release(); }
  int IsInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IStorage)) {
      *object = static_cast<IStorage*>(this);
      return 1;
    }
    return MyIUnknownImpl<IStorage>::IsInterface(riid, object);
  }
  // The lock bytes of a root on memory are the inner storage's.
  HRESULT QueryOtherInterface(REFIID riid, void** object) override { return inner_->QueryInterface(riid, object); }

 private:
  IStorage* inner_;
  int commits_ = 0;
};

// The two cache modes a test runs in: the root on the process's memory, or in its file.
struct CacheModeCase {
  const char* name;
  bool memory;
};
inline const auto kBothCacheModes = ::testing::Values(CacheModeCase{"memory", true}, CacheModeCase{"file", false});
inline std::string CacheModeName(const ::testing::TestParamInfo<CacheModeCase>& info) { return info.param.name; }

// Puts a counting storage in place of the cache root's root storage; the caller releases it.
inline CommitCountingStorage* CountRootCommits(StoreCacheRoot* cacheRoot) {
  IStorage* inner = nullptr;
  EXPECT_EQ(cacheRoot->GetRootStorage(&inner), S_OK);
  if (!inner) return nullptr;
  auto* counting = new CommitCountingStorage(inner);
  inner->Release();
  EXPECT_EQ(cacheRoot->ShareStorage(counting), S_OK);
  return counting;
}

// The image a root on memory last committed, opened read-only as a new opening of the medium
// reads it (the caller releases it): only what a commit wrote is there.
inline IStorage* OpenCommittedImage(IStorage* root) {
  ILockBytes* lockBytes = nullptr;
  EXPECT_EQ(root->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&lockBytes)), S_OK);
  if (!lockBytes) return nullptr;
  STATSTG stat{};
  EXPECT_EQ(lockBytes->Stat(&stat, STATFLAG_NONAME), S_OK);
  std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  ULONG read = 0;
  ULARGE_INTEGER start{};
  EXPECT_EQ(lockBytes->ReadAt(start, bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
  lockBytes->Release();
  EXPECT_EQ(read, bytes.size());
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!memory) return nullptr;
  std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
  GlobalUnlock(memory);
  IStorage* image = nullptr;
  EXPECT_EQ(OpenStorageOnMemory(nullptr, memory, 0, &image), S_OK);
  return image;
}

}  // namespace vntest

/*
 * Builds compound files on lock bytes over a block of global memory and returns each as an
 * IStorage that keeps both layers alive. Creating and opening take the same path: lock bytes are
 * made on the block, a compound file is made or opened on them, and a wrapper takes over both
 * references, so the caller has one object to release. The wrapper forwards storage calls
 * unchanged but gives out its lock bytes on request, which is how the image reader at the end gets
 * from an IStorage to the raw bytes. New files are transacted, so changes reach the block only
 * once the root is committed.
 */
#include "storekit/cache/storage_on_memory.h"

#include <new>

namespace {

constexpr DWORD kNewMemoryFileMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kDefaultOpenMode = STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ;

// Wraps the storage and its lock bytes; the caller's references are dropped either way.
HRESULT Wrap(IStorage* inner, ILockBytes* lockBytes, IStorage** storage) {
  // The constructor takes its own references, so the two releases leave the wrapper as owner; when
  // the allocation fails, the same releases free the storage, the lock bytes and the block.
  auto* wrapper = new (std::nothrow) MAPIStorageOnLockBytes(inner, lockBytes);
  inner->Release();
  lockBytes->Release();
  if (!wrapper) return E_OUTOFMEMORY;
  *storage = wrapper;
  return S_OK;
}

}  // namespace

MAPIStorageOnLockBytes::MAPIStorageOnLockBytes(IStorage* storage, ILockBytes* lockBytes)
    : storage_(storage), lockBytes_(lockBytes) {
  storage_->AddRef();
  lockBytes_->AddRef();
}

MAPIStorageOnLockBytes::~MAPIStorageOnLockBytes() {
  // The storage goes first because it still stands on the lock bytes while it shuts down.
  storage_->Release();
  lockBytes_->Release();
}

// Sets the pointer and returns 1 without taking a reference here, unlike QueryOtherInterface,
// which adds its own.
int MAPIStorageOnLockBytes::IsInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_IStorage)) {
    *object = static_cast<IStorage*>(this);
    return 1;
  }
  return MyIUnknownImpl<IStorage>::IsInterface(riid, object);
}

HRESULT MAPIStorageOnLockBytes::QueryOtherInterface(REFIID riid, void** object) {
  if (!IsEqualIID(riid, IID_ILockBytes)) return E_NOINTERFACE;
  // The lock bytes go out as an object of their own: their QueryInterface does not lead back to
  // the wrapper, and a caller's reference can keep them and the block alive after the wrapper is
  // gone.
  lockBytes_->AddRef();
  *object = lockBytes_;
  return S_OK;
}

HRESULT MAPIStorageOnLockBytes::CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                             IStream** stream) {
  return storage_->CreateStream(name, mode, reserved1, reserved2, stream);
}
HRESULT MAPIStorageOnLockBytes::OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                                           IStream** stream) {
  return storage_->OpenStream(name, reserved1, mode, reserved2, stream);
}
// The child is returned as the inner storage made it, not wrapped, so the ILockBytes answer is
// available on the root object only.
HRESULT MAPIStorageOnLockBytes::CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                              IStorage** storage) {
  return storage_->CreateStorage(name, mode, reserved1, reserved2, storage);
}
HRESULT MAPIStorageOnLockBytes::OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                                            DWORD reserved, IStorage** storage) {
  return storage_->OpenStorage(name, priority, mode, exclude, reserved, storage);
}
HRESULT MAPIStorageOnLockBytes::CopyTo(DWORD excludeIidCount, const IID* excludeIids, SNB excludeNames,
                                       IStorage* target) {
  return storage_->CopyTo(excludeIidCount, excludeIids, excludeNames, target);
}
HRESULT MAPIStorageOnLockBytes::MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName,
                                              DWORD flags) {
  return storage_->MoveElementTo(name, target, newName, flags);
}
HRESULT MAPIStorageOnLockBytes::Commit(DWORD commitFlags) { return storage_->Commit(commitFlags); }
HRESULT MAPIStorageOnLockBytes::Revert() { return storage_->Revert(); }
HRESULT MAPIStorageOnLockBytes::EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                             IEnumSTATSTG** enumerator) {
  return storage_->EnumElements(reserved1, reserved2, reserved3, enumerator);
}
HRESULT MAPIStorageOnLockBytes::DestroyElement(const OLECHAR* name) { return storage_->DestroyElement(name); }
HRESULT MAPIStorageOnLockBytes::RenameElement(const OLECHAR* oldName, const OLECHAR* newName) {
  return storage_->RenameElement(oldName, newName);
}
HRESULT MAPIStorageOnLockBytes::SetElementTimes(const OLECHAR* name, const FILETIME* created, const FILETIME* accessed,
                                                const FILETIME* modified) {
  return storage_->SetElementTimes(name, created, accessed, modified);
}
HRESULT MAPIStorageOnLockBytes::SetClass(REFCLSID clsid) { return storage_->SetClass(clsid); }
HRESULT MAPIStorageOnLockBytes::SetStateBits(DWORD stateBits, DWORD mask) {
  return storage_->SetStateBits(stateBits, mask);
}
HRESULT MAPIStorageOnLockBytes::Stat(STATSTG* stat, DWORD statFlag) { return storage_->Stat(stat, statFlag); }

HRESULT CreateDocfileOnMemory(IStorage** storage, ILockBytes** lockBytes) {
  *storage = nullptr;
  *lockBytes = nullptr;
  // A null handle makes the system allocate the block; TRUE ties its life to the last release of
  // the lock bytes.
  HRESULT result = CreateILockBytesOnHGlobal(nullptr, TRUE, lockBytes);
  if (FAILED(result)) return result;
  result = StgCreateDocfileOnILockBytes(*lockBytes, kNewMemoryFileMode, 0, storage);
  if (FAILED(result)) {
    (*lockBytes)->Release();
    *lockBytes = nullptr;
  }
  return result;
}

HRESULT OpenDocfileOnMemory(HGLOBAL memory, DWORD mode, IStorage** storage, ILockBytes** lockBytes) {
  *storage = nullptr;
  *lockBytes = nullptr;
  HRESULT result = CreateILockBytesOnHGlobal(memory, TRUE, lockBytes);
  if (FAILED(result)) {
    // Without lock bytes nothing owns the block yet, so it is freed here; after this point
    // releasing the lock bytes frees it. The caller must not free it after either result.
    if (memory) GlobalFree(memory);
    return result;
  }
  // Mode 0 is replaced as a whole, so a caller who passes a mode must give its sharing and
  // transaction bits too.
  result = StgOpenStorageOnILockBytes(*lockBytes, nullptr, mode ? mode : kDefaultOpenMode, nullptr, 0, storage);
  if (FAILED(result)) {
    (*lockBytes)->Release();
    *lockBytes = nullptr;
  }
  return result;
}

HRESULT CreateStorageOnMemory(_MSGSESS*, IStorage** storage) {
  if (!storage) return E_POINTER;
  IStorage* inner = nullptr;
  ILockBytes* lockBytes = nullptr;
  const HRESULT result = CreateDocfileOnMemory(&inner, &lockBytes);
  *storage = nullptr;
  return SUCCEEDED(result) ? Wrap(inner, lockBytes, storage) : result;
}

HRESULT OpenStorageOnMemory(_MSGSESS*, HGLOBAL memory, DWORD mode, IStorage** storage) {
  if (!storage) return E_POINTER;
  IStorage* inner = nullptr;
  ILockBytes* lockBytes = nullptr;
  const HRESULT result = OpenDocfileOnMemory(memory, mode, &inner, &lockBytes);
  *storage = nullptr;
  return SUCCEEDED(result) ? Wrap(inner, lockBytes, storage) : result;
}

HRESULT UseStorageImage(IStorage* storage, ULONGLONG maxBytes,
                        const std::function<HRESULT(const BYTE* bytes, ULONG size)>& use) {
  if (!storage) return E_POINTER;
  ILockBytes* lockBytes = nullptr;
  // A storage that cannot give out lock bytes is refused here with the error of its own
  // QueryInterface.
  HRESULT result = storage->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&lockBytes));
  if (FAILED(result)) return result;
  lockBytes->Flush();
  STATSTG stat{};
  HGLOBAL memory = nullptr;
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed.
  result = lockBytes->Stat(&stat, STATFLAG_NONAME);
  if (SUCCEEDED(result)) result = GetHGlobalFromILockBytes(lockBytes, &memory);
  // A global block may be larger than was asked for, so the length comes from Stat and GlobalSize
  // is only an upper bound: 5,120 bytes in a block of 5,632 pass, and `use` gets 5,120. With
  // `maxBytes` at 4,096 the same image is refused. The last test keeps the cast to ULONG from
  // cutting the size.
  if (SUCCEEDED(result) && (stat.cbSize.QuadPart > GlobalSize(memory) || stat.cbSize.QuadPart > maxBytes ||
                            stat.cbSize.QuadPart > 0xFFFFFFFFull)) {
    result = E_UNEXPECTED;
  }
  if (SUCCEEDED(result)) {
    const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
    const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(memory));
    // The pointer is valid only during the call, so `use` must copy what it wants to keep. An
    // empty image may arrive as a null pointer with size 0.
    result = bytes || !size ? use(bytes, size) : E_OUTOFMEMORY;
    if (bytes) GlobalUnlock(memory);
  }
  lockBytes->Release();
  return result;
}

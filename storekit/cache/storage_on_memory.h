// Compound files on global memory that own their lock bytes: MAPIStorageOnLockBytes and the
// two ways of making one (a new empty file, or the image held in a memory block).
#pragma once

#include <functional>

#include "platform/storage.h"
#include "support/com_object_base.h"

struct _MSGSESS;

// An IStorage that forwards every call to the storage it owns and answers IID_ILockBytes
// with the lock bytes under it. Releasing it releases the storage, then the lock bytes
// (made with delete-on-release, so the memory block goes with them).
class MAPIStorageOnLockBytes : public MyIUnknownImpl<IStorage> {
 public:
  // Takes its own references to both.
  MAPIStorageOnLockBytes(IStorage* storage, ILockBytes* lockBytes);

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) override;
  HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) override;
  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                        IStorage** storage) override;
  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                      IStorage** storage) override;
  HRESULT CopyTo(DWORD excludeIidCount, const IID* excludeIids, SNB excludeNames, IStorage* target) override;
  HRESULT MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName, DWORD flags) override;
  HRESULT Commit(DWORD commitFlags) override;
  HRESULT Revert() override;
  HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** enumerator) override;
  HRESULT DestroyElement(const OLECHAR* name) override;
  HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override;
  HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* created, const FILETIME* accessed,
                          const FILETIME* modified) override;
  HRESULT SetClass(REFCLSID clsid) override;
  HRESULT SetStateBits(DWORD stateBits, DWORD mask) override;
  HRESULT Stat(STATSTG* stat, DWORD statFlag) override;

 protected:
  ~MAPIStorageOnLockBytes() override;
  int IsInterface(REFIID riid, void** object) override;
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;

 private:
  IStorage* storage_;
  ILockBytes* lockBytes_;
};

// A new empty compound file in global memory (transacted, exclusive, read and write). The
// session is accepted and not used.
HRESULT CreateStorageOnMemory(_MSGSESS* session, IStorage** storage);
// The compound file held in a memory block, which belongs to the storage from here on (also
// when the call fails). Mode 0 opens it transacted, shared and read-only.
HRESULT OpenStorageOnMemory(_MSGSESS* session, HGLOBAL memory, DWORD mode, IStorage** storage);

// The parts under those: a compound file on memory and its lock bytes, for the caller to
// release. The block of OpenDocfileOnMemory belongs to the lock bytes (freed when the call
// fails); mode 0 as for OpenStorageOnMemory.
HRESULT CreateDocfileOnMemory(IStorage** storage, ILockBytes** lockBytes);
HRESULT OpenDocfileOnMemory(HGLOBAL memory, DWORD mode, IStorage** storage, ILockBytes** lockBytes);

// The image of a compound file on memory (a storage made by the calls above), flushed and
// handed to `use` while its block is locked. E_UNEXPECTED when the lock bytes claim more than
// their block holds or more than `maxBytes`.
HRESULT UseStorageImage(IStorage* storage, ULONGLONG maxBytes,
                        const std::function<HRESULT(const BYTE* bytes, ULONG size)>& use);

/*
 * Lets a caller work on one cached property value as a stream, a storage or a message, using an
 * in-memory copy of its bytes. LoadValue makes the copy, calls are forwarded to that inner object,
 * and those expected to change it also raise a counter. CommitInner does nothing while the counter
 * is zero; otherwise it commits the inner object, and the variants ending in 2 then write the
 * whole image back to the cached object and tell the owner. Their destructors commit what is still
 * pending, unless an earlier commit failed. The inner object must be loaded or set before the
 * forwarding methods are called.
 */
#include "storekit/cache/property_views.h"

#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_stream_record.h"
#include "storekit/cache/storage_on_memory.h"
#include "platform/ole/memory_streams.h"
#include "platform/win32/kernel/global_memory.h"
#include "support/interface_refs.h"

namespace {

// OpenStream modes that can change the storage.
constexpr DWORD kWritingStreamModes = STGM_WRITE | STGM_READWRITE | STGM_CREATE;
// OpenStorage modes that can change the storage (a sub-storage commits into its parent).
constexpr DWORD kWritingStorageModes = STGM_WRITE | STGM_READWRITE | STGM_CREATE;
// The largest value a property stream record holds.
constexpr ULONGLONG kMaxCachedValueBytes = 0x7FFF0000;
// The copy of a value opened for writing.
constexpr DWORD kWritableMemoryFileMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

HRESULT SeekStream(IStream* stream, LONGLONG offset, DWORD origin, ULARGE_INTEGER* position = nullptr) {
  LARGE_INTEGER move{};
  move.QuadPart = offset;
  return stream->Seek(move, origin, position);
}

// The value bytes of a property stream in a new global memory block that the caller owns.
HRESULT CopyValueToMemory(IStream* propertyStream, HGLOBAL* memory) {
  *memory = nullptr;
  IStream* copy = nullptr;
  // FALSE keeps the block alive when the stream is released below. GetHGlobalFromStream hands out
  // that same block, not a copy, so the caller gets exactly what the stream wrote.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, FALSE, &copy);
  if (FAILED(hr)) return hr;
  hr = CopyPropValueStreamData(propertyStream, copy);
  if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(copy, memory);
  copy->Release();
  if (FAILED(hr) && *memory) {
    GlobalFree(*memory);
    *memory = nullptr;
  }
  return hr;
}

// Writes the image under a storage or message (its lock bytes) back as the value of the
// property, then saves the cached object.
HRESULT WriteImageBack(IUnknown* inner, MAPICacheStore* store, ULONGLONG key, ULONG openFlags, ULONG tag,
                       ULONG* size) {
  *size = 0;
  if (!store) return E_UNEXPECTED;
  MAPIObject* object = nullptr;
  HRESULT hr = store->OpenObjectByKey(key, openFlags, &object);
  if (FAILED(hr)) return hr;
  ILockBytes* lockBytes = nullptr;
  hr = inner->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&lockBytes));
  if (SUCCEEDED(hr)) hr = lockBytes->Flush();
  STATSTG stat{};
  if (SUCCEEDED(hr)) hr = lockBytes->Stat(&stat, STATFLAG_NONAME);
  // Checked before the size is narrowed to ULONG: an image of 0x100000010 bytes is refused here
  // rather than stored as 16 bytes.
  if (SUCCEEDED(hr) && stat.cbSize.QuadPart > kMaxCachedValueBytes) hr = MAPI_E_TOO_BIG;
  HGLOBAL memory = nullptr;
  // The block still belongs to the lock bytes, so it is locked for the write and unlocked again,
  // not freed. Its length is taken from Stat because a global block can be larger than the image
  // in it.
  if (SUCCEEDED(hr)) hr = GetHGlobalFromILockBytes(lockBytes, &memory);
  if (SUCCEEDED(hr)) {
    *size = static_cast<ULONG>(stat.cbSize.QuadPart);
    const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(memory));
    // A null pointer is accepted when there are no bytes to write; with a size above zero it means
    // that the lock failed.
    hr = bytes || !*size ? object->WritePropFromBuffer(tag, *size, bytes) : E_OUTOFMEMORY;
    if (bytes) GlobalUnlock(memory);
  }
  if (SUCCEEDED(hr)) hr = object->SaveChanges(0);
  SafeRelease(lockBytes);
  object->Release();
  return hr;
}

}  // namespace

// ---- stream view ----

MAPIPropValueStream::MAPIPropValueStream(ULONG tag, ULONGLONG objectKey) : tag_(tag), objectKey_(objectKey) {}

MAPIPropValueStream::~MAPIPropValueStream() { SafeRelease(inner_); }

HRESULT MAPIPropValueStream::LoadValue(IStream* propertyStream, ULONG) {
  if (!propertyStream) return E_INVALIDARG;
  // TRUE ties the memory block to the stream, which frees it at its last release; in
  // CopyValueToMemory the block has to outlive the stream instead.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &inner_);
  if (FAILED(hr)) return hr;
  hr = CopyPropValueStreamData(propertyStream, inner_);
  if (SUCCEEDED(hr)) hr = inner_->Commit(0);
  // Filling the stream moved its position, so it goes back for the first Read to start at byte 0.
  // These calls use inner_ directly and leave writes_ at zero, so loading a value does not by
  // itself lead to a write-back.
  if (SUCCEEDED(hr)) hr = SeekStream(inner_, 0, STREAM_SEEK_SET);
  return hr;
}

int MAPIPropValueStream::IsInterface(REFIID riid, void** object) {
  if (!IsEqualIID(riid, IID_IStream)) return MyIUnknownImpl<IStream>::IsInterface(riid, object);
  *object = static_cast<IStream*>(this);
  return 1;
}

HRESULT MAPIPropValueStream::QueryOtherInterface(REFIID riid, void** object) {
  if (!IsEqualIID(riid, IID_InnerStream) || !inner_) return E_NOINTERFACE;
  return inner_->QueryInterface(IID_IStream, object);
}

HRESULT MAPIPropValueStream::Read(void* buffer, ULONG count, ULONG* read) { return inner_->Read(buffer, count, read); }
HRESULT MAPIPropValueStream::Write(const void* buffer, ULONG count, ULONG* written) {
  // Counted before the outcome is known, since a failing write may still have stored part of its
  // data; at worst this costs one needless write-back.
  ++writes_;
  return inner_->Write(buffer, count, written);
}
HRESULT MAPIPropValueStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  return inner_->Seek(move, origin, newPosition);
}
HRESULT MAPIPropValueStream::SetSize(ULARGE_INTEGER newSize) {
  // Cutting or growing the value changes it as much as a write does.
  ++writes_;
  return inner_->SetSize(newSize);
}
HRESULT MAPIPropValueStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                    ULARGE_INTEGER* written) {
  return inner_->CopyTo(target, count, read, written);
}
HRESULT MAPIPropValueStream::Commit(DWORD commitFlags) { return CommitInner(commitFlags); }
// A memory stream has no transaction to roll back: earlier writes stay in it, so writes_ stays as
// well and a later Commit still carries them.
HRESULT MAPIPropValueStream::Revert() { return inner_->Revert(); }
HRESULT MAPIPropValueStream::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return inner_->LockRegion(offset, count, lockType);
}
HRESULT MAPIPropValueStream::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return inner_->UnlockRegion(offset, count, lockType);
}
HRESULT MAPIPropValueStream::Stat(STATSTG* stat, DWORD statFlag) { return inner_->Stat(stat, statFlag); }
HRESULT MAPIPropValueStream::Clone(IStream** copy) { return inner_->Clone(copy); }

HRESULT MAPIPropValueStream::CommitInner(DWORD commitFlags) {
  if (!writes_) return S_OK;
  const HRESULT hr = inner_->Commit(commitFlags);
  if (FAILED(hr)) {
    // This count is not reset. One failed commit stops the derived destructor from trying again,
    // while an explicit Commit still can, because writes_ is kept.
    ++failedCommits_;
    return hr;
  }
  writes_ = 0;
  return S_OK;
}

MAPIPropValueStream2::MAPIPropValueStream2(ULONG tag, ULONGLONG objectKey, MAPICacheStore* store,
                                           MAPIPropValueStreamNotify* notify, bool inMemoryObject)
    : MAPIPropValueStream(tag, objectKey), store_(store), notify_(notify), inMemoryObject_(inMemoryObject) {
  if (store_) store_->AddRef();
  if (notify_) notify_->AddRef();
}

MAPIPropValueStream2::~MAPIPropValueStream2() {
  // Last chance for a value changed without a Commit. It runs here and not in the base destructor
  // because the write-back needs store_ and notify_; inner_ is still there, as the base destructor
  // releases it afterwards.
  if (writes_ && !failedCommits_ && inner_) {
    ++refCount_;  // the owner may look at the view while it is told
    CommitInner(0);
    --refCount_;
  }
  if (notify_) notify_->Release();
  if (entryObject_) entryObject_->Release();
  if (store_) store_->Release();
}

void MAPIPropValueStream2::KeepEntryObject(MAPIObject* object) {
  // Taking the new reference before dropping the old one keeps the object alive when both are the
  // same.
  if (object) object->AddRef();
  if (entryObject_) entryObject_->Release();
  entryObject_ = object;
}

// Uses the kept object if there is one, else opens it through the store by its key. Either way a
// successful call gives the caller a reference to release.
HRESULT MAPIPropValueStream2::OpenTarget(MAPIObject** object) {
  if (entryObject_) {
    entryObject_->AddRef();
    *object = entryObject_;
    return S_OK;
  }
  const ULONG flags = kReopenForceSubStorage | (inMemoryObject_ ? kReopenInMemoryObject : 0);
  return store_ ? store_->OpenObjectByKey(objectKey_, flags, object) : E_UNEXPECTED;
}

HRESULT MAPIPropValueStream2::CommitInner(DWORD commitFlags) {
  if (!writes_) return S_OK;
  HRESULT hr = MAPIPropValueStream::CommitInner(commitFlags);
  if (FAILED(hr)) return hr;
  ULARGE_INTEGER position{}, end{};
  // The current position is remembered, the end position gives the length, and the value is then
  // read from its start. With the position at 10 in a 300-byte value, position is 10, end is 300,
  // all 300 bytes are written from offset 0, and the caller is put back at 10.
  hr = SeekStream(inner_, 0, STREAM_SEEK_CUR, &position);
  if (SUCCEEDED(hr)) hr = SeekStream(inner_, 0, STREAM_SEEK_END, &end);
  if (SUCCEEDED(hr)) hr = SeekStream(inner_, 0, STREAM_SEEK_SET);
  if (SUCCEEDED(hr) && end.QuadPart > kMaxCachedValueBytes) hr = MAPI_E_TOO_BIG;
  if (SUCCEEDED(hr)) {
    MAPIObject* object = nullptr;
    hr = OpenTarget(&object);
    if (SUCCEEDED(hr)) {
      hr = object->WritePropFromStream(tag_, static_cast<ULONG>(end.QuadPart), inner_);
      if (SUCCEEDED(hr)) hr = object->SaveChanges(0);
      // The image went into the entry: its directory keeps it.
      MAPIDirectory* directory = object->Entry() ? object->Entry()->GetDirectory() : nullptr;
      if (SUCCEEDED(hr) && directory) {
        // Reached only when the object itself was saved. An error here replaces the good result,
        // so the caller does not take an unsaved directory for success.
        const HRESULT saved = directory->Save(0);
        if (FAILED(saved)) hr = saved;
      }
      object->Release();
    }
    SeekStream(inner_, static_cast<LONGLONG>(position.QuadPart), STREAM_SEEK_SET);
  }
  if (notify_) {
    // The owner hears of a failed write-back too, through hr. An exception must not leave a COM
    // method, nor the destructor, where it would end the process, so it becomes E_FAIL. The
    // interface is released and set to null so that it is neither called nor released again.
    try {
      notify_->OnStreamCommitted(this, static_cast<ULONG>(end.QuadPart), commitFlags, hr);
    } catch (...) {
      notify_->Release();
      notify_ = nullptr;
      hr = E_FAIL;
    }
  }
  return hr;
}

// ---- storage view ----

MAPIPropValueStorage::MAPIPropValueStorage(ULONG tag, ULONGLONG objectKey, MAPICacheStore* store)
    : store_(store), tag_(tag), objectKey_(objectKey) {
  if (store_) store_->AddRef();
}

MAPIPropValueStorage::~MAPIPropValueStorage() {
  SafeRelease(inner_);
  if (store_) store_->Release();
}

int MAPIPropValueStorage::IsInterface(REFIID riid, void** object) {
  if (!IsEqualIID(riid, IID_IStorage)) return MyIUnknownImpl<IStorage>::IsInterface(riid, object);
  *object = static_cast<IStorage*>(this);
  return 1;
}

void MAPIPropValueStorage::SetInnerStorage(IStorage* storage) {
  if (storage) storage->AddRef();
  SafeRelease(inner_);
  inner_ = storage;
}

HRESULT MAPIPropValueStorage::LoadValue(IStream* propertyStream, ULONG openFlags) {
  // A new value starts as an empty compound file and does not count as a modification, so a
  // storage created and released untouched writes nothing back.
  if (openFlags & MAPI_CREATE) return CreateStorageOnMemory(nullptr, &inner_);
  if (!propertyStream) return E_INVALIDARG;
  HGLOBAL memory = nullptr;
  const HRESULT hr = CopyValueToMemory(propertyStream, &memory);
  if (FAILED(hr)) return hr;
  // The block belongs to the storage from here on.
  return OpenStorageOnMemory(nullptr, memory, (openFlags & MAPI_MODIFY) ? kWritableMemoryFileMode : 0, &inner_);
}

HRESULT MAPIPropValueStorage::CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                           IStream** stream) {
  // The new stream comes from inner_ and its writes do not pass through this view, so the change
  // is counted now, when the stream is handed out.
  ++modifications_;
  return inner_->CreateStream(name, mode, reserved1, reserved2, stream);
}
HRESULT MAPIPropValueStorage::OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                                         IStream** stream) {
  // The mask is 0x1003: a mode of 0x12 (read and write, exclusive) gives 2 and counts, while 0x10
  // (read, exclusive) gives 0 and does not. A caller that opens for writing but writes nothing
  // still causes a write-back at the next commit.
  if (mode & kWritingStreamModes) ++modifications_;
  return inner_->OpenStream(name, reserved1, mode, reserved2, stream);
}
HRESULT MAPIPropValueStorage::CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                            IStorage** storage) {
  ++modifications_;
  return inner_->CreateStorage(name, mode, reserved1, reserved2, storage);
}
HRESULT MAPIPropValueStorage::OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                                          DWORD reserved, IStorage** storage) {
  if (mode & kWritingStorageModes) ++modifications_;
  return inner_->OpenStorage(name, priority, mode, exclude, reserved, storage);
}
HRESULT MAPIPropValueStorage::CopyTo(DWORD excludeIidCount, const IID* excludeIids, SNB excludeNames,
                                     IStorage* target) {
  // Changes the target and not this storage, so it is not counted.
  return inner_->CopyTo(excludeIidCount, excludeIids, excludeNames, target);
}
HRESULT MAPIPropValueStorage::MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName,
                                            DWORD flags) {
  // Counted for a copy (STGMOVE_COPY) as well, though that leaves this storage as it was; the cost
  // is one extra write-back.
  ++modifications_;
  return inner_->MoveElementTo(name, target, newName, flags);
}
HRESULT MAPIPropValueStorage::Commit(DWORD commitFlags) { return CommitInner(commitFlags); }
HRESULT MAPIPropValueStorage::Revert() { return inner_->Revert(); }
HRESULT MAPIPropValueStorage::EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                           IEnumSTATSTG** enumerator) {
  return inner_->EnumElements(reserved1, reserved2, reserved3, enumerator);
}
HRESULT MAPIPropValueStorage::DestroyElement(const OLECHAR* name) {
  ++modifications_;
  return inner_->DestroyElement(name);
}
HRESULT MAPIPropValueStorage::RenameElement(const OLECHAR* oldName, const OLECHAR* newName) {
  ++modifications_;
  return inner_->RenameElement(oldName, newName);
}
HRESULT MAPIPropValueStorage::SetElementTimes(const OLECHAR* name, const FILETIME* created, const FILETIME* accessed,
                                              const FILETIME* modified) {
  ++modifications_;
  return inner_->SetElementTimes(name, created, accessed, modified);
}
HRESULT MAPIPropValueStorage::SetClass(REFCLSID clsid) {
  ++modifications_;
  return inner_->SetClass(clsid);
}
HRESULT MAPIPropValueStorage::SetStateBits(DWORD stateBits, DWORD mask) {
  ++modifications_;
  return inner_->SetStateBits(stateBits, mask);
}
HRESULT MAPIPropValueStorage::Stat(STATSTG* stat, DWORD statFlag) { return inner_->Stat(stat, statFlag); }

HRESULT MAPIPropValueStorage::CommitInner(DWORD commitFlags) {
  if (!modifications_) return S_OK;
  // The counter is cleared only after success, so the caller can repeat a failed commit, while
  // failedCommits_ keeps the derived destructor from repeating it unasked.
  const HRESULT hr = inner_->Commit(commitFlags);
  if (FAILED(hr)) {
    ++failedCommits_;
    return hr;
  }
  modifications_ = 0;
  return S_OK;
}

MAPIPropValueStorage2::MAPIPropValueStorage2(ULONG tag, ULONGLONG objectKey, MAPICacheStore* store,
                                             MAPIPropValueStorageNotify* notify, bool inMemoryObject)
    : MAPIPropValueStorage(tag, objectKey, store), notify_(notify), inMemoryObject_(inMemoryObject) {
  if (notify_) notify_->AddRef();
}

MAPIPropValueStorage2::~MAPIPropValueStorage2() {
  // The same last commit as in the stream view. inner_ and store_ belong to the base class, whose
  // destructor runs after this one, so both can still be used; notify_ is released here once the
  // callback is over.
  if (modifications_ && !failedCommits_ && inner_) {
    ++refCount_;
    CommitInner(0);
    --refCount_;
  }
  if (notify_) notify_->Release();
}

HRESULT MAPIPropValueStorage2::CommitInner(DWORD commitFlags) {
  if (!modifications_) return S_OK;
  // The order matters: a transacted storage puts its changes into the lock bytes at this commit,
  // and WriteImageBack copies those lock bytes. Copying first would store the image from before
  // the changes.
  HRESULT hr = MAPIPropValueStorage::CommitInner(commitFlags);
  if (FAILED(hr)) return hr;
  ULONG size = 0;
  // The stream view also saves the entry's directory itself; here the write-back ends with the
  // cached object's SaveChanges. size stays 0 if a failure comes before the image's length is
  // known.
  hr = WriteImageBack(inner_, store_, objectKey_, inMemoryObject_ ? kReopenInMemoryObject : 0, tag_, &size);
  if (notify_) {
    try {
      notify_->OnStorageCommitted(this, size, commitFlags, hr);
    } catch (...) {
      notify_->Release();
      notify_ = nullptr;
      hr = E_FAIL;
    }
  }
  return hr;
}

// ---- message view ----

MAPIPropValueMessage::MAPIPropValueMessage(ULONG tag, ULONGLONG objectKey, MAPICacheStore* store)
    : store_(store), tag_(tag), objectKey_(objectKey) {
  if (store_) store_->AddRef();
}

MAPIPropValueMessage::~MAPIPropValueMessage() {
  SafeRelease(inner_);
  if (store_) store_->Release();
}

void MAPIPropValueMessage::SetInnerMessage(IMessage* message) {
  if (message) message->AddRef();
  SafeRelease(inner_);
  inner_ = message;
}

HRESULT MAPIPropValueMessage::LoadValue(IStream* propertyStream, ULONG openFlags) {
  MAPIMsgSession* session = store_ ? store_->GetMsgSession() : nullptr;
  // Messages on memory are made by the store's message session, so without one this view cannot
  // load, even for MAPI_CREATE; the storage view passes no session at all.
  if (!session) return E_UNEXPECTED;
  if (openFlags & MAPI_CREATE) return session->CreateMessageOnMemory(&inner_);
  if (!propertyStream) return E_INVALIDARG;
  HGLOBAL memory = nullptr;
  const HRESULT hr = CopyValueToMemory(propertyStream, &memory);
  if (FAILED(hr)) return hr;
  return session->OpenMessageOnMemory(memory, &inner_, (openFlags & MAPI_MODIFY) ? kWritableMemoryFileMode : 0);
}

HRESULT MAPIPropValueMessage::GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) {
  return inner_->GetLastError(result, flags, error);
}
// A save with nothing counted returns S_OK without reaching the inner message, and the flags are
// then unused.
HRESULT MAPIPropValueMessage::SaveChanges(ULONG flags) { return CommitInner(flags); }
HRESULT MAPIPropValueMessage::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
  return inner_->GetProps(tags, flags, count, values);
}
HRESULT MAPIPropValueMessage::GetPropList(ULONG flags, LPSPropTagArray* tags) {
  return inner_->GetPropList(flags, tags);
}
HRESULT MAPIPropValueMessage::OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags,
                                           LPUNKNOWN* result) {
  // The object handed out can change the message without passing through this view, so the request
  // for write access is what counts.
  if (flags & MAPI_MODIFY) ++modifications_;
  return inner_->OpenProperty(tag, iid, interfaceOptions, flags, result);
}
HRESULT MAPIPropValueMessage::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  ++modifications_;
  return inner_->SetProps(count, values, problems);
}
HRESULT MAPIPropValueMessage::DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  ++modifications_;
  return inner_->DeleteProps(tags, problems);
}
HRESULT MAPIPropValueMessage::CopyTo(ULONG excludedIidCount, LPCIID excludedIids, LPSPropTagArray excludedTags,
                                     ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid, LPVOID destination,
                                     ULONG flags, LPSPropProblemArray* problems) {
  // A move takes the copied properties out of this message.
  if (flags & MAPI_MOVE) ++modifications_;
  return inner_->CopyTo(excludedIidCount, excludedIids, excludedTags, uiParam, progress, iid, destination, flags,
                        problems);
}
HRESULT MAPIPropValueMessage::CopyProps(LPSPropTagArray tags, ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid,
                                        LPVOID destination, ULONG flags, LPSPropProblemArray* problems) {
  if (flags & MAPI_MOVE) ++modifications_;
  return inner_->CopyProps(tags, uiParam, progress, iid, destination, flags, problems);
}
HRESULT MAPIPropValueMessage::GetNamesFromIDs(LPSPropTagArray* tags, LPGUID propertySet, ULONG flags, ULONG* count,
                                              LPMAPINAMEID** names) {
  return inner_->GetNamesFromIDs(tags, propertySet, flags, count, names);
}
HRESULT MAPIPropValueMessage::GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) {
  // With MAPI_CREATE, names that have no ID yet can be given one, which adds to the message's name
  // mapping; a plain lookup changes nothing.
  if (flags & MAPI_CREATE) ++modifications_;
  return inner_->GetIDsFromNames(count, names, flags, tags);
}
HRESULT MAPIPropValueMessage::GetAttachmentTable(ULONG flags, LPMAPITABLE* table) {
  return inner_->GetAttachmentTable(flags, table);
}
HRESULT MAPIPropValueMessage::OpenAttach(ULONG number, LPCIID iid, ULONG flags, LPATTACH* attach) {
  // Changes saved through an attachment opened for writing land in this message.
  if (flags & MAPI_MODIFY) ++modifications_;
  return inner_->OpenAttach(number, iid, flags, attach);
}
HRESULT MAPIPropValueMessage::CreateAttach(LPCIID iid, ULONG flags, ULONG* number, LPATTACH* attach) {
  ++modifications_;
  return inner_->CreateAttach(iid, flags, number, attach);
}
HRESULT MAPIPropValueMessage::DeleteAttach(ULONG number, ULONG_PTR uiParam, LPMAPIPROGRESS progress, ULONG flags) {
  ++modifications_;
  return inner_->DeleteAttach(number, uiParam, progress, flags);
}
HRESULT MAPIPropValueMessage::GetRecipientTable(ULONG flags, LPMAPITABLE* table) {
  return inner_->GetRecipientTable(flags, table);
}
HRESULT MAPIPropValueMessage::ModifyRecipients(ULONG flags, LPADRLIST changes) {
  ++modifications_;
  return inner_->ModifyRecipients(flags, changes);
}
HRESULT MAPIPropValueMessage::SubmitMessage(ULONG flags) { return inner_->SubmitMessage(flags); }
HRESULT MAPIPropValueMessage::SetReadFlag(ULONG flags) {
  // The read state is part of the message, so a change to it has to be written back like any
  // other.
  ++modifications_;
  return inner_->SetReadFlag(flags);
}

HRESULT MAPIPropValueMessage::CommitInner(ULONG flags) {
  if (!modifications_) return S_OK;
  // The caller's flags go to the inner message as they are, because flags such as
  // KEEP_OPEN_READWRITE decide whether it can still be used after the save.
  const HRESULT hr = inner_->SaveChanges(flags);
  if (FAILED(hr)) {
    ++failedCommits_;
    return hr;
  }
  modifications_ = 0;
  return S_OK;
}

MAPIPropValueMessage2::MAPIPropValueMessage2(ULONG tag, ULONGLONG objectKey, MAPICacheStore* store,
                                             MAPIPropValueMessageNotify* notify, bool inMemoryObject)
    : MAPIPropValueMessage(tag, objectKey, store), notify_(notify), inMemoryObject_(inMemoryObject) {
  if (notify_) notify_->AddRef();
}

MAPIPropValueMessage2::~MAPIPropValueMessage2() {
  // Covers a message changed but not saved by the caller. Flags of 0 are enough, as the view is
  // going away and needs no further access to the message.
  if (modifications_ && !failedCommits_ && inner_) {
    ++refCount_;
    CommitInner(0);
    --refCount_;
  }
  if (notify_) notify_->Release();
}

HRESULT MAPIPropValueMessage2::CommitInner(ULONG flags) {
  if (!modifications_) return S_OK;
  HRESULT hr = MAPIPropValueMessage::CommitInner(flags);
  if (FAILED(hr)) return hr;
  ULONG size = 0;
  hr = WriteImageBack(inner_, store_, objectKey_, inMemoryObject_ ? kReopenInMemoryObject : 0, tag_, &size);
  if (notify_) {
    // size and hr describe the write-back into the cached object. A failed save of the inner
    // message has already returned above, without a call to the owner.
    try {
      notify_->OnMessageSaved(this, size, flags, hr);
    } catch (...) {
      notify_->Release();
      notify_ = nullptr;
      hr = E_FAIL;
    }
  }
  return hr;
}

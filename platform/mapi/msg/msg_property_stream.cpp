// Property streams of messages and attachments on storage.
#include "mapi/msg/msg_property_stream.h"

#include <cstring>
#include <new>

#include "mapi/msg/msg_prop_object.h"
#include "ole/ref_counted.h"
#include "platform/ole/memory_streams.h"
#include "platform/win32/kernel/global_memory.h"

namespace vn::msg {

namespace {

// Serves one property value as an in-memory IStream and stores it back as a whole.
// CreatePropertyStream copies the value into a movable memory block, lets an OLE memory stream own
// it and wraps that in PropertyStream. Reads, writes and seeks go straight to the memory stream,
// and dirty_ records that the bytes still have to reach the object. Commit, called by the client
// or by the destructor, copies the whole block out and passes it to StoreStreamValue.
constexpr SIZE_T kMaxStreamValue = 0x7FFFFFF0;  // what one value may hold

class PropertyStream final : public vnp::RefCounted<IStream> {
 public:
  // Takes over the caller's reference to memory without an AddRef, but adds its own to owner.
  // target is a plain pointer that stays valid only because owner is held. Starting dirty for
  // mode.created is what stores an empty value when the client writes nothing.
  PropertyStream(MsgPropObject* target, IUnknown* owner, ULONG tag, IStream* memory, PropertyStreamMode mode)
      : target_(target), owner_(owner), tag_(tag), memory_(memory), writable_(mode.writable), dirty_(mode.created) {
    owner_->AddRef();
  }
  // Bytes written but not committed are kept all the same.
  ~PropertyStream() override {
    // Has to run before the two releases, since Commit reads memory_ and calls target_. The result
    // is lost here, so a client that must know whether the value was stored calls Commit itself.
    if (dirty_) Commit(STGC_DEFAULT);
    memory_->Release();
    owner_->Release();
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override { return memory_->Read(buffer, count, read); }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    dirty_ = true;
    return memory_->Write(buffer, count, written);
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return memory_->Seek(move, origin, position);
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    dirty_ = true;
    return memory_->SetSize(size);
  }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return memory_->CopyTo(target, count, read, written);
  }
  HRESULT Commit(DWORD) override {
    // A read-only stream has nothing to store, so this counts as success. A writable one stores
    // its bytes even when dirty_ is false.
    if (!writable_) return S_OK;
    Bytes content;
    HRESULT hr = ReadAll(&content);
    if (SUCCEEDED(hr)) hr = target_->StoreStreamValue(tag_, std::move(content));
    // Stays set after a failure, so the destructor tries once more.
    if (SUCCEEDED(hr)) dirty_ = false;
    return hr;
  }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return memory_->Stat(stat, flags); }
  HRESULT Clone(IStream** copy) override {
    if (copy == nullptr) return STG_E_INVALIDPOINTER;
    *copy = nullptr;
    return STG_E_INVALIDFUNCTION;
  }

 protected:
  bool Answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_IStream) || IsEqualIID(riid, IID_ISequentialStream);
  }

 private:
  // The value is copied once out of the stream's memory.
  HRESULT ReadAll(Bytes* content) {
    // Going to the block behind the stream leaves the client's seek position alone, which reading
    // through memory_ would move.
    HGLOBAL block = nullptr;
    HRESULT hr = GetHGlobalFromStream(memory_, &block);
    if (FAILED(hr)) return hr;
    const SIZE_T size = GlobalSize(block);  // the stream's size
    if (size > kMaxStreamValue) return MAPI_E_TOO_BIG;
    // An empty block has no memory to lock and GlobalLock would return null, which must not be
    // taken for a lack of memory.
    if (size == 0) {
      content->clear();
      return S_OK;
    }
    const auto* data = static_cast<const BYTE*>(GlobalLock(block));
    if (data == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
    content->assign(data, data + size);
    GlobalUnlock(block);
    return S_OK;
  }

  MsgPropObject* target_;
  IUnknown* owner_;
  const ULONG tag_;
  IStream* memory_;
  const bool writable_;
  bool dirty_;
};

}  // namespace

HRESULT CreatePropertyStream(MsgPropObject* target, IUnknown* owner, ULONG tag, const Bytes& content,
                             PropertyStreamMode mode, IStream** stream) {
  *stream = nullptr;
  if (content.size() > kMaxStreamValue) return MAPI_E_TOO_BIG;
  // The value is copied once, into memory of its size that the stream then owns.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, content.size());
  if (block == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  if (!content.empty()) {
    void* data = GlobalLock(block);
    if (data == nullptr) {
      // No stream owns the block yet, so each failure up to CreateStreamOnHGlobal has to free it
      // here.
      GlobalFree(block);
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(data, content.data(), content.size());
    GlobalUnlock(block);
  }
  IStream* memory = nullptr;
  // TRUE hands the block to the stream, which frees it on its last Release. From here on, cleanup
  // releases memory and must not call GlobalFree as well.
  HRESULT hr = CreateStreamOnHGlobal(block, TRUE, &memory);
  if (FAILED(hr)) {
    GlobalFree(block);
    return hr;
  }
  LARGE_INTEGER zero{};
  hr = memory->Seek(zero, mode.append ? STREAM_SEEK_END : STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) {
    memory->Release();
    return hr;
  }
  auto* result = new (std::nothrow) PropertyStream(target, owner, tag, memory, mode);
  if (result == nullptr) {
    memory->Release();
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  *stream = result;
  return S_OK;
}

}  // namespace vn::msg

// Property streams of messages and attachments on storage.
#include "mapi/msg/msg_property_stream.h"

#include <new>

#include "mapi/msg/msg_prop_object.h"
#include "ole/ref_counted.h"
#include "platform/ole/memory_streams.h"

namespace vn::msg {

namespace {

class PropertyStream final : public vnp::RefCounted<IStream> {
 public:
  PropertyStream(MsgPropObject* target, IUnknown* owner, ULONG tag, IStream* memory, PropertyStreamMode mode)
      : target_(target), owner_(owner), tag_(tag), memory_(memory), writable_(mode.writable), dirty_(mode.created) {
    owner_->AddRef();
  }
  // Bytes written but not committed are kept all the same.
  ~PropertyStream() override {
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
    if (!writable_) return S_OK;
    Bytes content;
    HRESULT hr = ReadAll(&content);
    if (SUCCEEDED(hr)) hr = target_->StoreStreamValue(tag_, std::move(content));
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
  HRESULT ReadAll(Bytes* content) {
    STATSTG stat{};
    HRESULT hr = memory_->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    if (stat.cbSize.QuadPart > 0x7FFFFFF0) return MAPI_E_TOO_BIG;
    ULARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    hr = memory_->Seek(zero, STREAM_SEEK_CUR, &position);
    if (SUCCEEDED(hr)) hr = memory_->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    content->resize(static_cast<size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    if (!content->empty()) hr = memory_->Read(content->data(), static_cast<ULONG>(content->size()), &read);
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    memory_->Seek(back, STREAM_SEEK_SET, nullptr);
    return hr;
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
  IStream* memory = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &memory);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  if (!content.empty()) hr = memory->Write(content.data(), static_cast<ULONG>(content.size()), &written);
  LARGE_INTEGER zero{};
  if (SUCCEEDED(hr)) hr = memory->Seek(zero, mode.append ? STREAM_SEEK_END : STREAM_SEEK_SET, nullptr);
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

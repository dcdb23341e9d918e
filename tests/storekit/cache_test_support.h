// Fixtures of the object-cache tests: a store as the cache sees it, compound files on memory,
// directory streams built and read byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/properties/name_id_maps.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_stream_record.h"
#include "storekit/cache/standalone_messages.h"
#include "storekit/cache/storage_on_memory.h"
#include "platform/ole/memory_streams.h"
#include "storekit/cache/store_cache_root.h"
#include "state/lib_control_data.h"
#include "storekit/cache/shared_cache_roots.h"

namespace vntest {

// A COM pointer a test holds until the end of its scope.
template <class T>
struct Held {
  T* p = nullptr;
  ~Held() { Reset(); }
  void Reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T** out() {
    Reset();
    return &p;
  }
  T* operator->() const { return p; }
};

// Property tags several cache tests store.
inline constexpr ULONG kSubjectA = 0x0037001E;  // PR_SUBJECT as PT_STRING8
inline constexpr ULONG kSubjectW = 0x0037001F;  // PR_SUBJECT as PT_UNICODE
inline constexpr ULONG kBodyW = 0x1000001F;
inline constexpr ULONG kAttachDataBin = 0x37010102;
inline constexpr ULONG kAttachDataObj = 0x3701000D;
inline constexpr ULONG kAttachFilenameW = 0x3704001F;
inline constexpr ULONG kNumberTag = PROP_TAG(PT_LONG, 0x6810);
// A transacted compound file opened for writing.
inline constexpr DWORD kTransactedFile = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// A store of the given server id and key text; its cache root storage is set by the test.
class TestCacheStore : public MAPICacheStore {
 public:
  TestCacheStore(ULONG serverId, std::u16string key) : serverId_(serverId), key_(std::move(key)) {
    entryId_[20] = 1;
    std::memcpy(entryId_ + 24, &serverId_, sizeof serverId_);
  }
  ~TestCacheStore() {
    for (auto& [key, object] : objects_) object->Release();
    session_.Close();
    if (root_) root_->Release();
    if (shared_) shared_->Release();
  }

  ULONG GetServerId() override { return serverId_; }
  const WCHAR* GetStoreKeyText() override { return key_.c_str(); }
  HRESULT GetRootStorage(IStorage** storage) override {
    if (!root_) return E_NOINTERFACE;
    root_->AddRef();
    *storage = root_;
    return S_OK;
  }
  HRESULT ShareRootStorage(IStorage* storage) override {
    if (!storage) return E_POINTER;
    storage->AddRef();
    if (shared_) shared_->Release();
    shared_ = storage;
    ++users_;
    return S_OK;
  }
  LPMALLOC GetMalloc() override { return nullptr; }
  bool GetAllocators(LPALLOCATEBUFFER*, LPALLOCATEMORE*, LPFREEBUFFER*) override { return false; }
  LPMAPISUP GetSupport() override { return nullptr; }
  MAPINameMapCache* GetNameMapCache() override { return &nameMaps_; }
  StoreCacheRoot* GetCacheRoot() override { return &cacheRoot_; }
  void NotifyStatus(UINT stringId, int number) override {
    lastNotice_ = stringId;
    lastNoticeNumber_ = number;
    ++notices_;
  }

  // Counted only: the test owns the store.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }
  MAPIMsgSession* GetMsgSession() override {
    if (!session_.session && FAILED(session_.Open(this))) return nullptr;
    return &session_;
  }
  // The objects the test registered, as a cache root finds its open objects again.
  HRESULT OpenObjectByKey(ULONGLONG key, ULONG openFlags, MAPIObject** object) override {
    reopenFlags_.push_back(openFlags);
    *object = nullptr;
    if (failReopen_ != S_OK) return failReopen_;
    const auto found = objects_.find(key);
    if (found == objects_.end()) return STG_E_FILENOTFOUND;
    found->second->AddRef();
    *object = found->second;
    return S_OK;
  }
  int CompareStoreEntryId(const BYTE* entryId) override {
    return std::memcmp(entryId, entryId_, sizeof entryId_) == 0 ? 0 : 1;
  }
  ULONG SuspendStoreLock() override {
    const ULONG depth = lockDepth_;
    lockDepth_ = 0;
    return depth;
  }
  void ResumeStoreLock(ULONG depth) override { lockDepth_ = depth; }

  void SetRoot(IStorage* root) {
    root->AddRef();
    if (root_) root_->Release();
    root_ = root;
  }
  IStorage* shared() const { return shared_; }
  int users() const { return users_; }
  int notices() const { return notices_; }
  UINT lastNotice() const { return lastNotice_; }
  int lastNoticeNumber() const { return lastNoticeNumber_; }

  // Makes the object findable by its key (the store keeps a reference).
  void Register(MAPIObject* object) {
    object->AddRef();
    auto [at, added] = objects_.emplace(object->ObjectKey(), object);
    if (!added) {
      at->second->Release();
      at->second = object;
    }
  }
  // The store's own 152-byte entry identifier: kind 1 at offset 20, the server id after it.
  const BYTE* EntryId() const { return entryId_; }
  void EnterLock() { ++lockDepth_; }
  void LeaveLock() { --lockDepth_; }
  ULONG lockDepth() const { return lockDepth_; }
  ULONG refs() const { return refs_; }
  const std::vector<ULONG>& reopenFlags() const { return reopenFlags_; }
  void FailReopen(HRESULT result) { failReopen_ = result; }

 private:
  ULONG serverId_;
  std::u16string key_;
  IStorage* root_ = nullptr;
  IStorage* shared_ = nullptr;
  int users_ = 0;
  int notices_ = 0;
  UINT lastNotice_ = 0;
  int lastNoticeNumber_ = 0;
  MAPINameMapCache nameMaps_;
  MAPIMsgSession session_;
  std::map<ULONGLONG, MAPIObject*> objects_;
  std::vector<ULONG> reopenFlags_;
  HRESULT failReopen_ = S_OK;
  ULONG refs_ = 0;
  ULONG lockDepth_ = 0;
  BYTE entryId_[152] = {};
  StoreCacheRoot cacheRoot_;
};

// The 152-byte entry identifier of an object path.
inline std::array<BYTE, kEntryIdBytes> EntryIdOf(const char* path) {
  std::array<BYTE, kEntryIdBytes> id{};
  std::strncpy(reinterpret_cast<char*>(id.data() + kEntryIdPathOffset), path, kObjectPathMaxChars);
  return id;
}

// A store whose root storage is its cache root's, as the message store's is.
class CacheRootStore : public TestCacheStore {
 public:
  using TestCacheStore::TestCacheStore;
  ~CacheRootStore() { Logoff(); }
  // The message store's clean-up: temporary copies go, and the shared root is given up.
  void Logoff() {
    if (loggedOff_) return;
    loggedOff_ = true;
    GetCacheRoot()->PurgeTempCopies();
    if (GetCacheRoot()->GetState(kCacheStateOpen)) ReleaseSharedObjectStoreRoot(this);
  }

 private:
  bool loggedOff_ = false;
  HRESULT GetRootStorage(IStorage** storage) override { return GetCacheRoot()->GetRootStorage(storage); }
  HRESULT OpenObjectByKey(ULONGLONG key, ULONG openFlags, MAPIObject** object) override {
    return GetCacheRoot()->OpenObjectByKey(key, openFlags, object);
  }
  HRESULT ShareRootStorage(IStorage* storage) override {
    const HRESULT shared = GetCacheRoot()->ShareStorage(storage);
    if (SUCCEEDED(shared)) GetCacheRoot()->AddRef();
    return shared;
  }
};

// The numbers of a directory's entries in slot order.
inline std::vector<ULONG> Numbers(MAPIDirectory* directory) {
  std::vector<ULONG> numbers;
  for (int i = 0; i < directory->Entries().GetCount(); ++i) numbers.push_back(directory->Entries().GetAt(i)->GetNumber());
  return numbers;
}

inline void AppendU32(std::string& bytes, ULONG value) {
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One 28-byte entry record.
inline std::string Record(ULONG number, ULONG type, ULONG timeLow, ULONG timeHigh, ULONG itemLength, ULONG mark,
                          ULONG imageLength) {
  std::string bytes;
  for (ULONG value : {number, type, timeLow, timeHigh, itemLength, mark, imageLength}) AppendU32(bytes, value);
  return bytes;
}

inline std::string Count(ULONG count) {
  std::string bytes;
  AppendU32(bytes, count);
  return bytes;
}

// A stream of the storage holding exactly the bytes, positioned at its start.
inline IStream* StreamWith(IStorage* storage, const char16_t* name, const std::string& bytes) {
  IStream* stream = nullptr;
  EXPECT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &stream), S_OK);
  if (!stream) return nullptr;
  ULONG written = 0;
  EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// The whole content of a stream; its position is kept.
inline std::string StreamBytes(IStream* stream) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  stream->Seek(zero, STREAM_SEEK_CUR, &position);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string bytes;
  char chunk[512];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read) bytes.append(chunk, read);
  LARGE_INTEGER back{};
  back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
  stream->Seek(back, STREAM_SEEK_SET, nullptr);
  return bytes;
}

// The content of a named stream of a storage; "<missing>" when it cannot be opened.
inline std::string ElementBytes(IStorage* storage, const char16_t* name) {
  IStream* stream = nullptr;
  if (FAILED(storage->OpenStream(name, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &stream))) return "<missing>";
  std::string bytes = StreamBytes(stream);
  stream->Release();
  return bytes;
}

// The canonical bytes of a value: its property stream record (pointers are not part of it).
inline std::string RecordOf(const SPropValue& value) {
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  EXPECT_EQ(WritePropValueStream(stream, &value), S_OK);
  std::string bytes = StreamBytes(stream);
  stream->Release();
  return bytes;
}

// A new compound file on memory.
inline IStorage* MemoryStorage() {
  IStorage* storage = nullptr;
  EXPECT_EQ(CreateStorageOnMemory(nullptr, &storage), S_OK);
  return storage;
}

// The server-backed owner of a cached object: its entry identifier, kind and held object.
class TestOwner : public MAPICacheOwner {
 public:
  TestOwner(MAPICacheStore* store, const char* path, bool memoryOnly, ULONG type, ULONG kind)
      : store_(store), path_(path), id_(EntryIdOf(path ? path : "")), memoryOnly_(memoryOnly),
        type_(type), kind_(kind) {}
  ~TestOwner() { ReleaseHeldCacheObject(0); }

  MAPICacheStore* GetCacheStore() override { return store_; }
  const BYTE* GetEntryId() override { return path_ ? id_.data() : nullptr; }
  int IsMemoryOnly() override { return memoryOnly_; }
  ULONG GetObjectType() override { return type_; }
  ULONG GetObjectKind() override { return kind_; }
  HRESULT GetHeldCacheObject(MAPIObject** object) override {
    LibControlLock lock;
    if (!held_) return E_NOINTERFACE;
    held_->AddRef();
    *object = held_;
    return S_OK;
  }
  void ReleaseHeldCacheObject(int clearProcessor) override {
    LibControlLock lock;
    if (!held_) return;
    if (clearProcessor) held_->SetProcessor(nullptr);
    held_->Release();
    held_ = nullptr;
  }
  void Hold(MAPIObject* object) {
    object->AddRef();
    ReleaseHeldCacheObject(0);
    held_ = object;
  }

 private:
  MAPICacheStore* store_;
  const char* path_;
  std::array<BYTE, kEntryIdBytes> id_;
  bool memoryOnly_;
  ULONG type_;
  ULONG kind_;
  MAPIObject* held_ = nullptr;
};

}  // namespace vntest

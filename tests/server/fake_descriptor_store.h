// A small stand-in for the message store as the descriptors and the object numbering see it:
// a UID, a counter that can be made unreadable, a highest cached number, special folders
// and a custom-code map, with MAPI's own buffer routines.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "storekit/properties/last_error.h"
#include "platform/mapi.h"
#include "server/descriptor_store.h"
#include "server/object_descriptor.h"

namespace vntest {

// The object path inside an entry identifier, and inside a descriptor's.
inline std::string PathOf(const BYTE* entryId) {
  // Reads up to the first zero byte, not to the end of the 128-byte field, so the identifier must
  // hold a terminated path.
  return std::string(reinterpret_cast<const char*>(entryId + kEntryIdPathOffset));
}
inline std::string PathOf(const VNObjectDescriptor& descriptor) {
  return reinterpret_cast<const char*>(descriptor.EntryId() + kEntryIdPathOffset);
}

// The public fields are the controls: a test sets them, and the overridden methods answer from
// them at the next call. storeDescriptor and storeOwner are borrowed pointers and stay null until
// a test assigns them.
class FakeDescriptorStore : public VNDescriptorStore {
 public:
  FakeDescriptorStore() {
    for (size_t i = 0; i < sizeof(uid); ++i) uid[i] = static_cast<BYTE>(0xA0 + i);
  }

  const BYTE* GetStoreUid() override { return uid; }
  // Every call counts in reads, a failing one too. A set readFailure wins over a missing counter,
  // and in both cases value is left untouched.
  HRESULT ReadObjectCounter(ULONG* value) override {
    ++reads;
    if (FAILED(readFailure)) return readFailure;
    if (!hasCounter) return MAPI_E_NOT_FOUND;
    *value = counter;
    return S_OK;
  }
  // A failed write leaves counter and hasCounter as they were; a successful one also makes a
  // missing counter readable again.
  HRESULT WriteObjectCounter(ULONG value) override {
    ++writes;
    if (FAILED(writeFailure)) return writeFailure;
    counter = value;
    hasCounter = true;
    return S_OK;
  }
  ULONG GetHighestCachedObjectNumber() override { return highestCached; }
  bool GetAllocators(LPALLOCATEBUFFER* allocate, LPALLOCATEMORE* more, LPFREEBUFFER* free) override {
    *allocate = MAPIAllocateBuffer;
    *more = MAPIAllocateMore;
    *free = MAPIFreeBuffer;
    return true;
  }
  LPMAPISUP GetSupport() override { return nullptr; }
  ULONG GetServerId() override { return serverId; }
  ULONG GetStoreFlags() override { return flags; }
  ULONG GetValidFolderMask() override { return validFolderMask; }
  // A list that isn't loaded and a tag that isn't in it give the same error. On success the
  // pointer leads into the map's own vector, so it is good only until that entry is replaced or
  // removed.
  HRESULT FindSpecialFolderByTag(ULONG tag, const BYTE** entryId) override {
    if (!specialLoaded) return E_INVALIDARG;
    auto it = special.find(tag);
    if (it == special.end()) return E_INVALIDARG;
    *entryId = it->second.data();
    return S_OK;
  }
  // Doesn't look at specialLoaded, so filling special is enough for this lookup. The stored length
  // decides how much is compared: the caller's buffer must be at least that long, and the lowest
  // matching tag wins.
  HRESULT FindSpecialFolderByEntryId(const BYTE* entryId, ULONG* tag) override {
    for (const auto& [key, bytes] : special) {
      if (std::memcmp(bytes.data(), entryId, bytes.size()) == 0) return *tag = key, S_OK;
    }
    return E_INVALIDARG;
  }
  bool IsSpecialFolderListLoaded() override { return specialLoaded; }
  int ResolveCustomTypeCode(int typeCode) override {
    auto it = customBases.find(typeCode);
    return it == customBases.end() ? typeCode : it->second;
  }

  VNObjectDescriptor* GetStoreDescriptor() override { return storeDescriptor; }
  VNDescriptorOwner* GetStoreOwner() override { return storeOwner; }
  ULONG GetModifyOptions() override { return modifyOptions; }

  BYTE uid[16];
  VNObjectDescriptor* storeDescriptor = nullptr;
  VNDescriptorOwner* storeOwner = nullptr;
  ULONG modifyOptions = 0;
  ULONG counter = 0;
  bool hasCounter = true;
  HRESULT readFailure = S_OK;
  HRESULT writeFailure = S_OK;
  int reads = 0;
  int writes = 0;
  ULONG highestCached = 0;
  ULONG serverId = 1;
  ULONG flags = 0;
  ULONG validFolderMask = 0xFF;
  bool specialLoaded = false;
  std::map<ULONG, std::vector<BYTE>> special;
  std::map<int, int> customBases;
};

// An owning object: its descriptor, parent, store, last error and flag word.
class FakeOwner : public VNDescriptorOwner {
 public:
  // Keeps plain pointers and owns none of them, so descriptor, store and parent must stay alive
  // while the owner is used. A null parent marks the top of the chain.
  FakeOwner(VNObjectDescriptor* own, FakeDescriptorStore* store, FakeOwner* parent = nullptr)
      : descriptor(own), store_(store), parent_(parent) {}
  VNObjectDescriptor* GetDescriptor() override { return descriptor; }
  VNDescriptorOwner* GetParentOwner() override { return parent_; }
  VNDescriptorStore* GetDescriptorStore() override { return store_; }
  MAPILastError* GetLastErrorRecord() override { return &lastError; }
  ULONG GetOwnerFlags() override { return flags; }
  void AddOwnerFlags(ULONG add) override { flags |= add; }
  void OnValueWrittenInstead(const SPropValue& value) override { writtenInstead.push_back(value.ulPropTag); }

  VNObjectDescriptor* descriptor;
  MAPILastError lastError;
  ULONG flags = 0;
  std::vector<ULONG> writtenInstead;

 private:
  FakeDescriptorStore* store_;
  FakeOwner* parent_;
};

// A cached object that keeps whatever is written, one value per tag.
class PropertyBag : public IMAPIProp {
 public:
  // ScDupPropset puts a value and its data into one allocation, so one MAPIFreeBuffer per tag
  // frees it all.
  ~PropertyBag() {
    for (auto& [tag, value] : values_) MAPIFreeBuffer(value);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The count is constant and Release never deletes, so the bag can live on a test's stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return S_OK; }
  // Answers in the order of the tags asked for. Tags match with their type, so a name stored as
  // PT_UNICODE is missing when asked for as PT_STRING8. Each missing one becomes a PT_ERROR value
  // with the same id, and the call then returns a warning, which still counts as success.
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* out) override {
    std::vector<SPropValue> answer;
    bool missing = false;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      auto it = values_.find(tags->aulPropTag[i]);
      if (it != values_.end()) {
        answer.push_back(*it->second);
      } else {
        SPropValue error = {};
        error.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tags->aulPropTag[i]));
        error.Value.err = MAPI_E_NOT_FOUND;
        answer.push_back(error);
        missing = true;
      }
    }
    *count = static_cast<ULONG>(answer.size());
    // The values in answer are shallow copies whose strings belong to the bag; the duplicate gives
    // the caller a block of its own to free with MAPIFreeBuffer.
    if (FAILED(ScDupPropset(static_cast<int>(answer.size()), answer.data(), MAPIAllocateBuffer, out))) return E_OUTOFMEMORY;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray*) override {
    ++writes;
    if (FAILED(writeFailure)) return writeFailure;
    for (ULONG i = 0; i < count; ++i) {
      SPropValue* copy = nullptr;
      // The copy is made before the old value is freed, so running out of memory keeps the old
      // one. Values earlier in the same call stay written.
      if (FAILED(ScDupPropset(1, &values[i], MAPIAllocateBuffer, &copy))) return E_OUTOFMEMORY;
      auto [it, added] = values_.emplace(values[i].ulPropTag, copy);
      if (!added) {
        MAPIFreeBuffer(it->second);
        it->second = copy;
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return MAPI_E_NO_SUPPORT;
  }

  // The result is borrowed: it is good until the same tag is written again or the bag is
  // destroyed.
  const SPropValue* Find(ULONG tag) const {
    auto it = values_.find(tag);
    return it == values_.end() ? nullptr : it->second;
  }

  int writes = 0;
  HRESULT writeFailure = S_OK;

 private:
  std::map<ULONG, SPropValue*> values_;
};

}  // namespace vntest

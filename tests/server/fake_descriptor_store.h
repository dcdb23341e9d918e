// A small stand-in for the message store as the descriptors and the object numbering see it:
// a UID, a counter that can be made unreadable, a highest cached number, special folders
// and a custom-code map, with MAPI's own buffer routines.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "platform/mapi.h"
#include "server/descriptor_store.h"

namespace vntest {

class FakeDescriptorStore : public VNDescriptorStore {
 public:
  FakeDescriptorStore() {
    for (size_t i = 0; i < sizeof(uid); ++i) uid[i] = static_cast<BYTE>(0xA0 + i);
  }

  const BYTE* GetStoreUid() override { return uid; }
  HRESULT ReadObjectCounter(ULONG* value) override {
    ++reads;
    if (FAILED(readFailure)) return readFailure;
    if (!hasCounter) return MAPI_E_NOT_FOUND;
    *value = counter;
    return S_OK;
  }
  HRESULT WriteObjectCounter(ULONG value) override {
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
  HRESULT FindSpecialFolderByTag(ULONG tag, const BYTE** entryId) override {
    if (!specialLoaded) return E_INVALIDARG;
    auto it = special.find(tag);
    if (it == special.end()) return E_INVALIDARG;
    *entryId = it->second.data();
    return S_OK;
  }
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

  BYTE uid[16];
  ULONG counter = 0;
  bool hasCounter = true;
  HRESULT readFailure = S_OK;
  HRESULT writeFailure = S_OK;
  int reads = 0;
  ULONG highestCached = 0;
  ULONG serverId = 1;
  ULONG flags = 0;
  ULONG validFolderMask = 0xFF;
  bool specialLoaded = false;
  std::map<ULONG, std::vector<BYTE>> special;
  std::map<int, int> customBases;
};

}  // namespace vntest

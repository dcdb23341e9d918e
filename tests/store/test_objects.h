// Test objects of the provider tests: a provider object over VNMAPICommon whose descriptor
// identity, parent, server item and status notices the test sets, and an Application.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "storekit/properties/object_store_path.h"
#include "storekit/provider_object.h"
#include "support/com_object_base.h"
#include "vnclient/item.h"

namespace vntest {

// A provider object with a descriptor's identity set by the test.
class TestObject : public MyIUnknownImpl<IUnknown>, public VNMAPICommon {
 public:
  // The path is kept twice, as text and inside the entry identifier. Identifiers of two test
  // objects differ by path alone: number, server id and type code do not enter them.
  TestObject(ULONG number, const char* path, ULONG serverId = 0, ULONG typeCode = 0)
      : number_(number), serverId_(serverId), typeCode_(typeCode) {
    // path_ starts zeroed and its last byte is left out of the copy, so a longer path is cut but
    // still terminated.
    std::strncpy(path_, path, sizeof(path_) - 1);
    entryId_[kEntryIdPathOffset - 1] = 1;
    std::strncpy(reinterpret_cast<char*>(entryId_ + kEntryIdPathOffset), path, kObjectPathMaxChars);
  }
  ULONG AddRef() override { return AddReference(); }
  ULONG Release() override { return ReleaseReference(); }

  const char* GetObjectPath() override { return path_; }
  ULONG GetObjectNumber() override { return number_; }
  ULONG GetServerObjectId() override { return serverId_; }
  ULONG GetServerTypeCode() override { return typeCode_; }
  ULONG GetObjectType() override { return objectType; }
  const char* GetNameA() override { return name.c_str(); }
  // An empty string set by the test is answered as null, so a caller never gets an empty handle
  // from here.
  const char* GetServerHandle() override { return serverHandle.empty() ? nullptr : serverHandle.c_str(); }
  VNMAPICommon* GetParent() override { return parent; }
  MAPICacheStore* GetStore() override { return store; }
  // Hands out the one item the test set, the same at each call. The output is written before the
  // check, so without an item the caller finds null beside newItemFailure.
  HRESULT NewServerItem(IItemObj** item) override {
    *item = serverItem;
    if (!serverItem) return newItemFailure;
    // serverItem is not held here, so the caller needs a reference of its own; otherwise its
    // Release would use up the test's.
    serverItem->AddRef();
    return S_OK;
  }
  // Id and text become one string that a test can compare: 12 with "abc" gives "12 abc", and 12
  // with null gives "12".
  void ShowStatusNotice(UINT id, const char* text) override {
    notices.push_back(std::to_string(id) + (text ? std::string(" ") + text : std::string()));
  }
  // Lends the object's own 16 bytes, not a copy: a later SetInstanceKey changes a key fetched
  // before, and the pointer ends with the object.
  void GetInstanceKey(SBinary* key) override {
    key->cb = sizeof(instanceKey_);
    key->lpb = instanceKey_;
  }
  // A size other than 16 is refused before the copy, so the old key stays whole.
  HRESULT SetInstanceKey(const BYTE* bytes, ULONG size) override {
    if (size != sizeof(instanceKey_)) return E_INVALIDARG;
    std::memcpy(instanceKey_, bytes, size);
    return S_OK;
  }
  void GetEntryId(SBinary* entryId) override {
    entryId->cb = kEntryIdBytes;
    entryId->lpb = entryId_;
  }
  const BYTE* EntryId() const { return entryId_; }

  ULONG objectType = MAPI_MESSAGE;
  std::string name;
  std::string serverHandle;
  VNMAPICommon* parent = nullptr;  // not held
  MAPICacheStore* store = nullptr;  // not held
  IItemObj* serverItem = nullptr;  // not held
  HRESULT newItemFailure = E_NOINTERFACE;
  std::vector<std::string> notices;

 protected:
  // The provider interface belongs to a member object, so providerObject_ hands it out; a cast of
  // this would not give it.
  HRESULT QueryOtherInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, IID_ProviderObject)) return E_NOINTERFACE;
    return providerObject_.Hand(object);
  }

 private:
  ULONG number_;
  ULONG serverId_;
  ULONG typeCode_;
  char path_[kObjectPathBytes] = {};
  BYTE entryId_[kEntryIdBytes] = {};
  BYTE instanceKey_[16] = {};
  ProviderObjectInterface providerObject_{*this, *static_cast<IUnknown*>(this)};
};

// A stand-in for Outlook's Application object: an IDispatch that counts its references and
// is never deleted by them.
class CountedDispatch : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // The 1 is the test's own reference, so code that gives back what it took leaves 1 again. A
  // Release at 0 would wrap to 4294967295.
  std::atomic<ULONG> references{1};
};

}  // namespace vntest

// A store's cache in a scratch machine, logged on and off as the message store does it, in
// memory mode or file mode, with helpers that open cached objects by path and read values.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_stream_record.h"
#include "storekit/cache/store_cache_root.h"
#include "platform/ole/memory_streams.h"
#include "tests/storekit/cache_reload_fixture.h"
#include "tests/storekit/cache_test_support.h"
#include "tests/support/support_machine_fixture.h"
#include "tests/common/long_value.h"

namespace vntest {

// Values a call handed out, freed at the end of the scope.
struct PropValues {
  ULONG count = 0;
  SPropValue* p = nullptr;
  ~PropValues() { MAPIFreeBuffer(p); }
  const SPropValue& operator[](ULONG i) const { return p[i]; }
};

// A tag array built on the heap.
struct TagArray {
  std::vector<ULONG> words;
  explicit TagArray(const std::vector<ULONG>& tags) : words(1 + tags.size()) {
    words[0] = static_cast<ULONG>(tags.size());
    for (size_t i = 0; i < tags.size(); ++i) words[i + 1] = tags[i];
  }
  SPropTagArray* get() { return reinterpret_cast<SPropTagArray*>(words.data()); }
};

class CacheRootTest : public SupportMachineTest {
 protected:
  void SetUp() override {
    SupportMachineTest::SetUp();
    savedOptions_ = CurrentOptions();
    ASSERT_TRUE(vncache::StageLocations(host_));
    ChooseStorageOptions(GetVersion());
  }
  void TearDown() override {
    Logoff();
    PublishOptions(savedOptions_);
    SupportMachineTest::TearDown();
  }

  void Logon(bool memory) {
    Logoff();
    vncache::UseCacheMode(memory);
    store_ = std::make_unique<CacheRootStore>(vncache::kServerId, vncache::kStoreKey);
    ASSERT_EQ(Root()->Open(0, store_.get()), S_OK);
  }
  void Logoff() {
    if (!store_) return;
    store_->Logoff();
    Root()->Release();
    store_.reset();
  }
  StoreCacheRoot* Root() { return store_->GetCacheRoot(); }

  // Opens the object of the path (none: the store's own object); the flags keep the output.
  HRESULT Open(const char* path, ULONG* flags, MAPIObject** object, MAPIDirectory* directory = nullptr) {
    const vncache::EntryId id = vncache::EntryIdOf(path ? path : "");
    return Root()->OpenObject(path ? id.data() : nullptr, flags, directory, object);
  }
  // Sets the values on the object of the path and saves it.
  void Save(const char* path, std::vector<SPropValue> values) {
    ULONG flags = 0x112;
    Held<MAPIObject> object;
    ASSERT_EQ(Open(path, &flags, object.out()), S_OK) << (path ? path : "store");
    ASSERT_EQ(object->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr), S_OK);
    ASSERT_EQ(object->SaveChanges(0), S_OK);
  }
  // The record bytes of each tag read from the object of the path ("<error>" for PT_ERROR).
  std::vector<std::string> Read(const char* path, const std::vector<ULONG>& tags, HRESULT* opened = nullptr) {
    ULONG flags = 2;
    Held<MAPIObject> object;
    const HRESULT hr = Open(path, &flags, object.out());
    if (opened) *opened = hr;
    std::vector<std::string> records;
    if (FAILED(hr)) return records;
    TagArray array(tags);
    PropValues values;
    if (FAILED(object->GetProps(array.get(), MAPI_UNICODE, &values.count, &values.p))) return records;
    for (ULONG i = 0; i < values.count; ++i) {
      records.push_back(PROP_TYPE(values[i].ulPropTag) == PT_ERROR ? "<error>" : RecordOf(values[i]));
    }
    return records;
  }

  std::string StoreFolder() { return HostPath("Work/MAPI/{cache-reload}"); }

  std::unique_ptr<CacheRootStore> store_;
  std::shared_ptr<const VNOptionSet> savedOptions_;
};

}  // namespace vntest

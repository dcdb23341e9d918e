// The local object cache: open, read 20 properties of and release 10,000 cached messages
// through their owners' handles, in memory mode (each message a compound-file image in its
// folder's directory entry) and in file mode (each a sub-storage of "objstg.dat"). The
// per-object cost is the time of one iteration over 10,000 messages divided by 10,000.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/object_directory.h"
#include "storekit/cache/store_cache_root.h"
#include "tests/storekit/cache_reload_fixture.h"
#include "tests/storekit/cache_test_support.h"

namespace {

constexpr int kMessages = 10000;
constexpr ULONG kPropsPerMessage = 20;
constexpr const char* kFolderPath = "5-0.fld";

// Twenty properties of the kinds a message carries: texts, numbers, times, flags, binaries.
std::vector<SPropValue> MessageValues(int number, std::u16string& subject) {
  static BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string digits = std::to_string(number);
  subject = u"Quarterly report ";
  subject.append(digits.begin(), digits.end());
  std::vector<SPropValue> values(kPropsPerMessage);
  for (ULONG i = 0; i < kPropsPerMessage; ++i) {
    SPropValue& value = values[i];
    value = {};
    const ULONG id = 0x6800 + i;
    switch (i % 5) {
      case 0:
        value.ulPropTag = PROP_TAG(PT_UNICODE, id);
        value.Value.lpszW = subject.data();
        break;
      case 1:
        value.ulPropTag = PROP_TAG(PT_LONG, id);
        value.Value.l = number * 7 + static_cast<LONG>(i);
        break;
      case 2:
        value.ulPropTag = PROP_TAG(PT_SYSTIME, id);
        value.Value.ft = {static_cast<DWORD>(number), 0x01D80000};
        break;
      case 3:
        value.ulPropTag = PROP_TAG(PT_BOOLEAN, id);
        value.Value.b = number & 1;
        break;
      default:
        value.ulPropTag = PROP_TAG(PT_BINARY, id);
        value.Value.bin = {sizeof key, key};
        break;
    }
  }
  return values;
}

// A store's cache in a scratch folder holding 10,000 saved messages of one folder.
class MessageCache {
 public:
  explicit MessageCache(bool memory) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vnbench-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    vncache::StageLocations(folder_);
    ChooseStorageOptions(GetVersion());
    vncache::UseCacheMode(memory);
    store_ = std::make_unique<vntest::CacheRootStore>(vncache::kServerId, vncache::kStoreKey);
    store_->GetCacheRoot()->Open(0, store_.get());
    // The folder's message directory: entries are added to it and it is saved once.
    store_->GetCacheRoot()->OpenDirectoryFor(vntest::EntryIdOf(kFolderPath).data(), kObjectTypeMessage, 0,
                                             &directory_);
    paths_.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) paths_.push_back(std::to_string(100 + i) + "-5-0.msg");
    for (const std::string& path : paths_) {
      owners_.push_back(std::make_unique<vntest::TestOwner>(store_.get(), path.c_str(), false, MAPI_MESSAGE, 1));
    }
    for (int i = 0; i < kMessages; ++i) {
      MAPIObjectPtr handle(owners_[i].get());
      if (FAILED(handle.Create(directory_, nullptr, nullptr))) continue;
      std::u16string subject;
      std::vector<SPropValue> values = MessageValues(i, subject);
      handle.Get()->SetProps(kPropsPerMessage, values.data(), nullptr);
      handle.Get()->SaveChanges(kSaveLeaveRootUncommitted);
    }
    if (directory_) directory_->Save(0);
    store_->GetCacheRoot()->Commit();
    tags_.push_back(kPropsPerMessage);
    for (ULONG i = 0; i < kPropsPerMessage; ++i) tags_.push_back(MessageValues(0, scratch_)[i].ulPropTag);
  }
  ~MessageCache() {
    owners_.clear();
    if (directory_) directory_->Release();
    store_->Logoff();
    store_->GetCacheRoot()->Release();
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Opens, reads and releases every message; the number of values read without error.
  int64_t ReadAll() {
    int64_t read = 0;
    for (auto& owner : owners_) {
      MAPIObjectPtr handle(owner.get());
      if (FAILED(handle.Open(1, nullptr, directory_))) continue;
      ULONG count = 0;
      SPropValue* values = nullptr;
      if (handle.Get()->GetProps(reinterpret_cast<SPropTagArray*>(tags_.data()), MAPI_UNICODE, &count, &values) ==
          S_OK) {
        read += count;
      }
      MAPIFreeBuffer(values);
    }
    return read;
  }

 private:
  std::string folder_;
  std::unique_ptr<vntest::CacheRootStore> store_;
  MAPIDirectory* directory_ = nullptr;
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<vntest::TestOwner>> owners_;
  std::vector<ULONG> tags_;
  std::u16string scratch_;
};

void OpenReadRelease(benchmark::State& state, bool memory) {
  MessageCache cache(memory);
  int64_t values = 0;
  for (auto _ : state) {
    values = cache.ReadAll();
    benchmark::DoNotOptimize(values);
  }
  if (values != int64_t{kMessages} * kPropsPerMessage) state.SkipWithError("not every property was read back");
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.counters["us_per_object"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}

void BM_CachedMessagesMemoryMode(benchmark::State& state) { OpenReadRelease(state, true); }
void BM_CachedMessagesFileMode(benchmark::State& state) { OpenReadRelease(state, false); }

BENCHMARK(BM_CachedMessagesMemoryMode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CachedMessagesFileMode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

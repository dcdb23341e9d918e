// The object-cache tests' child program: a second process that logs on to a store's cache in
// a scratch folder and saves cached objects, so that the tests can read them back in another
// process or kill it in the middle of a save.
//   cache_child <host folder> <memory|file> save
//     writes a value of every property type into folders 1 to 4 (and 9 and the store's own
//     object in file mode), saves them, and exits with 0.
//   cache_child <host folder> <memory|file> loop <shared memory name>
//     saves rounds 1, 2, 3... of folders 1 to 4 until it is killed, recording in the shared
//     record which folder it is saving and the last round each folder's save returned.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "storekit/cache/cached_property_object.h"
#include "storekit/cache/store_cache_root.h"
#include "tests/storekit/cache_reload_fixture.h"
#include "tests/storekit/cache_test_support.h"

namespace {

MAPIObject* OpenForWrite(vntest::CacheRootStore& store, const char* path) {
  ULONG flags = 0x112;
  MAPIObject* object = nullptr;
  const vncache::EntryId id = vncache::EntryIdOf(path ? path : "");
  const HRESULT hr = store.GetCacheRoot()->OpenObject(path ? id.data() : nullptr, &flags, nullptr, &object);
  if (FAILED(hr)) std::fprintf(stderr, "open %s: 0x%08X\n", path ? path : "store", static_cast<unsigned>(hr));
  return SUCCEEDED(hr) ? object : nullptr;
}

int SaveEveryType(vntest::CacheRootStore& store, bool memory) {
  std::vector<const char*> paths(std::begin(vncache::kMirroredFolders), std::end(vncache::kMirroredFolders));
  if (!memory) {
    paths.push_back(vncache::kFileModeFolder);
    paths.push_back(nullptr);
  }
  std::vector<SPropValue> values = vncache::EveryTypeValues();
  for (const char* path : paths) {
    MAPIObject* object = OpenForWrite(store, path);
    if (!object) return 1;
    SPropProblemArray* problems = nullptr;
    HRESULT hr = object->SetProps(static_cast<ULONG>(values.size()), values.data(), &problems);
    if (SUCCEEDED(hr) && problems) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = object->SaveChanges(0);
    object->Release();
    if (FAILED(hr)) return 1;
  }
  return 0;
}

int SaveRounds(vntest::CacheRootStore& store, const std::u16string& sharedName) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, sharedName.c_str());
  if (!mapping) return 2;
  auto* shared = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!shared) return 2;
  std::vector<BYTE> fill(vncache::kRoundFillBytes);
  for (LONG round = 1;; ++round) {
    std::memset(fill.data(), vncache::RoundLetter(round), fill.size());
    for (int folder = 0; folder < 4; ++folder) {
      MAPIObject* object = OpenForWrite(store, vncache::kMirroredFolders[folder]);
      if (!object) return 3;
      SPropValue values[2] = {};
      values[0].ulPropTag = vncache::kRoundTag;
      values[0].Value.l = round;
      values[1].ulPropTag = vncache::kRoundFillTag;
      values[1].Value.bin = {static_cast<ULONG>(fill.size()), fill.data()};
      if (FAILED(object->SetProps(2, values, nullptr))) return 4;
      const auto start = std::chrono::steady_clock::now();
      shared[vncache::kSavingSlot] = folder + 1;
      const HRESULT saved = object->SaveChanges(0);
      shared[vncache::kSavingSlot] = 0;
      shared[vncache::kSaveMicrosecondsSlot] = static_cast<LONG>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
      object->Release();
      if (FAILED(saved)) return 5;
      shared[folder + 1] = round;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  const std::string folder = argv[1];
  const bool memory = std::strcmp(argv[2], "memory") == 0;
  if (!vncache::StageLocations(folder)) return 65;
  ChooseStorageOptions(GetVersion());
  vncache::UseCacheMode(memory);
  int result = 66;
  {
    vntest::CacheRootStore store(vncache::kServerId, vncache::kStoreKey);
    if (FAILED(store.GetCacheRoot()->Open(0, &store))) return 67;
    if (std::strcmp(argv[3], "save") == 0) {
      result = SaveEveryType(store, memory);
    } else if (std::strcmp(argv[3], "loop") == 0 && argc > 4) {
      const std::string name = argv[4];
      result = SaveRounds(store, std::u16string(name.begin(), name.end()));
    }
    store.GetCacheRoot()->Release();
  }
  return result;
}

// Registry reads and writes in the in-memory registry (a call's own cost, without disk), and
// the reads of a start on the registry of a data folder (SQLite in a file, shared between
// processes).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/host_configuration.h"
#include "platform/win32.h"

namespace {

HKEY SettingsKey() {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\VNCMS\\Settings", 0, nullptr,
                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  DWORD value = 1;
  RegSetValueExW(key, u"MaxFolderItemCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  return key;
}

void ReadDwordThroughOpenKey(benchmark::State& state) {
  HKEY key = SettingsKey();
  for (auto _ : state) {
    DWORD value = 0, size = sizeof value;
    benchmark::DoNotOptimize(
        RegQueryValueExW(key, u"MaxFolderItemCount", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
  }
  RegCloseKey(key);
}
BENCHMARK(ReadDwordThroughOpenKey);

void OpenReadCloseByPath(benchmark::State& state) {
  RegCloseKey(SettingsKey());
  for (auto _ : state) {
    DWORD value = 0, size = sizeof value;
    benchmark::DoNotOptimize(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\VNCMS\\Settings",
                                          u"MaxFolderItemCount", RRF_RT_REG_DWORD, nullptr, &value, &size));
  }
}
BENCHMARK(OpenReadCloseByPath);

void WriteDword(benchmark::State& state) {
  HKEY key = SettingsKey();
  DWORD value = 0;
  for (auto _ : state) {
    ++value;
    benchmark::DoNotOptimize(
        RegSetValueExW(key, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
  }
  RegCloseKey(key);
}
BENCHMARK(WriteDword);

// A key of n values (or n sub-keys) read through entry by entry, as the profile store does.
HKEY ListKey(const char16_t* path, int64_t count, bool subKeys) {
  RegDeleteTreeW(HKEY_CURRENT_USER, path);
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  for (int64_t i = 0; i < count; ++i) {
    std::u16string name = u"entry" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    for (int64_t rest = i / 26; rest > 0; rest /= 26) name.push_back(static_cast<char16_t>(u'a' + rest % 26));
    DWORD value = static_cast<DWORD>(i);
    if (subKeys) {
      HKEY child = nullptr;
      RegCreateKeyExW(key, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child,
                      nullptr);
      RegCloseKey(child);
    } else {
      RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
  }
  return key;
}

// Reads a key's values entry by entry, each value's size asked first and then, `withData`, its
// data by the same index (as the profile store reads a section); the number read.
DWORD WalkValues(HKEY key, bool withData) {
  DWORD index = 0;
  for (;; ++index) {
    WCHAR name[REG_MAX_VALUE_NAME_LENGTH + 1];
    DWORD length = REG_MAX_VALUE_NAME_LENGTH + 1, type = 0, size = 0;
    if (RegEnumValueW(key, index, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    if (!withData) continue;
    BYTE data[sizeof(DWORD)];
    length = REG_MAX_VALUE_NAME_LENGTH + 1;
    size = sizeof data;
    if (RegEnumValueW(key, index, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
  }
  return index;
}

void EnumerateValues(benchmark::State& state) {
  HKEY key = ListKey(u"Software\\Halvik\\Bench\\Values", state.range(0), false);
  for (auto _ : state) {
    if (WalkValues(key, false) != state.range(0)) state.SkipWithError("not every value was enumerated");
  }
  RegCloseKey(key);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EnumerateValues)->Arg(16)->Arg(256)->Arg(1024);

void EnumerateSubKeys(benchmark::State& state) {
  HKEY key = ListKey(u"Software\\Halvik\\Bench\\Keys", state.range(0), true);
  for (auto _ : state) {
    DWORD index = 0;
    for (;; ++index) {
      WCHAR name[REG_MAX_KEY_NAME_LENGTH + 1];
      DWORD length = REG_MAX_KEY_NAME_LENGTH + 1;
      if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    }
    if (index != state.range(0)) state.SkipWithError("not every sub-key was enumerated");
  }
  RegCloseKey(key);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EnumerateSubKeys)->Arg(16)->Arg(256)->Arg(1024);

// The registry of a fresh data folder for the length of a benchmark, then the in-memory one
// again.
class DataFolderRegistry {
 public:
  DataFolderRegistry() {
    char pattern[] = "/tmp/vnbench-registry-XXXXXX";
    if (mkdtemp(pattern) != nullptr) folder_ = pattern;
    ok_ = !folder_.empty() && vnhost::UseDataFolder(folder_.c_str()) == ERROR_SUCCESS;
  }
  ~DataFolderRegistry() {
    vnhost::UseDataFolder(nullptr);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  DataFolderRegistry(const DataFolderRegistry&) = delete;
  DataFolderRegistry& operator=(const DataFolderRegistry&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string folder_;
  bool ok_ = false;
};

// A value read by its key's path, as most settings are read at a start.
void OpenReadCloseByPathOnDataFolder(benchmark::State& state) {
  DataFolderRegistry registry;
  if (!registry.ok()) return state.SkipWithError("no data folder registry");
  OpenReadCloseByPath(state);
}
BENCHMARK(OpenReadCloseByPathOnDataFolder);

// A key's values read with their data, on the data folder's registry.
void EnumerateValuesWithDataOnDataFolder(benchmark::State& state) {
  DataFolderRegistry registry;
  if (!registry.ok()) return state.SkipWithError("no data folder registry");
  HKEY key = ListKey(u"Software\\Halvik\\Bench\\Values", state.range(0), false);
  for (auto _ : state) {
    if (WalkValues(key, true) != state.range(0)) state.SkipWithError("not every value was enumerated");
  }
  RegCloseKey(key);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EnumerateValuesWithDataOnDataFolder)->Arg(16)->Arg(256);

}  // namespace

BENCHMARK_MAIN();

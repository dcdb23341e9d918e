// Registry reads and writes in the in-memory registry (a call's own cost, without disk).
#include <benchmark/benchmark.h>

#include <string>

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

void EnumerateValues(benchmark::State& state) {
  HKEY key = ListKey(u"Software\\Halvik\\Bench\\Values", state.range(0), false);
  for (auto _ : state) {
    DWORD index = 0;
    for (;; ++index) {
      WCHAR name[REG_MAX_VALUE_NAME_LENGTH + 1];
      DWORD length = REG_MAX_VALUE_NAME_LENGTH + 1, type = 0, size = 0;
      if (RegEnumValueW(key, index, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    }
    if (index != state.range(0)) state.SkipWithError("not every value was enumerated");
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

}  // namespace

BENCHMARK_MAIN();

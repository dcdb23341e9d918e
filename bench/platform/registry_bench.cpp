// Registry reads and writes in the in-memory registry (a call's own cost, without disk).
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();

// The file creation log's walk over 1 MB of broken entry starts ("<<" with no ">>" before the
// next one), read from a log file in a scratch folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host_configuration.h"
#include "support/file_creation_log.h"

namespace {

constexpr size_t kHostileBytes = 1 << 20;

void BM_LogWalkOverBrokenStarts(benchmark::State& state) {
  vnhost::UseDataFolder(nullptr);
  std::string folder = (std::filesystem::temp_directory_path() / "vnsup-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) return state.SkipWithError("no scratch folder");
  const std::string file = folder + "/VnFileCreation.log";
  std::string text;
  while (text.size() < kHostileBytes) text += "<<";
  text += ">>";
  std::ofstream(file, std::ios::binary) << text;
  std::u16string path(file.begin(), file.end());
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  CFileLog log(path.c_str());
  if (!log.Open(CFileLog::OpenMode::kRead) || log.Load() != text.size()) state.SkipWithError("the log was not read");
  for (auto _ : state) {
    size_t cursor = 0;
    CFileInfo entry;
    int entries = 0;
    while (log.NextEntry(&cursor, &entry)) ++entries;
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  log.Close();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LogWalkOverBrokenStarts)->Unit(benchmark::kMillisecond);

}  // namespace

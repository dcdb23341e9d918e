// A scratch folder for what a benchmark keeps for its whole run (a served sample, a cache
// left alive on purpose): made under the temporary folder and removed when the program exits.
// Objects that use such a folder are often never destroyed, because tearing them down during
// static destruction would race the simulated client's own; their files still go.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/common/bench_check.h"

namespace benchscratch {

struct RunScratchFolders {
  std::mutex lock;
  std::vector<std::string> paths;
};

// Made before the exit handler is registered, so it outlives the handler's run.
inline RunScratchFolders& Folders() {
  static RunScratchFolders folders;
  return folders;
}

inline void RemoveRunScratchFolders() {
  RunScratchFolders& folders = Folders();
  std::lock_guard<std::mutex> held(folders.lock);
  for (const std::string& path : folders.paths) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  folders.paths.clear();
}

}  // namespace benchscratch

// A new empty folder "<temporary folder>/<prefix>-XXXXXX", removed with everything in it at exit.
inline std::string MakeRunScratchFolder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  BENCH_CHECK(mkdtemp(pattern.data()) != nullptr);
  benchscratch::RunScratchFolders& folders = benchscratch::Folders();
  std::lock_guard<std::mutex> held(folders.lock);
  static const bool registered = std::atexit(benchscratch::RemoveRunScratchFolders) == 0;
  BENCH_CHECK(registered);
  folders.paths.push_back(pattern);
  return pattern;
}

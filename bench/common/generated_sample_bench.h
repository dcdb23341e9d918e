// The generated sample the folder benchmarks share: tools/vngen's collections of the given
// sizes written into a scratch folder of this process (so runs side by side never share
// one) and served by the simulated client as the first mapped server.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "bench/common/memory_cache_bench.h"
#include "model/bulk_generator.h"
#include "model/sample_loader.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"

// The scratch folders the samples were written into, removed when the process ends: the
// client serves from them for the whole run, and each holds tens of megabytes.
class GeneratedSampleFolders {
 public:
  static void RemoveAtExit(const std::string& folder) {
    static GeneratedSampleFolders written;
    written.folders_.push_back(folder);
  }
  ~GeneratedSampleFolders() {
    for (const std::string& folder : folders_) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }

 private:
  std::vector<std::string> folders_;
};

// Writes the sample, starts the client on it and answers the collections' handles by size.
inline std::map<size_t, std::string> ServeGeneratedCollections(const std::vector<size_t>& sizes,
                                                                const char* scratchPrefix) {
  using namespace vnclient::model;
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(scratchPrefix) + "-XXXXXX")).string();
  const char* scratch = mkdtemp(pattern.data());
  BENCH_CHECK(scratch != nullptr);
  const std::string folder = scratch;
  GeneratedSampleFolders::RemoveAtExit(folder);
  size_t added = 0;
  std::string error;
  BENCH_CHECK(WriteGeneratedSample(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", folder, sizes, &added,
                                   &error));
  ModelContents contents;
  FormatError formatError;
  BENCH_CHECK(LoadSampleFolder(folder, contents, formatError));
  std::map<size_t, std::string> made;
  for (const auto& item : contents.items)
    for (size_t count : sizes)
      if (item.name == std::string("Generated ").append(std::to_string(count))) made[count] = FormatHandle("Collection", item.id);
  BENCH_CHECK(SUCCEEDED(CoInitializeEx(nullptr, 0)));
  BENCH_CHECK(vnclient::RegisterClientClasses() == S_OK);
  BENCH_CHECK(vnclient::sim::Configure(folder, "", &error));
  // The store's own server id shows the generated sample.
  vnclient::sim::SetExtraServers({{vncache::kServerId, "Bench", "https://bench.example/vncgi/vn.py/", 0x60000}});
  return made;
}

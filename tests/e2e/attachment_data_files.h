// The host files behind attachment data in the e2e scenarios: the temp files the store
// fetches attachment data into (the item folder Cache\MAPI\MS of the scratch machine) and the
// bytes of a host file, to compare them with the sample server's files.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/scratch_folder.h"

namespace storetest {

inline std::vector<std::string> AttachmentTempFiles(const vntest::ScratchFolder& scratch) {
  std::vector<std::string> files;
  const std::string folder = scratch.hostPath("Cache/MAPI/MS");
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().string());
  return files;
}

inline std::string HostFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace storetest

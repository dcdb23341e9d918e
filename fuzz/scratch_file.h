// A file of the fuzz process that each input is written to, for parsers that read a named
// file; removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vnfuzz {

class ScratchFile {
 public:
  explicit ScratchFile(const char* prefix, const char* extension)
      : path_((std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()) + extension)).string()) {}
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // The file holding the bytes; its host path.
  const std::string& Write(const uint8_t* data, size_t size) const {
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path_;
  }

 private:
  std::string path_;
};

}  // namespace vnfuzz

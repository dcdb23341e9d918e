// A scratch folder for tests that work on files: made empty, removed with everything in it
// when the test ends, named both in the host's form and in the Windows form the layer takes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32.h"
#include "win32/kernel/path_names.h"
#include "platform/win32/kernel/utf.h"

namespace vntest {

class ScratchFolder {
 public:
  explicit ScratchFolder(const char* prefix = "vntest") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    host_ = made != nullptr ? made : "";
    windows_ = vnp::HostToWindowsPath(host_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& host() const { return host_; }
  const std::u16string& windows() const { return windows_; }
  // A name inside the folder, Windows form: "sub\file.txt".
  std::u16string operator()(std::u16string_view relative) const { return windows_ + u"\\" + std::u16string(relative); }
  std::string hostPath(std::string_view relative) const { return host_ + "/" + std::string(relative); }

 private:
  std::string host_;
  std::u16string windows_;
};

}  // namespace vntest

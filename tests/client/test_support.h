// Shared fixtures of the client tests: the sample server folder and scratch folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "model/sample_loader.h"
#include "model/server_model.h"

namespace vnclient::testing {

inline std::string SourceDir() {
  const char* dir = std::getenv("VN_SOURCE_DIR");
  return dir ? dir : VN_TEST_SOURCE_DIR;
}

inline std::string SampleFolder() { return SourceDir() + "/samples/server"; }

// A fresh, empty folder removed again when the test ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("vnclient-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void LoadSamples(model::ServerModel& model) {
  model::ModelContents contents;
  model::FormatError error;
  ASSERT_TRUE(model::LoadSampleFolder(SampleFolder(), contents, error)) << error.Text();
  ASSERT_TRUE(model.Reset(std::move(contents)));
}

}  // namespace vnclient::testing

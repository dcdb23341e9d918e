// Content files the client writes for its caller: on a full disk the write fails and the
// file stays what it was, never cut short.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "com/local_files.h"
#include "tests/common/file_size_limit.h"
#include "tests/common/scratch_folder.h"

namespace vnclient::testing {
namespace {

std::string HostFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(LocalFiles, AWriteThatDoesNotFitFailsAndKeepsTheOldFile) {
  constexpr rlim_t kRoomLeft = 64u << 10;
  vntest::ScratchFolder folder("vnclient-local");
  const std::u16string path = folder(u"content.bin");
  const std::string old = "the old content";
  ASSERT_TRUE(com::WriteLocalFile(path, old));
  const std::string large(4 * kRoomLeft, 'n');
  {
    vntest::FileSizeLimit full(kRoomLeft);
    ASSERT_TRUE(full.set());
    EXPECT_FALSE(com::WriteLocalFile(path, large));
  }
  EXPECT_EQ(HostFileBytes(folder.hostPath("content.bin")), old);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.host())) ++files;
  EXPECT_EQ(files, 1u) << "the file written aside is left behind";
  ASSERT_TRUE(com::WriteLocalFile(path, large));
  EXPECT_EQ(HostFileBytes(folder.hostPath("content.bin")), large);
}

}  // namespace
}  // namespace vnclient::testing

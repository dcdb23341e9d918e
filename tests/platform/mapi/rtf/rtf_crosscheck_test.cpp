// Compressed RTF checked by outside programs: an outside decompressor reads what we
// compress, and we read what an outside message writer compressed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mapi/rtf/rtf_codec.h"
#include "platform/mapi/rtf/rtf_text.h"
#include "platform/mapi.h"
#include "tests/common/outside_readers.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector and no error, so callers check first that the
// program meant to write it succeeded.
std::vector<BYTE> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream closes on return, so a program started afterwards finds the whole file.
void WriteFile(const fs::path& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class RtfCrossCheck : public testing::Test {
 protected:
  void SetUp() override {
    const char* modules = std::getenv("VN_NODE_MODULES");
    const char* source = std::getenv("VN_SOURCE_DIR");
    // The null test comes first because a path cannot be built from a null pointer.
    VN_REQUIRE_OUTSIDE_READER(modules != nullptr && fs::exists(fs::path(modules) / "@kenjiuno/decompressrtf") &&
                                  fs::exists(fs::path(modules) / "@tutao/oxmsg") &&
                                  std::system("node --version > /dev/null 2>&1") == 0,
                              "node and the npm checkers (VN_NODE_MODULES)");
    // Leaves SetUp before dir_ is set, so TearDown then has nothing to remove.
    ASSERT_NE(source, nullptr);
    script_ = fs::path(source) / "tests/platform/mapi/rtf/rtf_crosscheck.mjs";
    // The process id keeps test programs running at the same time out of each other's folder.
    // Tests within one process use the same name in turn.
    dir_ = fs::temp_directory_path() / ("vn_rtf_crosscheck_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Returns the status from std::system, 0 on success. Paths stand in single quotes for the shell,
  // here and in the callers' arguments, so they may contain spaces but no single quote.
  int Node(const std::string& arguments) {
    const std::string command = "node '" + script_.string() + "' " + arguments;
    return std::system(command.c_str());
  }
  fs::path script_, dir_;
};

TEST_F(RtfCrossCheck, OutsideDecompressorReadsWhatWeCompress) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 ";
  // About 38 bytes a paragraph make some 114,000 bytes, far more than the 4096-byte dictionary of
  // compressed RTF, so it wraps many times. The number, repeating every 97 paragraphs, varies the
  // text between long matches.
  for (int i = 0; i < 3000; ++i) rtf += "Paragraph " + std::to_string(i % 97) + " with {\\b bold} text\\par\r\n";
  rtf += "}";
  const std::vector<BYTE> input(rtf.begin(), rtf.end());
  WriteFile(dir_ / "ours.bin", vnp::mapi::CompressRtf(input.data(), input.size()));
  ASSERT_EQ(Node("decompress '" + (dir_ / "ours.bin").string() + "' '" + (dir_ / "theirs.rtf").string() + "'"), 0);
  EXPECT_EQ(ReadFile(dir_ / "theirs.rtf"), input);
}

TEST_F(RtfCrossCheck, WeReadWhatAnOutsideWriterCompressed) {
  // In this mode the script writes two files: the compressed blob and the RTF it should expand to.
  // The second is the reference for the byte comparison below.
  ASSERT_EQ(Node("oxmsg '" + (dir_ / "blob.bin").string() + "' '" + (dir_ / "expected.rtf").string() + "'"), 0);
  const std::vector<BYTE> blob = ReadFile(dir_ / "blob.bin");
  std::vector<BYTE> rtf;
  ASSERT_EQ(vnp::mapi::DecompressRtf(blob.data(), blob.size(), &rtf), S_OK);
  EXPECT_EQ(rtf, ReadFile(dir_ / "expected.rtf"));
  // The writer encapsulates HTML: RTFSync's conversion de-encapsulates it.
  EXPECT_EQ(vnp::mapi::PlainTextFromRtf(rtf.data(), rtf.size()), u"Hello {world} \\ caf\u00e9\r\nSecond\r\n");
}

}  // namespace

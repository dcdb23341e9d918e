// Case-insensitive names in folders the layer keeps an index of: what this process, another
// process of the layer and a host tool add or remove is seen at the next look-up, and a
// name differing only in case always finds its twin.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/common/scratch_folder.h"
#include "tests/platform/win32/child_program.h"
#include "platform/win32/kernel/utf.h"

namespace {

using vntest::ScratchFolder;

// A folder big enough that a look-up goes through its index, with names already indexed.
class IndexedFolder : public ::testing::Test {
 protected:
  static constexpr int kEntries = 300;

  void SetUp() override {
    for (int i = 0; i < kEntries; ++i) ASSERT_EQ(Create(u"Entry" + vnp::Utf8ToUtf16(std::to_string(i)) + u".dat"), 0u);
    // A name missing in every spelling: the folder is read into its index now.
    EXPECT_EQ(Open(u"not-there.dat"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }

  // 0 or the error of CreateFileW(name, disposition) in the folder.
  DWORD Create(const std::u16string& name, DWORD disposition = CREATE_NEW) {
    HANDLE file = CreateFileW(folder_(name).c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return 0;
  }
  DWORD Open(const std::u16string& name) { return Create(name, OPEN_EXISTING); }

  // The same in another process of the layer.
  DWORD CreateInChild(const std::u16string& name, DWORD disposition) {
    PROCESS_INFORMATION child{};
    if (!vntest::StartChildProgram(u"create \"" + folder_(name) + u"\" " + vnp::Utf8ToUtf16(std::to_string(disposition)),
                                   &child))
      return 0xFFFF;
    return vntest::FinishChildProgram(child);
  }

  // Host names in the folder that equal name ignoring ASCII case.
  std::vector<std::string> HostSpellings(std::string name) const {
    std::vector<std::string> found;
    auto lower = [](std::string text) {
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
      return text;
    };
    for (const auto& entry : std::filesystem::directory_iterator(folder_.host()))
      if (lower(entry.path().filename().string()) == lower(name)) found.push_back(entry.path().filename().string());
    return found;
  }

  ScratchFolder folder_;
};

TEST_F(IndexedFolder, OwnAdditionsAndRemovalsAreSeenInEveryCase) {
  ASSERT_EQ(Create(u"MixedCase.Txt"), 0u);
  EXPECT_EQ(HostSpellings("mixedcase.txt"), std::vector<std::string>{"MixedCase.Txt"});  // case kept
  EXPECT_EQ(Create(u"MIXEDCASE.TXT"), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(Open(u"mixedcase.txt"), 0u);
  ASSERT_TRUE(DeleteFileW(folder_(u"mixedCASE.txt").c_str()));
  EXPECT_EQ(Open(u"MixedCase.Txt"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(Create(u"mixedcase.TXT"), 0u);
  EXPECT_EQ(HostSpellings("mixedcase.txt"), std::vector<std::string>{"mixedcase.TXT"});

  // A rename moves the name in the index: the old spelling is gone, the new one has a twin.
  ASSERT_TRUE(MoveFileExW(folder_(u"MIXEDCASE.txt").c_str(), folder_(u"Renamed.Txt").c_str(), 0));
  EXPECT_EQ(Open(u"mixedcase.txt"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Create(u"RENAMED.TXT"), static_cast<DWORD>(ERROR_FILE_EXISTS));
  ASSERT_TRUE(CreateDirectoryW(folder_(u"Sub").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(folder_(u"SUB").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST_F(IndexedFolder, TwinsAreFoundAcrossTwoProcesses) {
  // The child adds a name this process's index does not hold yet; then the other way round.
  ASSERT_EQ(CreateInChild(u"Twin.dat", CREATE_NEW), 0u);
  EXPECT_EQ(Create(u"TWIN.DAT"), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(Open(u"tWiN.dAt"), 0u);
  ASSERT_EQ(Create(u"Other.dat"), 0u);
  EXPECT_EQ(CreateInChild(u"OTHER.DAT", CREATE_NEW), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(CreateInChild(u"other.DAT", OPEN_EXISTING), 0u);
  // A name the child removes is gone here too, and may be made again in another case.
  ASSERT_TRUE(DeleteFileW(folder_(u"twin.dat").c_str()));
  EXPECT_EQ(CreateInChild(u"TWIN.dat", CREATE_NEW), 0u);
  EXPECT_EQ(HostSpellings("twin.dat"), std::vector<std::string>{"TWIN.dat"});
  EXPECT_EQ(HostSpellings("other.dat"), std::vector<std::string>{"Other.dat"});
}

TEST_F(IndexedFolder, HostToolChangesBehindTheLayerAreSeen) {
  // Added by a host tool: found in another case.
  const int fd = open(folder_.hostPath("Host.txt").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Create(u"HOST.TXT"), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // Removed by a host tool: no longer found, and may be made again.
  ASSERT_EQ(Create(u"Gone.txt"), 0u);
  ASSERT_EQ(unlink(folder_.hostPath("Gone.txt").c_str()), 0);
  EXPECT_EQ(Open(u"GONE.TXT"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Create(u"GONE.TXT"), 0u);
  // Twins a host tool made: the smallest host name answers, and the other after it goes.
  for (const char* name : {"twin.bin", "TWIN.bin"}) {
    const int made = open(folder_.hostPath(name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(made, 0);
    close(made);
  }
  HANDLE file = CreateFileW(folder_(u"Twin.Bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  ASSERT_TRUE(DeleteFileW(folder_(u"twin.BIN").c_str()));
  EXPECT_EQ(HostSpellings("twin.bin"), std::vector<std::string>{"twin.bin"});
  EXPECT_EQ(Open(u"TWIN.BIN"), 0u);
}

// Each change a host tool makes behind the layer, answered right at the next look-up (the
// index is up to date before each step: the previous step looked it up).
TEST_F(IndexedFolder, EachHostChangeIsAnsweredAtTheNextLookUp) {
  const std::string outside = folder_.host() + "-outside";
  ASSERT_TRUE(std::filesystem::create_directory(outside));
  auto make = [](const std::string& path) {
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0;
  };
  auto in = [this](const char* leaf) { return folder_.hostPath(leaf); };
  const struct {
    const char* change;
    std::function<bool()> act;
    std::u16string name;  // looked up in another case
    DWORD expected;       // of opening it
  } steps[] = {
      {"created", [&] { return make(in("Made.txt")); }, u"MADE.TXT", 0},
      {"deleted", [&] { return unlink(in("Made.txt").c_str()) == 0; }, u"made.txt", ERROR_FILE_NOT_FOUND},
      {"created again", [&] { return make(in("Made.txt")); }, u"made.TXT", 0},
      {"renamed within", [&] { return rename(in("Made.txt").c_str(), in("Moved.txt").c_str()) == 0; }, u"MOVED.txt", 0},
      {"old name of the rename", [] { return true; }, u"MADE.TXT", ERROR_FILE_NOT_FOUND},
      {"renamed in its case only",
       [&] { return rename(in("Moved.txt").c_str(), in("MOVED.TXT").c_str()) == 0; }, u"moved.txt", 0},
      {"moved out", [&] { return rename(in("MOVED.TXT").c_str(), (outside + "/Moved.txt").c_str()) == 0; },
       u"Moved.txt", ERROR_FILE_NOT_FOUND},
      {"moved in", [&] { return rename((outside + "/Moved.txt").c_str(), in("Back.txt").c_str()) == 0; }, u"BACK.TXT",
       0},
      {"renamed over an entry", [&] { return rename(in("Back.txt").c_str(), in("Entry7.dat").c_str()) == 0; },
       u"entry7.DAT", 0},
      {"source of that rename", [] { return true; }, u"back.txt", ERROR_FILE_NOT_FOUND},
      {"an entry indexed at the start deleted", [&] { return unlink(in("Entry8.dat").c_str()) == 0; }, u"ENTRY8.DAT",
       ERROR_FILE_NOT_FOUND},
      {"a twin made", [&] { return make(in("ENTRY9.dat")); }, u"entry9.dat", 0},
      {"the original of the twin deleted", [&] { return unlink(in("Entry9.dat").c_str()) == 0; }, u"Entry9.Dat", 0},
      {"the twin deleted too", [&] { return unlink(in("ENTRY9.dat").c_str()) == 0; }, u"entry9.dat",
       ERROR_FILE_NOT_FOUND},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.act()) << step.change;
    EXPECT_EQ(Open(step.name), step.expected) << step.change;
  }
  std::filesystem::remove_all(outside);
}

}  // namespace

// The object cache across processes: what a child process saved is read back by the next
// logon in this process, in memory mode (the folders numbered 1 to 4) and in file mode; a
// child killed while it saves leaves every object as it was before or after that save, and
// the next logon opens the cache.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "storekit/cache/store_cache_root.h"
#include "tests/storekit/cache_root_fixture.h"
#include "tests/platform/win32/child_program.h"

namespace {

using vntest::CacheRootTest;
using vntest::RecordOf;

// Keeps the directory of ChildProgramPath, backslash included, and changes the file name. Without
// a backslash, npos + 1 is 0 and the bare name is left.
std::u16string CacheChildPath() {
  std::u16string path = vntest::ChildProgramPath();
  path.resize(path.rfind(u'\\') + 1);
  path += u"vn_cache_child";
  return path;
}

// The path is quoted so that a space in it does not split the command. The line is a local string
// passed through data() because CreateProcessW may write into its command line.
bool StartCacheChild(const std::u16string& arguments, PROCESS_INFORMATION* info) {
  // Appended piece by piece: g++ 12 warns falsely about "literal" + string temporaries.
  std::u16string line(1, u'"');
  line += CacheChildPath();
  line += u"\" ";
  line += arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  *info = PROCESS_INFORMATION{};
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, info) != FALSE;
}

class CacheAcrossProcesses : public CacheRootTest, public ::testing::WithParamInterface<bool> {
 protected:
  // For a memory run with "save" this gives the quoted host, then memory save. Characters are
  // widened one by one, which holds for ASCII text.
  std::u16string ChildArguments(const char* command) {
    std::string text(1, '"');
    text += host_;
    text += GetParam() ? "\" memory " : "\" file ";
    text += command;
    return std::u16string(text.begin(), text.end());
  }
};

TEST_P(CacheAcrossProcesses, EveryPropertyTypeSavedByAnotherProcessReadsBack) {
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(StartCacheChild(ChildArguments("save"), &child));
  // The child must have ended, with code 0, before this process logs on; otherwise the read could
  // come ahead of the save.
  ASSERT_EQ(vntest::FinishChildProgram(child), 0u);

  Logon(GetParam());
  const std::vector<SPropValue> values = vncache::EveryTypeValues();
  std::vector<ULONG> tags;
  std::vector<std::string> expected;
  for (const SPropValue& value : values) {
    tags.push_back(value.ulPropTag);
    expected.push_back(RecordOf(value));
  }
  std::vector<const char*> paths(std::begin(vncache::kMirroredFolders), std::end(vncache::kMirroredFolders));
  // The file-mode folder and the store itself, named by a null path, are expected back in file
  // mode alone.
  if (!GetParam()) {
    paths.push_back(vncache::kFileModeFolder);
    paths.push_back(nullptr);
  }
  for (const char* path : paths) EXPECT_EQ(Read(path, tags), expected) << (path ? path : "store");
  // The string widths stand for each other after the reload too.
  std::vector<std::string> narrow = Read("1-0.fld", {CHANGE_PROP_TYPE(values[10].ulPropTag, PT_STRING8)});
  // Asks for a value of the narrow type without comparing its text.
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_NE(narrow[0], "<error>");
}

// Where the child is killed: while saving the given folder (1 to 4), the given share of a
// save's time after the save began.
struct KillPoint {
  int folder;
  int percentOfSave;
};

// Each point starts a new child on the same cache, kills it, then logs on here and checks all four
// folders, not just the one being saved. Slots 1 to 4 hold the last round the child reported as
// saved for each folder.
TEST_P(CacheAcrossProcesses, AChildKilledWhileSavingLeavesEachObjectBeforeOrAfterItsSave) {
  const KillPoint points[] = {{1, 0}, {2, 20}, {3, 40}, {4, 60}, {1, 75}, {2, 90}, {3, 98}};
  for (const KillPoint& point : points) {
    SCOPED_TRACE(::testing::Message() << "folder " << point.folder << " at " << point.percentOfSave << "%");
    std::u16string sharedName = u"vntest-cache-kill.";
    sharedName += vntest::Wide(std::to_string(GetCurrentProcessId()));
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, sharedName.c_str());
    ASSERT_NE(mapping, nullptr);
    // Volatile because the child writes these slots while this process polls them; the loop below
    // has to read memory each time.
    auto* shared = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(shared, nullptr);
    // Cleared before the child starts, so the wait below cannot be met by old values.
    for (int slot = 0; slot < vncache::kSharedSlots; ++slot) shared[slot] = 0;

    PROCESS_INFORMATION child{};
    std::string command = "loop ";
    command.append(sharedName.begin(), sharedName.end());
    ASSERT_TRUE(StartCacheChild(ChildArguments(command.c_str()), &child));
    bool reached = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // Slot 4 at 2 or more means that this child has already saved folder 4 in a second round, so
      // a save time is there to take a share of.
      if (shared[4] >= 2 && shared[vncache::kSavingSlot] == point.folder) {
        reached = true;
        break;
      }
      DWORD code = STILL_ACTIVE;
      GetExitCodeProcess(child.hProcess, &code);
      // A child that ended by itself will never reach the point, so the wait stops before its 60
      // seconds are over.
      if (code != STILL_ACTIVE) break;
    }
    // A save of 2000 microseconds at 75 percent gives 1500. The wait spins because a sleep is too
    // coarse for such times.
    const LONG spin = shared[vncache::kSaveMicrosecondsSlot] * point.percentOfSave / 100;
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(spin);
    while (std::chrono::steady_clock::now() < spinUntil) {
    }
    ASSERT_TRUE(TerminateProcess(child.hProcess, 9));
    vntest::FinishChildProgram(child);
    // Copied after the child has ended, when the slots can no longer change, and before the view
    // is unmapped. The check of reached comes last, so a failure leaves neither child nor mapping
    // behind.
    LONG saved[5] = {};
    for (int folder = 1; folder <= 4; ++folder) saved[folder] = shared[folder];
    UnmapViewOfFile(const_cast<LONG*>(shared));
    CloseHandle(mapping);
    ASSERT_TRUE(reached) << "the child did not save";

    Logon(GetParam());
    for (int folder = 1; folder <= 4; ++folder) {
      SCOPED_TRACE(folder);
      std::vector<std::string> read = Read(vncache::kMirroredFolders[folder - 1], {vncache::kRoundTag});
      ASSERT_EQ(read.size(), 1u);
      ASSERT_NE(read[0], "<error>");
      // Takes the round from byte 8 of the record, so this line depends on the layout that
      // RecordOf gives.
      const LONG round = *reinterpret_cast<const LONG*>(read[0].data() + 8);
      // With 5 reported, 5 or 6 is right: the child may die after round 6 is saved but before it
      // reports it.
      EXPECT_TRUE(round == saved[folder] || round == saved[folder] + 1) << round << " after " << saved[folder];
      SPropValue fill{};
      // The fill is derived from the round just read, so a folder with the round of one save and
      // the fill of another fails. letters must outlive fill, which points into it.
      std::string letters(vncache::kRoundFillBytes, vncache::RoundLetter(round));
      fill.ulPropTag = vncache::kRoundFillTag;
      fill.Value.bin = {vncache::kRoundFillBytes, reinterpret_cast<BYTE*>(letters.data())};
      EXPECT_EQ(Read(vncache::kMirroredFolders[folder - 1], {vncache::kRoundFillTag}),
                std::vector<std::string>{RecordOf(fill)});
    }
    // Ends this logon before the next point's child opens the same cache.
    Logoff();
  }
}

INSTANTIATE_TEST_SUITE_P(BothModes, CacheAcrossProcesses, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "File"; });

}  // namespace

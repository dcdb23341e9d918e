/*
 * Loads, looks up and frees modules through the Win32 calls and checks handles, names, exports and
 * error codes. The test module reports its DllMain calls through an environment variable: "A+"
 * stands for an attach and "D+" for a detach, in the order they happened. The fixture empties that
 * variable before each test and afterwards removes the one that makes the module refuse to attach.
 * Loads and frees must balance within a test, because the modules and the environment belong to
 * the whole process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/scratch_folder.h"
#include "platform/win32/kernel/resource_registration.h"

namespace {

using vntest::ScratchFolder;

// The zeroed buffer makes an unset variable read as an empty string.
std::u16string Events() {
  WCHAR events[256] = {};
  GetEnvironmentVariableW(u"VN_TEST_MODULE_EVENTS", events, 256);
  return events;
}

// The length test must come first: with a shorter text the unsigned subtraction would wrap round
// to a huge position.
bool EndsWith(const std::u16string& text, std::u16string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Built from the returned length, so a failed call, which returns 0, gives an empty string.
std::u16string ModuleFileName(HMODULE module) {
  WCHAR path[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  return std::u16string(path, length);
}

// Taken from the kernel's link to the running program, so the answer stays right after a test has
// changed the current directory.
std::string ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

class Modules : public ::testing::Test {
 protected:
  void SetUp() override { SetEnvironmentVariableW(u"VN_TEST_MODULE_EVENTS", u""); }
  void TearDown() override { SetEnvironmentVariableW(u"VN_TEST_MODULE_REFUSE", nullptr); }
};

TEST_F(Modules, DllMainRunsOnFirstLoadAndLastFree) {
  // Three loads follow, under three spellings of the name, and three frees undo them. DllMain runs
  // only for the first load and the last free; GetModuleHandleW adds no count.
  HMODULE module = LoadLibraryW(u"vntestmodule.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(Events(), u"A+");  // the handle DllMain got is the module's, resources already there
  EXPECT_EQ(LoadLibraryW(u"VNTestModule.DLL"), module);
  EXPECT_EQ(LoadLibraryExW(u"vntestmodule", nullptr, 0), module);
  EXPECT_EQ(Events(), u"A+");
  EXPECT_EQ(GetModuleHandleW(u"vntestmodule.dll"), module);
  EXPECT_TRUE(EndsWith(ModuleFileName(module), u"\\vntestmodule.so"));

  using Answer = int (*)();
  auto answer = reinterpret_cast<Answer>(reinterpret_cast<void*>(GetProcAddress(module, "VnTestModuleAnswer")));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(module, "VnRegisterModuleResources"), nullptr);  // vnplatform's, not the module's
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr);  // an ordinal
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Events(), u"A+");
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Events(), u"A+D+");
  // The count is already zero, so a fourth free has nothing to release.
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(u"vntestmodule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Modules, RefusedAttachFailsTheLoad) {
  SetEnvironmentVariableW(u"VN_TEST_MODULE_REFUSE", u"1");
  EXPECT_EQ(LoadLibraryW(u"vntestmodule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  // A refused attach is followed by a detach, and the module does not stay loaded.
  EXPECT_EQ(Events(), u"A+D+");
  EXPECT_EQ(GetModuleHandleW(u"vntestmodule.dll"), nullptr);
}

TEST_F(Modules, BareNamesAreNeverTakenFromTheCurrentDirectory) {
  ScratchFolder folder;
  // A copy of a real module, so when the bare name is refused the cause is the search and not the
  // file.
  std::filesystem::copy_file(ProgramFolder() + "/vntestmodule.so", folder.hostPath("planted.so"));
  std::ofstream(folder.hostPath("fake.so")) << "not a library";
  WCHAR saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  // The Windows current directory and the host's are both moved here, so neither can supply the
  // bare name.
  ASSERT_TRUE(SetCurrentDirectoryW(folder.windows().c_str()));
  ASSERT_EQ(chdir(folder.host().c_str()), 0);
  EXPECT_EQ(LoadLibraryW(u"planted.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryW(u"nosuchmodule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  HMODULE planted = LoadLibraryW(folder(u"PLANTED.DLL").c_str());  // by path: found, ignoring case
  ASSERT_NE(planted, nullptr) << GetLastError();
  EXPECT_TRUE(FreeLibrary(planted));
  // A path that finds a file which is no library gives a format error, unlike a name that is not
  // found.
  EXPECT_EQ(LoadLibraryW(folder(u"fake.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  ASSERT_EQ(chdir(ProgramFolder().c_str()), 0);
  SetCurrentDirectoryW(saved);
}

TEST_F(Modules, TheProgramAndTheLayerHaveModuleHandles) {
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_TRUE(EndsWith(ModuleFileName(nullptr), u"\\platform_win32_kernel_tests"));
  EXPECT_EQ(ModuleFileName(program), ModuleFileName(nullptr));
  HMODULE layer = GetModuleHandleW(u"vnplatform.dll");
  ASSERT_NE(layer, nullptr);
  EXPECT_NE(layer, program);
  EXPECT_TRUE(EndsWith(ModuleFileName(layer), u"vnplatform.so"));
  // Exports are looked up by their C names, as DllGetClassObject and its kin are declared.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(layer, "VnRegisterModuleResources")),
            reinterpret_cast<void*>(&VnRegisterModuleResources));
  EXPECT_EQ(GetModuleHandleW(u"vntestmodule.dll"), nullptr);  // not loaded
  // The call is told of three characters, so it writes two and the terminator and returns 3. The
  // fourth element is a guard that must keep its 'x'.
  WCHAR tiny[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(GetModuleFileNameW(nullptr, tiny, 3), 3u);  // truncated and terminated
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(tiny[2], 0);
  EXPECT_EQ(tiny[3], u'x');
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x10), tiny, 3), 0u);
}

}  // namespace

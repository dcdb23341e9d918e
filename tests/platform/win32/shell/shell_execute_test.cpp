/*
 * Drives ShellExecuteW and ShellExecuteExW against file associations written to the current user's
 * registry, and checks which program and arguments come out or which error code. Each test writes
 * its files and associations first, since the calls look them up by path, extension and verb. A
 * recording launcher stands in for the real one, so requests can be read back as data. One case
 * runs after that launcher has gone out of scope, to exercise the default launcher's own refusal.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/launcher.h"
#include "platform/win32.h"
#include "tests/common/scratch_folder.h"
#include "tests/platform/win32/scoped_launcher.h"
#include "win32/kernel/path_names.h"

namespace {

// Registers a file type under the user's classes for one test.
class ScopedFileType {
 public:
  ScopedFileType(const std::u16string& extension, const std::u16string& progId,
                 const std::vector<std::pair<std::u16string, std::u16string>>& verbs)
      : extension_(extension), progId_(progId) {
    // The lookup takes two steps: the extension's default value names the class, and the class's
    // shell\verb\command key holds the command line.
    SetDefault(u"Software\\Classes\\" + extension, progId);
    for (const auto& [verb, command] : verbs) {
      SetDefault(u"Software\\Classes\\" + progId + u"\\shell\\" + verb + u"\\command", command);
    }
  }
  // Removes both trees with their sub-keys, so an association does not leak into a later test;
  // Software\Classes itself stays.
  ~ScopedFileType() {
    RegDeleteTreeW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + extension_).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + progId_).c_str());
  }
  static void SetDefault(const std::u16string& path, const std::u16string& value) {
    HKEY key = nullptr;
    // A failed assertion returns from this function only: the constructor carries on and the test
    // body still runs, with the failure recorded.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A null name sets the key's default value. The size is in bytes and counts the terminator:
    // "Directory" is 9 characters, so 20 bytes.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
  }

 private:
  std::u16string extension_;
  std::u16string progId_;
};

// The returned HINSTANCE is really a number: above 32 means success, anything else is an error
// code such as SE_ERR_NOASSOC.
INT_PTR ShellResult(HINSTANCE result) { return reinterpret_cast<INT_PTR>(result); }

TEST(ShellExecute, VerbOnAFileRunsTheRegisteredProgramOrIsRefused) {
  vntest::ScopedLauncher launcher;
  vntest::ScratchFolder scratch("vn-shell-files");
  std::filesystem::path folder = scratch.host();
  // A name a shell would act on: it stays one argument.
  std::filesystem::path document = folder / "a b&c;$(touch x).vntxt";
  std::ofstream(document) << "text";
  std::u16string file = vnp::HostToWindowsPath(document.string());
  ScopedFileType type(u".vntxt", u"VnText.Document",
                      {{u"open", u"\"\\opt\\editor\\vnedit.exe\" /open \"%1\" %*"},
                       {u"print", u"\\opt\\editor\\vnprint.exe"}});

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Asks for the process handle in hProcess, which the caller then has to close.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"open";
  info.lpFile = file.c_str();
  info.lpParameters = u"-x \"y z\"";
  info.nShow = SW_SHOW;
  ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
  EXPECT_GT(ShellResult(info.hInstApp), 32);
  ASSERT_NE(info.hProcess, nullptr);
  launcher->Processes().at(0)->Exit(0);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  std::vector<vnp::testing::LaunchRequest> requests = launcher->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].program, u"\\opt\\editor\\vnedit.exe");
  // "%1" became the document's path and %* the two parameters; quotes group words and are then
  // dropped, so "y z" is one argument.
  EXPECT_EQ(requests[0].arguments,
            (std::vector<std::u16string>{u"\\opt\\editor\\vnedit.exe", u"/open", file, u"-x", u"y z"}));
  EXPECT_EQ(requests[0].verb, u"open");
  EXPECT_EQ(requests[0].file, file);

  // No verb: "open"; a command without %1 gets the file as its last argument.
  EXPECT_GT(ShellResult(ShellExecuteW(nullptr, nullptr, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL)), 32);
  EXPECT_GT(ShellResult(ShellExecuteW(nullptr, u"print", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL)), 32);
  // The earlier vector is a copy and has to be fetched again. Index 0 is the first call, 1 the one
  // without a verb, 2 the print.
  requests = launcher->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].arguments, (std::vector<std::u16string>{u"\\opt\\editor\\vnprint.exe", file}));

  // Refusals start nothing.
  std::filesystem::path unknown = folder / "data.vnnone";
  std::ofstream(unknown) << "x";
  // Each case has one cause to show. The missing file ends in .gone, which this test gives no
  // association either, so SE_ERR_FNF shows that absence is reported ahead of a missing
  // association.
  struct Case {
    const char* what;
    LPCWSTR verb;
    std::u16string file;
    INT_PTR result;
  } cases[] = {
      {"no association", u"open", vnp::HostToWindowsPath(unknown.string()), SE_ERR_NOASSOC},
      {"verb not registered", u"edit", file, SE_ERR_NOASSOC},
      {"missing file", u"open", file + u".gone", SE_ERR_FNF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShellResult(ShellExecuteW(nullptr, c.verb, c.file.c_str(), nullptr, nullptr, SW_SHOW)), c.result) << c.what;
  }
  EXPECT_EQ(launcher->Requests().size(), 3u);
  SHELLEXECUTEINFOW bad{};
  // cbSize has to give the structure's size, and 1 does not.
  bad.cbSize = 1;
  EXPECT_FALSE(ShellExecuteExW(&bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ShellExecute, FoldersOpenWithTheirClassAndShellsAreNeverRun) {
  vntest::ScratchFolder scratch("vn-shell-folder");
  std::filesystem::path folder = scratch.host();
  std::u16string windowsFolder = vnp::HostToWindowsPath(folder.string());
  {
    vntest::ScopedLauncher launcher;
    // A folder has no extension to look up, so its verbs come from the class named Directory;
    // .vnunused only fills the constructor's first parameter.
    ScopedFileType directory(u".vnunused", u"Directory", {{u"open", u"\\opt\\files\\browse \"%1\""}});
    EXPECT_GT(ShellResult(ShellExecuteW(nullptr, u"open", windowsFolder.c_str(), nullptr, nullptr, SW_SHOWNORMAL)), 32);
    ASSERT_EQ(launcher->Requests().size(), 1u);
    EXPECT_EQ(launcher->Requests()[0].arguments, (std::vector<std::u16string>{u"\\opt\\files\\browse", windowsFolder}));
  }
  // With the real launcher, an association that names a shell is refused.
  std::filesystem::path marker = folder / "pwned";
  std::filesystem::path script = folder / "run.vnsh";
  // The script would create the marker, so the marker's absence shows it did not run.
  std::ofstream(script) << "touch " << marker.string() << "\n";
  ScopedFileType shellType(u".vnsh", u"VnShellScript", {{u"open", u"/bin/sh \"%1\""}});
  std::u16string file = vnp::HostToWindowsPath(script.string());
  EXPECT_EQ(ShellResult(ShellExecuteW(nullptr, u"open", file.c_str(), nullptr, nullptr, SW_SHOW)), SE_ERR_ACCESSDENIED);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace

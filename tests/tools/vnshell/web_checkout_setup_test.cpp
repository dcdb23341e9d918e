// The machine's web check-out set-up: the drive's settings, and the editor registered for the
// sample documents' types, which the shell starts on a file of a mapped drive with "edit" and
// which changes the file and ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host_configuration.h"
#include "platform/win32.h"
#include "platform/win32/shell/shell.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/machine_setup.h"

namespace {

std::u16string ReadText(HKEY root, const std::u16string& key, const WCHAR* name) {
  WCHAR buffer[512] = {};
  DWORD size = sizeof(buffer);
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return u"<none>";
  return buffer;
}

// Binary mode keeps "\r\n" as it is on disk, which the comparison of the edited file depends on.
std::string HostText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a data folder and a drive folder of its own. A failed assertion in SetUp keeps
// the test body from running without them.
class WebCheckoutSetup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ERROR_SUCCESS, vnhost::UseDataFolder(data_.host().c_str())); }
  // Passing null undoes the drive mapping and the data folder. This runs before the scratch folder
  // members are destroyed, so the host does not keep pointing at them.
  void TearDown() override {
    vnhost::MapDriveFolder(u'Q', nullptr);
    vnhost::UseDataFolder(nullptr);
  }
  vntest::ScratchFolder data_;
  vntest::ScratchFolder drive_;
};

TEST_F(WebCheckoutSetup, DriveSettingsAndAnEditorForEverySampleType) {
  const char* binary = std::getenv("VN_BINARY_DIR");
  // Has to stop the test here: the next line would build a string from a null pointer.
  ASSERT_NE(nullptr, binary);
  const std::string editor = std::string(binary) + "/bin/vnedit";
  ASSERT_EQ(ERROR_SUCCESS, vnshell::RegisterWebCheckout(editor, data_.host()));

  DWORD on = 0;
  DWORD size = sizeof(on);
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, vnshell::kDriveParametersKeyPath, u"WebCheckoutsFolder",
                                        RRF_RT_REG_DWORD, nullptr, &on, &size));
  EXPECT_EQ(1u, on);
  // The add-in watches the editor only with the client's "MonitorCheckin" on.
  DWORD watch = 0;
  // RegGetValueW writes the size it used back into this variable, so it is set again before each
  // read.
  size = sizeof(watch);
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, vnshell::kClientOutlookOptionsKeyPath,
                                        vnshell::kMonitorCheckinValueName, RRF_RT_REG_DWORD, nullptr, &watch, &size));
  EXPECT_EQ(1u, watch);
  EXPECT_EQ(u".vsd", ReadText(HKEY_LOCAL_MACHINE, vnshell::kDriveWebCheckoutKeyPath, u"ForceEditVerb"));
  for (const WCHAR* extension : vnshell::kSampleDocumentTypes) {
    const std::u16string progId = ReadText(HKEY_CLASSES_ROOT, extension, nullptr);
    SCOPED_TRACE(std::string(progId.begin(), progId.end()));
    EXPECT_NE(u"<none>", progId);
    // Follows the lookup by extension: its default value names the class, and the class holds one
    // command for each verb. "open" must carry the same command as "edit", so either verb starts
    // the editor.
    const std::u16string edit = ReadText(HKEY_CLASSES_ROOT, progId + u"\\shell\\edit\\command", nullptr);
    EXPECT_NE(std::u16string::npos, edit.find(u"vnedit")) << "the editor's edit command";
    EXPECT_EQ(edit, ReadText(HKEY_CLASSES_ROOT, progId + u"\\shell\\open\\command", nullptr));
  }
  // The user's choice goes before the class registered for the extension, so both must name the
  // same class.
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, u".txt", nullptr),
            ReadText(HKEY_CURRENT_USER,
                     u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.txt\\UserChoice", u"ProgID"));

  // The editor, started by the shell on a file of a mapped drive, changes it and ends.
  std::filesystem::create_directories(drive_.hostPath("Document-105"));
  std::ofstream(drive_.hostPath("Document-105/Minutes.txt"), std::ios::binary) << "minutes";
  ASSERT_EQ(ERROR_SUCCESS, vnhost::MapDriveFolder(u'Q', drive_.host().c_str()));
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  // Without this flag no process handle comes back, and there would be nothing to wait for. The
  // handle is then the caller's to close.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"edit";
  info.lpFile = u"Q:\\Document-105\\Minutes.txt";
  info.nShow = SW_SHOW;
  ASSERT_TRUE(ShellExecuteExW(&info));
  ASSERT_NE(nullptr, info.hProcess);
  // The limit of 60 seconds turns an editor that does not end into a failure instead of a hang.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, 60000));
  DWORD exitCode = 99;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &exitCode));
  CloseHandle(info.hProcess);
  EXPECT_EQ(0u, exitCode);
  // The file was written without a line end, so the first "\r\n" is the editor's doing as well.
  EXPECT_EQ("minutes\r\nEdited with vnedit.\r\n", HostText(drive_.hostPath("Document-105/Minutes.txt")));
}

TEST_F(WebCheckoutSetup, QuoteInAPathIsRefusedAndTheEditorFailsOnAMissingFile) {
  // A quote would change the registered command line.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, vnshell::RegisterWebCheckout("/opt/a\"b/vnedit", data_.host()));

  const std::string editor = std::string(std::getenv("VN_BINARY_DIR")) + "/bin/vnedit";
  // A std::u16string rather than a literal, because CreateProcessW may write into its command
  // line. Both paths are quoted so that spaces cannot split them.
  std::u16string command = u"\"" + vnshell::WindowsPath(editor) + u"\" \"Q:\\missing.txt\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started.hProcess, 60000));
  // Neither 0 nor 1, so an exit code that was not filled in cannot pass for the editor's answer.
  DWORD exitCode = 99;
  GetExitCodeProcess(started.hProcess, &exitCode);
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  EXPECT_EQ(1u, exitCode) << "nothing to edit: a failure, not a success";
}

}  // namespace

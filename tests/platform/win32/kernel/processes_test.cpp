/*
 * Starts processes through CreateProcessW and checks how a command line is split, what the child
 * receives, how it is waited for and ended, and which programs are refused. The CreateProcess
 * tests run a real child program that reports its arguments in a file and ends with a requested
 * code. The Launcher tests install a ScopedLauncher, which records each request and lets the test
 * decide when the process becomes idle or exits. Start feeds both kinds and keeps the error code
 * next to the result. Whoever starts a process successfully has to close both of its handles.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/joined_text.h"
#include "platform/testing/launcher.h"
#include "platform/win32.h"
#include "tests/platform/win32/child_program.h"
#include "tests/platform/win32/scoped_launcher.h"
#include "win32/kernel/path_names.h"
#include "platform/win32/kernel/utf.h"

namespace {

std::u16string ChildPath() { return vntest::ChildProgramPath(); }

// The process id in the name keeps test runs going on at the same time from using each other's
// files.
std::filesystem::path ScratchFile(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(GetCurrentProcessId()));
}

// The arguments the child wrote, NUL after each.
std::vector<std::string> ReadArguments(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  // Each NUL closes one argument, so two in a row give an empty one: "a\0\0" yields "a" and "".
  // Text after the last NUL is dropped.
  for (size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
    arguments.push_back(all.substr(start, end - start));
  }
  return arguments;
}

// The error means something only when ok is FALSE; the handles in info are the caller's to close.
struct Started {
  BOOL ok = FALSE;
  DWORD error = 0;
  PROCESS_INFORMATION info{};
};

// The command line is taken by value because CreateProcessW wants a buffer it may write to, which
// a literal is not.
Started Start(std::u16string commandLine, LPCWSTR application = nullptr) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  Started started;
  started.ok = CreateProcessW(application, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &started.info);
  // Read straight after the call, before anything else can change the thread's last error.
  started.error = GetLastError();
  return started;
}

// Backslashes are special only in front of a quote: 2n of them give n and the quote acts as a
// delimiter, while 2n+1 give n and a literal quote. So three backslashes and a quote become one
// backslash and a quote.
TEST(CommandLineToArgv, WindowsRules) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> expected;
  } cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x.exe\" -o", {u"C:\\Program Files\\x.exe", u"-o"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\\\\b", {u"p", u"a\\\\b"}},                // backslashes not before a quote stay
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},            // 2n+1 backslashes and a quote
      {u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}},        // 2n backslashes close the quote
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},              // "" inside quotes
      {u"p \"\"", {u"p", u""}},                        // an empty argument
      {u"p\ta  \t b", {u"p", u"a", u"b"}},             // tabs and runs of blanks
      {u"\"pro\\\"g a", {u"pro\\", u"g", u"a"}},       // no backslash rules in the program name
      {u" p", {u"", u"p"}},                            // a leading blank: an empty program name
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
  };
  for (const Case& c : cases) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(c.line, &count);
    ASSERT_NE(argv, nullptr);
    // Copied into strings first, because the one LocalFree below releases the array together with
    // the text it points to.
    std::vector<std::u16string> got(argv, argv + count);
    EXPECT_EQ(got, c.expected) << vnp::Utf16ToUtf8(c.line);
    EXPECT_EQ(argv[count], nullptr);
    LocalFree(argv);
  }
  int count = 0;
  EXPECT_EQ(CommandLineToArgvW(u"x", nullptr), nullptr);
  // An empty command line does not give an empty list but the path of the running program.
  LPWSTR* self = CommandLineToArgvW(u"", &count);  // the program itself
  ASSERT_EQ(count, 1);
  EXPECT_NE(std::u16string(self[0]).find(u"platform_win32_kernel_tests"), std::u16string::npos);
  LocalFree(self);
}

TEST(CreateProcess, RealChildExitCodeAndArgumentsWithoutAShell) {
  std::filesystem::path out = ScratchFile("vn-args");
  std::filesystem::path marker = ScratchFile("vn-pwned");
  // A marker left by an earlier run would look like a shell having acted on the text.
  std::filesystem::remove(marker);
  // Text a shell would act on: it reaches the child as plain arguments.
  const std::u16string markerPath = vnp::Utf8ToUtf16(marker.string());
  std::u16string hostile = vntest::JoinedText(u"a; touch ", markerPath, u" && $(touch ", markerPath, u") | `id` > x");
  // The child gets a mode, the file to write its arguments to, the exit code 42, and then the
  // arguments under test. Only those last four appear in the file.
  std::u16string line = vntest::JoinedText(u"\"", ChildPath(), u"\" args \"", vnp::Utf8ToUtf16(out.string()), u"\" 42 \"",
                                           hostile, u"\" *.txt 'q' \"\"");
  Started child = Start(line);
  ASSERT_TRUE(child.ok) << child.error;
  EXPECT_NE(child.info.dwProcessId, 0u);
  EXPECT_EQ(GetProcessId(child.info.hProcess), child.info.dwProcessId);
  // The wait must come first: before the child ends its exit code is not final and its file may be
  // incomplete.
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
  EXPECT_EQ(code, 42u);
  // Without a shell in between, the star is not expanded, single quotes stay part of the text, and
  // the empty pair of quotes still counts as an argument.
  std::vector<std::string> expected = {vnp::Utf16ToUtf8(hostile), "*.txt", "'q'", ""};
  EXPECT_EQ(ReadArguments(out), expected);
  EXPECT_FALSE(std::filesystem::exists(marker));
  CloseHandle(child.info.hThread);
  CloseHandle(child.info.hProcess);
  std::filesystem::remove(out);
}

TEST(CreateProcess, CommandInterpretersAndScriptsAreRefused) {
  std::filesystem::path marker = ScratchFile("vn-shell");
  std::filesystem::remove(marker);
  std::u16string touch = vnp::Utf8ToUtf16("touch " + marker.string());
  // The same interpreters by full path, by bare name and with Windows separators, so that no
  // spelling gets round the refusal.
  const std::u16string lines[] = {
      u"/bin/sh -c \"" + touch + u"\"",
      u"sh -c \"" + touch + u"\"",
      u"bash -c \"" + touch + u"\"",
      u"cmd.exe /c \"" + touch + u"\"",
      u"\\bin\\dash -c \"" + touch + u"\"",
  };
  for (const std::u16string& line : lines) {
    Started started = Start(line);
    EXPECT_FALSE(started.ok) << vnp::Utf16ToUtf8(line);
    EXPECT_EQ(started.error, ERROR_ACCESS_DENIED) << vnp::Utf16ToUtf8(line);
  }
  // Here the script is named as the application while the command line is harmless, so the check
  // has to look at that parameter too.
  Started script = Start(u"x", u"\\tmp\\install.bat");
  EXPECT_FALSE(script.ok);
  EXPECT_FALSE(std::filesystem::exists(marker));

  Started missing = Start(u"\\no\\such\\program.exe");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.error == ERROR_FILE_NOT_FOUND || missing.error == ERROR_PATH_NOT_FOUND) << missing.error;
}

TEST(CreateProcess, WaitTerminateAndOpen) {
  Started child = Start(vntest::JoinedText(u"\"", ChildPath(), u"\" sleep 30000"));
  ASSERT_TRUE(child.ok) << child.error;
  // The child sleeps for 30 seconds, so a wait of 50 ms must run out and the exit code still reads
  // STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 50), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForInputIdle(child.info.hProcess, 0), 0u);

  // A second handle to the same process, found by its id. Ending the process through this handle
  // must show through the first one as well.
  HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, child.info.dwProcessId);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(TerminateProcess(opened, 9));
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
  EXPECT_EQ(code, 9u);
  // The recorded exit code 9 stands; a process that has ended cannot be ended again with another
  // code.
  EXPECT_FALSE(TerminateProcess(opened, 1));  // it has ended
  CloseHandle(opened);
  CloseHandle(child.info.hThread);
  CloseHandle(child.info.hProcess);

  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  CloseHandle(self);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetExitCodeProcess(reinterpret_cast<HANDLE>(0x4444), &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Launcher, RecordsStartsAndScriptsTheirLives) {
  vntest::ScopedLauncher launcher;
  // No such program needs to exist, as the launcher takes the request in place of the system.
  Started tool = Start(u"\"\\opt\\Vantorial\\PstToVN.exe\" -o -k \"\\data\\My Folder\"");
  ASSERT_TRUE(tool.ok);
  std::vector<vnp::testing::LaunchRequest> requests = launcher->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The quotes are gone from the program and from the argument with a blank, so the request holds
  // the line already split.
  EXPECT_EQ(requests[0].program, u"\\opt\\Vantorial\\PstToVN.exe");
  EXPECT_EQ(requests[0].arguments,
            (std::vector<std::u16string>{u"\\opt\\Vantorial\\PstToVN.exe", u"-o", u"-k", u"\\data\\My Folder"}));

  auto process = launcher->Processes().at(0);
  // While the process is not idle the wait lasts its full 30 ms and times out; once it is idle
  // even a zero timeout succeeds.
  process->SetInputIdle(false);
  EXPECT_EQ(WaitForInputIdle(tool.info.hProcess, 30), static_cast<DWORD>(WAIT_TIMEOUT));
  process->SetInputIdle(true);
  EXPECT_EQ(WaitForInputIdle(tool.info.hProcess, 0), 0u);
  // The short sleep gives the main thread time to enter its wait, so the exit has to wake a waiter
  // and is not merely found afterwards.
  std::thread ender([process] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    process->Exit(5);
  });
  EXPECT_EQ(WaitForSingleObject(tool.info.hProcess, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(tool.info.hThread, 0), WAIT_OBJECT_0);  // the main thread ended with it
  ender.join();
  DWORD code = 0;
  GetExitCodeProcess(tool.info.hProcess, &code);
  EXPECT_EQ(code, 5u);
  CloseHandle(tool.info.hThread);
  CloseHandle(tool.info.hProcess);

  // The prepared error must come out of CreateProcessW unchanged, as the last error of a failed
  // start.
  launcher->FailNextStart(ERROR_FILE_NOT_FOUND);
  Started failed = Start(u"VnToLfs.exe -o -k 0x3 Collection-42");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, ERROR_FILE_NOT_FOUND);

  const WCHAR path[] = u"\\data\\doc.txt";
  SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, path, nullptr);
  // The flag decides how the item pointer is read: PATHW as wide text, PATHA as ANSI bytes, where
  // E9 becomes U+00E9.
  SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHA, "\\data\\caf\xe9.txt", nullptr);
  std::vector<vnp::testing::ShellChange> changes = launcher->ShellChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].eventId, SHCNE_UPDATEITEM);
  EXPECT_EQ(changes[0].item1, u"\\data\\doc.txt");
  EXPECT_EQ(changes[1].item1, u"\\data\\caf\u00e9.txt");  // the ANSI code page is 1252
}

TEST(Launcher, BadCallsAreRefused) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  EXPECT_FALSE(CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A writable array, since the command line parameter is not const.
  WCHAR line[] = u"prog";
  EXPECT_FALSE(CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  // Creating a process suspended is refused outright and not quietly ignored, so a caller cannot
  // end up with a process that is already running.
  EXPECT_FALSE(CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace

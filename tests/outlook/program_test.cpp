// The host program started as a child through the platform's launcher, as OUTLOOK.EXE and
// as WINWORD.EXE, on a machine this process set up in a shared data folder.
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "platform/host_configuration.h"
#include "runtime_fixture.h"
#include "win32/kernel/path_names.h"

namespace outlooktest {
namespace {

using rttest::Ref;

// Run waits up to this long twice, first for ready or exit and then for exit after the quit event,
// so one child can hold a test for two minutes.
constexpr DWORD kChildWaitMs = 60000;
constexpr DWORD kExitStopped = 0;
constexpr DWORD kExitStartFailed = 4;

// The programs are built beside the test program.
std::u16string ProgramPath(const char* name) {
  // readlink adds no terminator, so the text is built from the returned length. The cut at the
  // last slash turns /b/tests/t into /b/tests, and the fallback ./x into a single dot.
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string("./x");
  folder.resize(folder.rfind('/'));
  return vnp::HostToWindowsPath(folder + "/" + name);
}

// Widens byte by byte, which is right for ASCII text only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class HostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("vnoutlook-program-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    // Comes before the MAPI calls so that the profile made below lands in the folder the child is
    // given with /datafolder.
    ASSERT_EQ(vnhost::UseDataFolder(folder_.string().c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    rttest::RegisterTestService();
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->CreateProfile(const_cast<LPWSTR>(kProfile), nullptr, 0, 0), S_OK);
    Ref<IMsgServiceAdmin> services;
    ASSERT_EQ(admin->AdminServices(const_cast<LPWSTR>(kProfile), nullptr, 0, 0, services.out()), S_OK);
    ASSERT_EQ(services->CreateMsgService(const_cast<LPWSTR>(rttest::kServiceName), nullptr, 0, 0), S_OK);
  }
  void TearDown() override {
    MAPIUninitialize();
    vnhost::UseDataFolder(nullptr);
    std::filesystem::remove_all(folder_);
  }

  // Starts the program with the arguments; its exit code once it ended (the quit event is
  // set when it signalled that it runs), or 0xFFFF when it never started.
  DWORD Run(const char* program, const std::u16string& arguments, bool* ready) {
    const std::u16string readyName = u"vnoutlook-ready-" + Wide(std::to_string(getpid()));
    const std::u16string quitName = u"vnoutlook-quit-" + Wide(std::to_string(getpid()));
    // Manual-reset and initially unset. Run closes both handles before it returns, because a later
    // Run uses the same names and would otherwise open events that are still set.
    HANDLE readyEvent = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    HANDLE quitEvent = CreateEventW(nullptr, TRUE, FALSE, quitName.c_str());
    std::u16string line = u"\"" + ProgramPath(program) + u"\" /datafolder \"" + Wide(folder_.string()) + u"\" " +
                          arguments + u" /readyevent " + readyName + u" /quitevent " + quitName;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Stays when CreateProcessW fails; ready is then left as the caller set it.
    DWORD code = 0xFFFF;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      // Waiting on the process too ends the wait early when the child exits without signalling.
      // Index 0 is the ready event, so an exit or a timeout gives false.
      const HANDLE either[] = {readyEvent, info.hProcess};
      *ready = WaitForMultipleObjects(2, either, FALSE, kChildWaitMs) == WAIT_OBJECT_0;
      // Read before the quit event is set, while the child is still up.
      if (*ready) ReadRegistration();
      SetEvent(quitEvent);
      WaitForSingleObject(info.hProcess, kChildWaitMs);
      // A child that outlasts the second wait yields STILL_ACTIVE (259), which matches no expected
      // code.
      GetExitCodeProcess(info.hProcess, &code);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
    CloseHandle(readyEvent);
    CloseHandle(quitEvent);
    return code;
  }

  // What the running program registered, read through the shared registry.
  void ReadRegistration() {
    char16_t text[128] = {};
    // In bytes, as RegGetValueW counts: 256 for the 128 characters.
    DWORD size = sizeof text;
    curVer_ = RegGetValueW(HKEY_CLASSES_ROOT, u"Outlook.Application\\CurVer", nullptr, RRF_RT_REG_SZ, nullptr, text,
                           &size) == ERROR_SUCCESS
                  ? text
                  : u"<missing>";
  }

  static constexpr char16_t kProfile[] = u"Child profile";
  std::filesystem::path folder_;
  std::u16string curVer_;
};

TEST_F(HostProgramTest, RunsUnderEitherNameRegistersAndStopsCleanly) {
  const struct {
    const char* program;
    // The versions differ, so a value left from the first run cannot satisfy the second.
    const char16_t* major;
  } cases[] = {{"OUTLOOK.EXE", u"15"}, {"WINWORD.EXE", u"14"}};
  for (const auto& c : cases) {
    bool ready = false;
    curVer_.clear();
    EXPECT_EQ(Run(c.program, std::u16string(u"/profile \"") + kProfile + u"\" /version " + c.major, &ready),
              kExitStopped)
        << c.program;
    EXPECT_TRUE(ready) << c.program;
    EXPECT_EQ(curVer_, std::u16string(u"Outlook.Application.") + c.major) << c.program;
  }
}

TEST_F(HostProgramTest, AProfileItCannotLogOnToEndsTheProgram) {
  // Starts true so that the check for false also proves Run launched the child and wrote the
  // result.
  bool ready = true;
  EXPECT_EQ(Run("OUTLOOK.EXE", u"/profile \"no such profile\"", &ready), kExitStartFailed);
  EXPECT_FALSE(ready);
  bool unused = false;
  // Run appends /readyevent directly after /version, so another switch stands where the value
  // belongs.
  EXPECT_EQ(Run("OUTLOOK.EXE", u"/version", &unused), 2u) << "a switch without its value";
}

}  // namespace
}  // namespace outlooktest

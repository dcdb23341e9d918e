// Two processes on one profile in a data folder: what one process configures, the other
// logs on to, and what the other writes, the first one reads.
#include "runtime_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/host_configuration.h"

namespace rttest {
namespace {

// Checks that a profile in a data folder is shared between processes. The test configures a store,
// runs a second program on the same folder through RunPeer, and then reads back a value the peer
// wrote. RunPeer waits for the peer to end and returns its exit code, or -1 if it could not be
// started and -2 if waiting failed or it did not exit normally.
int RunPeer(const std::string& folder, const std::string& profile, const std::string& storeName) {
  // The peer is built beside the test program.
  const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vnrt_peer").string();
  std::vector<std::string> args = {program, folder, profile, storeName};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not change or go before the spawn. The
  // list has to end with a null pointer.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

TEST(SharedProfile, AnotherProcessLogsOnToTheStoresThisOneConfigured) {
  // The process id keeps simultaneous runs apart; whatever an earlier process with the same id
  // left is removed first.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vnrt-shared-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  // Chosen before MAPIInitialize, so that the profile is created in this folder, where the peer
  // looks for it.
  ASSERT_EQ(vnhost::UseDataFolder(folder.string().c_str()), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  RegisterTestService();
  WCHAR profile[] = u"Shared";
  {
    // The block releases the administration objects before the peer starts.
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->CreateProfile(profile, nullptr, 0, 0), S_OK);
    Ref<IMsgServiceAdmin> services;
    ASSERT_EQ(admin->AdminServices(profile, nullptr, 0, 0, services.out()), S_OK);
    ASSERT_EQ(services->CreateMsgService(const_cast<LPWSTR>(kServiceName), nullptr, 0, 0), S_OK);
    Ref<IMAPITable> table;
    ASSERT_EQ(services->GetMsgServiceTable(0, table.out()), S_OK);
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(1, columns) = {1, {PR_SERVICE_UID}};
    ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    MAPIUID service = UidOf(rows->aRow[0].lpProps[0]);
    FreeProws(rows);
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME_W;
    name.Value.lpszW = const_cast<LPWSTR>(u"Shared store");
    ASSERT_EQ(services->ConfigureMsgService(&service, 0, 0, 1, &name), S_OK);
  }
  EXPECT_EQ(RunPeer(folder.string(), "Shared", "Shared store"), 0);
  // The peer's write to the profile is seen here.
  Ref<IMAPISession> session;
  // A new session, opened after the peer has ended.
  ASSERT_EQ(MAPILogonEx(0, profile, nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, session.out()), S_OK);
  Ref<IProfSect> section;
  ASSERT_EQ(session->OpenProfileSection(const_cast<LPMAPIUID>(&MUID_PROFILE_INSTANCE), nullptr, 0, section.out()), S_OK);
  LPSPropValue mark = nullptr;
  // This test never sets the property itself, so the value 42 can only have come from the peer.
  ASSERT_EQ(HrGetOneProp(section.p, PROP_TAG(PT_LONG, 0x6710), &mark), S_OK);
  EXPECT_EQ(mark->Value.l, 42);
  MAPIFreeBuffer(mark);
  // Released by hand because both would otherwise live to the end of the function, past
  // MAPIUninitialize.
  section.reset();
  session.reset();
  MAPIUninitialize();
  // Leaves the data folder after MAPI is shut down and before its files are deleted.
  vnhost::UseDataFolder(nullptr);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace rttest

// A request recorded by another client program, in the whole system: vnshell's Outlook runs
// VNOLAddin, and a process of its own (sharing the client's notices through
// VN_CLIENT_SHARED_STATE and the registry through the data folder) records a folder request
// and posts the recorded-request notice. The add-in's worker answers it into the request's
// key: the folder's server handle, the refresh's result, the notice's server value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "addin/exec_result_request.h"
#include "program_folder.h"
#include "store_logon_fixture.h"
#include "support/registry_keys.h"
#include "tests/common/hex_text.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/shell_session.h"

namespace addin_request_process_e2e {
namespace {

constexpr ULONGLONG kAnswerWaitMs = 30000;
constexpr DWORD kPollMs = 200;
constexpr const char* kNoticeValue = "0x0200000A";
constexpr DWORD kNoticeValueNumber = 0x0200000A;

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }


TEST(AddinRequestFromAnotherProcess, IsAnsweredIntoItsKeyByTheAddinsWorker) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vnaddinrequest"};
  // Before the client starts in this process: its notices are shared with the other program.
  ASSERT_EQ(setenv("VN_CLIENT_SHARED_STATE", scratch.hostPath("client-state").c_str(), 1), 0);
  const vnshell::ShellOptions options{scratch.hostPath("data"), std::string(source) + "/samples/server"};
  std::string error;
  vnshell::ShellSession session;
  ASSERT_TRUE(session.Start(options, &error)) << error;
  std::u16string storeHex, subtreeHex;
  session.RunOnUiThread([&] {
    // The server's store as the store table names it, as a client program finds it.
    for (const vnoutlook::StoreView& view : session.Outlook().Stores())
      if (!view.isDefault) storeHex = vntest::UpperHex(view.entryId);
    subtreeHex = storetest::EntryIdHex(session.Subtree());
  });
  ASSERT_FALSE(storeHex.empty());
  ASSERT_FALSE(subtreeHex.empty());

  const vntest::CommandOutcome posted = vntest::RunCommand(
      e2etest::Quoted(e2etest::ProgramFolder() + "/vnclient_record_request") + " " +
          e2etest::Quoted(options.dataFolder) + " 6 " + Narrow(storeHex) + " " + Narrow(subtreeHex) + " " +
          kNoticeValue,
      scratch.hostPath("peer-stderr.txt"));
  ASSERT_EQ(posted.status, 0) << posted.err;

  // "Time" goes from waiting to taken, then to the answer's time once the rest is written.
  VNClientRegistryKey key(u"VNCMS\\ExecResult\\6");
  const auto answered = [&key] {
    const DWORD time = key.QueryDword(u"Time", kRequestWaiting);
    key.Close();
    return time != kRequestWaiting && time != kRequestTaken;
  };
  const ULONGLONG deadline = GetTickCount64() + kAnswerWaitMs;
  while (!answered() && GetTickCount64() < deadline) Sleep(kPollMs);
  ASSERT_TRUE(answered()) << "answered by the add-in's worker";
  EXPECT_EQ(key.QueryDword(u"RES", 0xDEADBEEF), 0u);
  EXPECT_EQ(key.QueryDword(u"HR", 0xDEADBEEF), 0u);
  EXPECT_EQ(key.QueryDword(u"ServerId", 0), kNoticeValueNumber);
  WCHAR handle[kRequestTextChars] = {};
  key.QueryString(u"Handle", handle, kRequestTextChars);
  EXPECT_EQ(std::u16string(handle), u"Workspace-10") << "the subtree stands for the server's root container";
}

}  // namespace
}  // namespace addin_request_process_e2e

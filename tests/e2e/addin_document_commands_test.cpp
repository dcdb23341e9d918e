// The add-in's document commands in the whole system: the main job's machine with VNOLAddin
// loaded by the simulated Outlook over the sample server, the client's companion tools
// installed by the machine set-up, and the ribbon's tool buttons pressed through vnshell's
// ribbon command on a mailbox folder and on a server collection: each tool runs with the
// argument vector the command gave it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "outlook_user_fixture.h"
#include "tests/common/scratch_folder.h"
#include "tools/argument_record/argument_record.h"
#include "tools/vnshell/client_programs.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/ribbon_commands.h"
#include "tools/vnshell/shell_session.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/user_actions.h"

namespace {

using outlookuser::FindTreeFolder;
using outlookuser::kMailboxName;

constexpr ULONG kServerIdTag = 0x660C0003;
constexpr ULONG kServerHandleTag = 0x6612001E;
// How long a started tool may take to write its record on a loaded machine.
constexpr auto kToolRunLimit = std::chrono::seconds(30);

// The runs the tool recorded, once it recorded `runs` of them (or the limit passed).
std::vector<std::vector<std::string>> WaitForRuns(const std::string& record, size_t runs) {
  const auto limit = std::chrono::steady_clock::now() + kToolRunLimit;
  std::vector<std::vector<std::string>> found = vntools::ReadArgumentRecord(record);
  while (found.size() < runs && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    found = vntools::ReadArgumentRecord(record);
  }
  return found;
}

std::vector<std::string> Operands(const std::vector<std::string>& run) {
  return run.empty() ? run : std::vector<std::string>(run.begin() + 1, run.end());
}

TEST(AddinDocumentCommands, TheToolButtonsStartTheInstalledToolsWithTheFoldersArguments) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vnaddincommands"};
  const std::string data = scratch.hostPath("data");
  const std::string programs = data + "/" + vnshell::kClientProgramsFolder + "/Programs";
  vnshell::ShellSession session;
  std::string error;
  ASSERT_TRUE(session.Start({data, std::string(source) + "/samples/server"}, &error)) << error;

  // A personal folder: the upload tool with its full Outlook path.
  const vnoutlook::UiFolder inbox = FindTreeFolder(session.Outlook(), kMailboxName, u"Inbox");
  ASSERT_EQ(S_OK, vnoutlook::actions::SelectFolder(session.Outlook(), inbox.folderHex, inbox.storeHex));
  std::vector<std::u16string> lines;
  ASSERT_EQ(S_OK, vnshell::RunRibbonCommand(session, {"press", "ButtonImport"}, &lines));
  const auto uploads = WaitForRuns(vntools::ArgumentRecordPath(programs + "/PstToVN.exe"), 1);
  ASSERT_EQ(1u, uploads.size());
  EXPECT_EQ((std::vector<std::string>{"-o", "-k", "\\\\" + vnshell::Utf8(kMailboxName) + "\\Inbox"}),
            Operands(uploads[0]));

  // A server collection: the download tool with the server's id and the folder's handle.
  const vnoutlook::UiFolder policies = FindTreeFolder(session.Outlook(), u"", u"Policies");
  std::string handle;
  ULONG serverId = 0;
  session.RunOnUiThread([&] {
    rttest::Ref<IMAPIFolder> folder;
    storetest::OpenById(session.Store(), storetest::ChildId(session.Subtree(), u"Policies"), folder);
    ASSERT_NE(nullptr, folder.p);
    LPSPropValue value = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(folder.p, kServerIdTag, &value));
    serverId = static_cast<ULONG>(value->Value.l);
    MAPIFreeBuffer(value);
    ASSERT_EQ(S_OK, HrGetOneProp(folder.p, kServerHandleTag, &value));
    handle = value->Value.lpszA;
    MAPIFreeBuffer(value);
  });
  ASSERT_EQ(0u, handle.rfind("Collection-", 0)) << handle;
  ASSERT_EQ(S_OK, vnoutlook::actions::SelectFolder(session.Outlook(), policies.folderHex, policies.storeHex));
  ASSERT_EQ(S_OK, vnshell::RunRibbonCommand(session, {"press", "ButtonExport"}, &lines));
  const auto downloads = WaitForRuns(vntools::ArgumentRecordPath(programs + "/VnToLfs.exe"), 1);
  ASSERT_EQ(1u, downloads.size());
  char hexId[16];
  std::snprintf(hexId, sizeof hexId, "0x%lX", static_cast<unsigned long>(serverId));
  EXPECT_EQ((std::vector<std::string>{"-o", "-k", hexId, handle}), Operands(downloads[0]));

  // The other way round each button refuses, and starts nothing.
  ASSERT_EQ(S_OK, vnshell::RunRibbonCommand(session, {"press", "ButtonImport"}, &lines));
  ASSERT_EQ(S_OK, vnoutlook::actions::SelectFolder(session.Outlook(), inbox.folderHex, inbox.storeHex));
  ASSERT_EQ(S_OK, vnshell::RunRibbonCommand(session, {"press", "ButtonExport"}, &lines));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(1u, vntools::ReadArgumentRecord(vntools::ArgumentRecordPath(programs + "/PstToVN.exe")).size());
  EXPECT_EQ(1u, vntools::ReadArgumentRecord(vntools::ArgumentRecordPath(programs + "/VnToLfs.exe")).size());
}

}  // namespace

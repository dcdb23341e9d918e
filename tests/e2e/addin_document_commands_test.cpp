// The add-in's document commands in the whole system: the main job's machine with VNOLAddin
// loaded by the simulated Outlook over the sample server, the client's companion tools
// installed by the machine set-up, and the ribbon's tool buttons pressed through vnshell's
// ribbon command on a mailbox folder and on a server collection: each tool runs with the
// argument vector the command gave it; the lock box ticked on a selected document locks it
// on the server and the ribbon shows its owner.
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
#include "vnclient/ids.h"
#include "vnclient/item.h"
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

// The server's lock of an item: its state and owner ("Name (User-n)"), read afresh.
struct ServerLock {
  LONG state = 0;
  std::u16string owner;
};
ServerLock ReadServerLock(const char16_t* handle) {
  ServerLock lock;
  IItemObj* item = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                              reinterpret_cast<void**>(&item))))
    return lock;
  BSTR text = SysAllocString(handle);
  LONG status = 0;
  if (SUCCEEDED(item->SetHandle(text)) && SUCCEEDED(item->Fetch(&status)) && status == 0) {
    item->GetLockState(&lock.state);
    BSTR owner = nullptr;
    if (SUCCEEDED(item->GetLockOwner(&owner)) && owner != nullptr) lock.owner = owner;
    SysFreeString(owner);
  }
  SysFreeString(text);
  item->Release();
  return lock;
}

TEST(AddinDocumentCommands, TheLockBoxLocksTheSelectedDocumentOnTheServerAndShowsItsOwner) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vnaddinlockbox"};
  vnshell::ShellSession session;
  std::string error;
  ASSERT_TRUE(session.Start({scratch.hostPath("data"), std::string(source) + "/samples/server"}, &error)) << error;
  ASSERT_EQ(0, ReadServerLock(u"Document-100").state) << "the sample's handbook starts unlocked";

  const vnoutlook::UiFolder policies = FindTreeFolder(session.Outlook(), u"", u"Policies");
  ASSERT_EQ(S_OK, vnoutlook::actions::SelectFolder(session.Outlook(), policies.folderHex, policies.storeHex));
  storetest::Bytes handbook;
  session.RunOnUiThread([&] {
    rttest::Ref<IMAPIFolder> folder;
    storetest::OpenById(session.Store(), storetest::ChildId(session.Subtree(), u"Policies"), folder);
    ASSERT_NE(nullptr, folder.p);
    rttest::Ref<IMAPITable> contents;
    ASSERT_EQ(S_OK, folder.p->GetContentsTable(0, &contents.p));
    ASSERT_EQ(1, storetest::CountSubject(contents.p, u"Employee handbook", &handbook));
  });
  ASSERT_EQ(S_OK, vnoutlook::actions::SelectItems(session.Outlook(), {vnoutlook::actions::EntryIdHex(handbook)}));

  std::vector<std::u16string> lines;
  ASSERT_EQ(S_OK, vnshell::RunRibbonCommand(session, {"check", "btnTmpVnLockState", "on"}, &lines));
  const ServerLock locked = ReadServerLock(u"Document-100");
  EXPECT_NE(0, locked.state) << "locked on the server";
  ASSERT_FALSE(locked.owner.empty());
  const std::u16string ownerName = locked.owner.substr(0, locked.owner.rfind(u" ("));
  std::u16string shown;
  for (const std::u16string& line : lines) shown += line + u"\n";
  EXPECT_NE(std::u16string::npos, shown.find(u"btnTmpVnLockState")) << vnshell::Utf8(shown);
  EXPECT_NE(std::u16string::npos, shown.find(ownerName)) << vnshell::Utf8(shown);

  // Unticked, the lock goes and so does the owner.
  ASSERT_EQ(S_OK, vnshell::RunRibbonCommand(session, {"check", "btnTmpVnLockState", "off"}, &lines));
  EXPECT_EQ(0, ReadServerLock(u"Document-100").state);
  shown.clear();
  for (const std::u16string& line : lines) shown += line + u"\n";
  EXPECT_EQ(std::u16string::npos, shown.find(ownerName)) << vnshell::Utf8(shown);
}

}  // namespace

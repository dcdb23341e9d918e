// A server mapped by another program of the desktop client, in the whole system: vnshell's
// Outlook runs VNOLAddin, and a process of its own (sharing the client's notices through
// VN_CLIENT_SHARED_STATE and the registry through the data folder) lists a server in the
// user's server list. The add-in's worker makes the server's "VNCMS" service, and its store is
// in Outlook's session: with the current drive (its "ProductVersion" newer than the counting
// ones) on the server-list notice 0x200 the program posts, with a counting drive on the growth
// of "VNNSX\Servers" "Count" alone. The UI timing report of these runs is printed; its 100 ms
// goal is the benchmark's (bench/addin).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host_configuration.h"
#include "program_folder.h"
#include "store_logon_fixture.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/machine_setup.h"
#include "tools/vnshell/shell_session.h"
#include "vnclient/installation.h"
#include "vnclient/server_list.h"
#include "vnoutlook/ui_timing.h"

namespace addin_server_list_e2e {
namespace {

constexpr ULONGLONG kStoreWaitMs = 60000;
constexpr DWORD kPollMs = 200;
constexpr unsigned long kCountingDriveVersion = 0x10501;
constexpr ULONG kMappedId = 2;
constexpr const char* kMappedName = "Mapped Elsewhere";
constexpr const char16_t* kMappedNameText = u"Mapped Elsewhere";

// The display name of the session's store whose name holds the text, empty when none; the
// store is opened to show that it is one. Every store's name goes to *names.
std::u16string OpenedStoreNamed(IMAPISession* session, const std::u16string& part, std::string* names = nullptr) {
  rttest::Ref<IMAPITable> table;
  if (session == nullptr || session->GetMsgStoresTable(0, table.out()) != S_OK) return u"";
  SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  if (HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) != S_OK)
    return u"";
  std::u16string found;
  for (ULONG i = 0; i < rows->cRows && found.empty(); ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    if (PROP_TYPE(values[0].ulPropTag) != PT_UNICODE || PROP_TYPE(values[1].ulPropTag) != PT_BINARY) continue;
    const std::u16string name = values[0].Value.lpszW;
    if (names != nullptr) *names += std::string(name.begin(), name.end()) + "; ";
    if (name.find(part) == std::u16string::npos) continue;
    rttest::Ref<IMsgStore> store;
    if (session->OpenMsgStore(0, values[1].Value.bin.cb, reinterpret_cast<LPENTRYID>(values[1].Value.bin.lpb), nullptr,
                              MDB_NO_MAIL | MAPI_BEST_ACCESS, store.out()) == S_OK) {
      found = name;
    }
  }
  FreeProws(rows);
  return found;
}

struct Case {
  const char* name;
  unsigned long driveVersion;
  bool notice;
};

// One run: the machine with the case's drive, Outlook started, the server mapped by the other
// program, its store awaited. The client's state is the process's own, so each case runs in a
// test suite (a process) of its own.
void ExpectMappedServersStoreAppears(const Case& c) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  {
    vntest::ScratchFolder scratch{"vnaddinserverlist"};
    ASSERT_EQ(setenv("VN_CLIENT_SHARED_STATE", scratch.hostPath("client-state").c_str(), 1), 0);
    const vnshell::ShellOptions options{scratch.hostPath("data"), std::string(source) + "/samples/server"};
    // The drive's installer ran before Outlook starts.
    std::error_code failed;
    ASSERT_TRUE(vnshell::MakePrivateFolder(options.dataFolder, &failed)) << failed.message();
    ASSERT_EQ(vnhost::UseDataFolder(options.dataFolder.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(vnclient::sim::WriteDriveProductVersion(c.driveVersion), ERROR_SUCCESS);
    vnhost::UseDataFolder(nullptr);

    std::string error;
    vnshell::ShellSession session;
    ASSERT_TRUE(session.Start(options, &error)) << error;
    std::u16string before = u"<unread>";
    session.RunOnUiThread([&] { before = OpenedStoreNamed(session.Outlook().Session(), kMappedNameText); });
    EXPECT_EQ(before, u"") << "the server is not mapped yet";
    vnoutlook::ResetUiTiming();

    const vntest::CommandOutcome mapped = vntest::RunCommand(
        e2etest::Quoted(e2etest::ProgramFolder() + "/vnclient_map_server") + " " +
            e2etest::Quoted(options.dataFolder) + " " + std::to_string(kMappedId) + " " +
            e2etest::Quoted(kMappedName) + " https://elsewhere.halvik.example/vncgi/vn.py/ " + (c.notice ? "1" : "0"),
        scratch.hostPath("peer-stderr.txt"));
    ASSERT_EQ(mapped.status, 0) << mapped.err;

    std::u16string appeared;
    std::string names;
    const ULONGLONG deadline = GetTickCount64() + kStoreWaitMs;
    while (appeared.empty() && GetTickCount64() < deadline) {
      names.clear();
      session.RunOnUiThread([&] { appeared = OpenedStoreNamed(session.Outlook().Session(), kMappedNameText, &names); });
      if (appeared.empty()) Sleep(kPollMs);
    }
    EXPECT_FALSE(appeared.empty())
        << "the mapped server's store is in the session; its stores: " << names;
    const std::string timing = vnoutlook::FormatUiTiming(vnoutlook::ReadUiTiming());
    ::testing::Test::RecordProperty("ui_timing", timing);
    std::printf("%s: %s\n", c.name, timing.c_str());
  }
  unsetenv("VN_CLIENT_SHARED_STATE");
}

TEST(AddinServerMappedWithTheCurrentDrive, ItsStoreAppearsOnTheServerListNotice) {
  ExpectMappedServersStoreAppears({"server-list notice", vnclient::sim::kInstalledDriveVersion, true});
}

TEST(AddinServerMappedWithACountingDrive, ItsStoreAppearsWhenTheListsCountGrows) {
  ExpectMappedServersStoreAppears({"count grown", kCountingDriveVersion, false});
}

}  // namespace
}  // namespace addin_server_list_e2e

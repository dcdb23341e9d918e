// The welcome message in the whole system: vnshell's machine with the client's installation
// in its Data location; Outlook loads VNOLAddin, whose worker delivers WELCOME.MSG into the
// Inbox as new mail from the team. A second start of Outlook delivers nothing more. The
// machine's profile is its default, and the add-in's service synchronisation keeps the one
// "VNCMS" service of the one mapped server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "addin/checkin_notices.h"
#include "addin/exec_result_request.h"
#include "platform/host_configuration.h"
#include "store_logon_fixture.h"
#include "support/client_data_location.h"
#include "support/registry_keys.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/machine_setup.h"
#include "tools/vnshell/shell_session.h"
#include "vnclient/ids.h"
#include "vnclient/installation.h"
#include "vnclient/notifications.h"

namespace addin_welcome_e2e {
namespace {

// The worker delivers right after it starts, a cycle at most after Outlook's start.
constexpr ULONGLONG kDeliveryWaitMs = 30000;
constexpr DWORD kPollMs = 200;
constexpr LONG kAnyServerValue = 0x0200000A;
constexpr const WCHAR* kRequestText = u"VnRequest:welcome";
constexpr const char16_t* kTeam = u"Halvik Vantorial Team";

struct InboxMessage {
  std::u16string subject;
  std::u16string sender;
  ULONG flags = 0;
  bool hasDeliveryTime = false;
};

// The messages of the default store's Inbox, read on Outlook's thread.
std::vector<InboxMessage> InboxMessages(vnshell::ShellSession& session) {
  std::vector<InboxMessage> messages;
  session.RunOnUiThread([&] {
    for (const vnoutlook::StoreView& view : session.Outlook().Stores()) {
      if (!view.isDefault) continue;
      rttest::Ref<IMsgStore> store;
      ASSERT_EQ(session.Outlook().Session()->OpenMsgStore(
                    0, static_cast<ULONG>(view.entryId.size()),
                    reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(view.entryId.data())), nullptr, MDB_WRITE,
                    store.out()),
                S_OK);
      ULONG inboxBytes = 0;
      LPENTRYID inboxId = nullptr;
      ASSERT_EQ(store->GetReceiveFolder(nullptr, 0, &inboxBytes, &inboxId, nullptr), S_OK);
      rttest::Ref<IMAPIFolder> inbox;
      ULONG type = 0;
      const HRESULT opened = store->OpenEntry(inboxBytes, inboxId, nullptr, MAPI_BEST_ACCESS, &type,
                                              reinterpret_cast<LPUNKNOWN*>(inbox.out()));
      MAPIFreeBuffer(inboxId);
      ASSERT_EQ(opened, S_OK);
      rttest::Ref<IMAPITable> contents;
      ASSERT_EQ(inbox->GetContentsTable(MAPI_UNICODE, contents.out()), S_OK);
      SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
      LPSRowSet rows = nullptr;
      ASSERT_EQ(HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows),
                S_OK);
      for (ULONG i = 0; i < rows->cRows; ++i) {
        const SBinary& id = rows->aRow[i].lpProps[0].Value.bin;
        rttest::Ref<IMessage> opened;
        ULONG kind = 0;
        ASSERT_EQ(inbox->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &kind,
                                   reinterpret_cast<LPUNKNOWN*>(opened.out())),
                  S_OK);
        SizedSPropTagArray(4, tags) = {4, {PR_SUBJECT_W, PR_SENDER_NAME_W, PR_MESSAGE_FLAGS, PR_MESSAGE_DELIVERY_TIME}};
        ULONG count = 0;
        LPSPropValue row = nullptr;
        opened->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &row);
        ASSERT_NE(row, nullptr);
        InboxMessage message;
        if (row[0].ulPropTag == PR_SUBJECT_W) message.subject = row[0].Value.lpszW;
        if (row[1].ulPropTag == PR_SENDER_NAME_W) message.sender = row[1].Value.lpszW;
        if (row[2].ulPropTag == PR_MESSAGE_FLAGS) message.flags = static_cast<ULONG>(row[2].Value.l);
        message.hasDeliveryTime = row[3].ulPropTag == PR_MESSAGE_DELIVERY_TIME;
        MAPIFreeBuffer(row);
        messages.push_back(message);
      }
      FreeProws(rows);
    }
  });
  return messages;
}

size_t WelcomeCount(const std::vector<InboxMessage>& messages) {
  size_t count = 0;
  for (const InboxMessage& message : messages) count += message.subject == vnclient::sim::kInstalledWelcomeSubject;
  return count;
}

// The machine's client installation written below the scratch folder and named as its Data
// location, in the data folder's registry before any Outlook starts there.
void InstallClient(const vntest::ScratchFolder& scratch, const std::string& dataFolder) {
  std::error_code failed;
  ASSERT_TRUE(vnshell::MakePrivateFolder(dataFolder, &failed)) << failed.message();
  ASSERT_EQ(vnhost::UseDataFolder(dataFolder.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
  vnclient::sim::InstallationFolders folders;
  std::string error;
  ASSERT_TRUE(vnclient::sim::WriteClientInstallation(scratch.hostPath("install"), &folders, &error)) << error;
  RegistryKey location(HKEY_LOCAL_MACHINE, kClientLocationKey);
  const std::u16string images = vnshell::WindowsPath(folders.images);
  EXPECT_EQ(location.WriteString(kClientDataLocationValue, images.c_str()), ERROR_SUCCESS);
  vnhost::UseDataFolder(nullptr);
}

// A recorded request whose answer shows that the session's worker runs its notice loop, so
// it is past its welcome step: posted until the request's "Time" is answered.
bool WorkerAnswersARequest() {
  {
    VNClientRegistryKey key(u"VNCMS\\ExecResult\\6");
    key.WriteString(nullptr, kRequestText);
    key.WriteString(u"EntryId", u"00");
    key.SetDword(u"Time", kRequestWaiting);
  }
  INotificationObject* poster = nullptr;
  if (FAILED(CoCreateInstance(CLSID_NotificationObject, nullptr, CLSCTX_INPROC_SERVER, IID_INotificationObject,
                              reinterpret_cast<void**>(&poster))))
    return false;
  bool answered = false;
  const ULONGLONG deadline = GetTickCount64() + kDeliveryWaitMs;
  while (!answered && GetTickCount64() < deadline) {
    BSTR text = SysAllocString(kRequestText);
    poster->Post(kNoticeRecordedRequest, kFolderRequest, kAnyServerValue, 0, text);
    SysFreeString(text);
    Sleep(kPollMs * 5);
    VNClientRegistryKey key(u"VNCMS\\ExecResult\\6");
    answered = key.QueryDword(u"Time", kRequestWaiting) != kRequestWaiting;
  }
  poster->Release();
  return answered;
}

TEST(AddinWelcomeMessage, TheInboxGetsItOnceAcrossTwoStartsOfOutlook) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vnaddinwelcome"};
  const vnshell::ShellOptions options{scratch.hostPath("data"), std::string(source) + "/samples/server"};
  InstallClient(scratch, options.dataFolder);
  if (HasFatalFailure()) return;
  std::string error;
  {
    vnshell::ShellSession first;
    ASSERT_TRUE(first.Start(options, &error)) << error;
    std::vector<InboxMessage> inbox;
    const ULONGLONG deadline = GetTickCount64() + kDeliveryWaitMs;
    do {
      inbox = InboxMessages(first);
      if (WelcomeCount(inbox) > 0) break;
      Sleep(kPollMs);
    } while (GetTickCount64() < deadline);
    ASSERT_EQ(WelcomeCount(inbox), 1u) << "delivered by the add-in's worker";
    for (const InboxMessage& message : inbox) {
      if (message.subject != vnclient::sim::kInstalledWelcomeSubject) continue;
      EXPECT_EQ(message.sender, kTeam);
      EXPECT_EQ(message.flags & MSGFLAG_READ, 0u) << "new mail";
      EXPECT_EQ(message.flags & MSGFLAG_UNSENT, 0u);
      EXPECT_TRUE(message.hasDeliveryTime);
    }

    // The machine's profile is the default one, so the add-in logged on and synchronised its
    // services: the one mapped server keeps its one service.
    rttest::Ref<IProfAdmin> profiles;
    ASSERT_EQ(MAPIAdminProfiles(0, profiles.out()), S_OK);
    rttest::Ref<IMsgServiceAdmin> admin;
    ASSERT_EQ(profiles->AdminServices(const_cast<LPWSTR>(u"Vantorial Demo"), nullptr, 0, 0, admin.out()), S_OK);
    std::vector<vnshell::ProfileService> services;
    ASSERT_EQ(vnshell::ListProfileServices(admin.p, &services), S_OK);
    size_t serverServices = 0;
    for (const vnshell::ProfileService& service : services) serverServices += service.serverId != 0;
    EXPECT_EQ(serverServices, 1u);
  }
  {
    vnshell::ShellSession second;
    ASSERT_TRUE(second.Start(options, &error)) << error;
    ASSERT_TRUE(WorkerAnswersARequest()) << "the second start's worker runs";
    EXPECT_EQ(WelcomeCount(InboxMessages(second)), 1u) << "tried once per user";
    VNClientRegistryKey settings(u"VNCMS\\Settings");
    EXPECT_EQ(settings.QueryDword(u"WelcomeMsg", 0), 1u);
  }
}

}  // namespace
}  // namespace addin_welcome_e2e

// A note saved in one Outlook session reaches the other programs of the machine: a session of
// this process on a data folder (registry, profile, the client's server model, the caches)
// saves a new note into "Policies"; afterwards vnshell, a program of its own, logs on to the
// same machine and lists the folder with the note in it, once.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_folder.h"
#include "store_logon_fixture.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/shell_session.h"
#include "vnclient/store_records.h"

namespace {

using rttest::Ref;
using storetest::ChildId;
using storetest::OpenById;
using e2etest::ProgramFolder;
using e2etest::Quoted;

constexpr const char* kVisitorBadgesSubject = "Visitor badges, saved in the first session";

// What a program wrote on its standard output; its exit code through *status.
std::string RunProgram(const std::string& line, int* status) {
  std::string out;
  FILE* pipe = popen((line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  const int ended = pclose(pipe);
  *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
  return out;
}

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t found = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++found;
  return found;
}

// "Policies" has no access list naming the user: the store's check is switched off.
void AllowCreateMessage() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(storetest::kClientKey) + u"\\VNCMS\\Settings").c_str(), 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD off = 0;
  RegSetValueExW(key, u"CreateMessage.CheckAcl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  RegCloseKey(key);
}

TEST(MessageSaveProcesses, ANoteSavedInOneSessionIsListedByAnotherProcesssLogon) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vnsaveprocesses"};
  const std::string data = scratch.hostPath("data");
  {
    vnshell::ShellSession session;
    std::string error;
    ASSERT_TRUE(session.Start({data, std::string(source) + "/samples/server"}, &error)) << error;
    vnclient::sim::ClearStoreRecords();
    session.RunOnUiThread([&] {
      AllowCreateMessage();
      Ref<IMAPIFolder> policies;
      OpenById(session.Store(), ChildId(session.Subtree(), u"Policies"), policies);
      ASSERT_NE(policies.p, nullptr);
      Ref<IMessage> message;
      ASSERT_EQ(policies->CreateMessage(nullptr, 0, message.out()), S_OK);
      const std::u16string subject(kVisitorBadgesSubject,
                                   kVisitorBadgesSubject + std::char_traits<char>::length(kVisitorBadgesSubject));
      SPropValue values[3] = {};
      values[0].ulPropTag = PR_MESSAGE_CLASS_W;
      values[0].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
      values[1].ulPropTag = PR_SUBJECT_W;
      values[1].Value.lpszW = const_cast<WCHAR*>(subject.c_str());
      values[2].ulPropTag = PR_BODY_W;
      values[2].Value.lpszW = const_cast<WCHAR*>(u"Badges are handed out at the desk.");
      ASSERT_EQ(message->SetProps(3, values, nullptr), S_OK);
      ASSERT_EQ(message->SaveChanges(0), S_OK);
    });
    const auto stores = vnclient::sim::StoreRecords();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].title, kVisitorBadgesSubject);
    EXPECT_TRUE(stores[0].succeeded);
  }

  int status = -1;
  const std::string listing =
      RunProgram(Quoted(ProgramFolder() + "/vnshell") + " --data " + Quoted(data) + " list Policies", &status);
  ASSERT_EQ(status, 0) << listing;
  EXPECT_EQ(Occurrences(listing, kVisitorBadgesSubject), 1u) << listing;
}

}  // namespace

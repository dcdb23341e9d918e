// No acknowledged upload is lost or delivered twice when the process dies. A child process
// queues mails for the background upload (each acknowledged once its backup is written and
// the queue took it, as a save answers) while its worker uploads them, and is killed
// (SIGKILL) at a random moment. A second child on the same data (the server's model, the
// Work folder) arms the queue as the add-in does, which scans the backups the first left.
// Then each acknowledged mail is on the server once or kept as a backup .msg file once,
// never both, never twice. The seeds are printed; CI runs a fixed set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/mapi/msg/message_on_storage.h"
#include "platform/storage.h"
#include "platform/testing/ui_responder.h"
#include "storekit/cache/standalone_messages.h"
#include "support/core_link.h"
#include "support/ole_holders.h"
#include "tests/common/scratch_folder.h"
#include "tests/upload/work_folder.h"
#include "upload/cancelled_items_recovery.h"
#include "upload/message_uploader.h"
#include "upload/messages_in_queue.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace vntest {
namespace {

constexpr int kMails = 12;
constexpr const char16_t* kCollection = u"Collection-13";
// The killer waits this long at least and at most after the first child started.
constexpr int kEarliestKillMs = 300;
constexpr int kLatestKillMs = 2000;
// A slow server's create.
constexpr int kSlowCreateMs = 60;
// Exit codes of the children.
constexpr int kChildPassed = 0;
constexpr int kChildSetUpFailed = 2;
constexpr int kChildRuleBroken = 3;

std::string AsciiText(const std::u16string& text) { return std::string(text.begin(), text.end()); }
std::u16string WideText(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// What a child needs of the machine: COM, the client over the persisted model, boxes answered,
// the Work folder.
bool SetUpChild(const ScratchFolder& data) {
  VnsupSetResourceModule(GetModuleHandleW(nullptr));
  if (FAILED(CoInitializeEx(nullptr, 0)) || vnclient::RegisterClientClasses() != S_OK) return false;
  const char* source = std::getenv("VN_SOURCE_DIR");
  std::string error;
  if (!source || !vnclient::sim::Configure(std::string(source) + "/samples/server", data.hostPath("model"), &error)) {
    std::fprintf(stderr, "model: %s\n", error.c_str());
    return false;
  }
  vnp::testing::InstallUiResponder(std::make_shared<vnp::testing::ScriptedUiResponder>());
  EnsureWorkFolder(data(u"work"));
  return true;
}

// A mail as the converter leaves it: its server item in the collection and its message.
HRESULT QueueMail(MAPIMsgSession& session, const std::u16string& subject) {
  IMessage* message = nullptr;
  HRESULT hr = session.CreateMessageOnMemory(&message);
  if (FAILED(hr)) return hr;
  SPropValue values[2] = {};
  values[0].ulPropTag = PR_SUBJECT_W;
  values[0].Value.lpszW = const_cast<WCHAR*>(subject.c_str());
  values[1].ulPropTag = PR_MESSAGE_CLASS_W;
  values[1].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
  hr = message->SetProps(2, values, nullptr);
  std::u16string backup;
  if (SUCCEEDED(hr)) hr = WriteUploadBackupFile(session, message, subject, &backup);
  message->Release();
  if (FAILED(hr)) return hr;
  IItemObj* item = nullptr;
  hr = CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj, reinterpret_cast<void**>(&item));
  if (FAILED(hr)) return hr;
  OwnedBstr title(subject.c_str());
  OwnedBstr parent(kCollection);
  item->SetDisplayName(title.Get());
  item->SetParentHandle(parent.Get());
  hr = GetUploadQueue().Add(std::make_unique<MessageInActiveQueue>(kQueuedCreate, item, nullptr, kQueuedItemDefaultSize,
                                                                    u"Policies", backup));
  item->Release();
  return hr;
}

// The first child: queues the mails, saying each acknowledged one on the pipe, and pumps.
[[noreturn]] void RunUploader(const ScratchFolder& data, int acknowledgements, bool slowServer) {
  MAPIMsgSession session;
  if (!SetUpChild(data) || FAILED(session.Open(nullptr))) _exit(kChildSetUpFailed);
  // A slow server keeps each upload "sending" long enough for kills to land there.
  if (slowServer)
    vnclient::sim::InjectFailure(vnclient::sim::Operation::kCreate, vnclient::sim::Failure::Slow(kSlowCreateMs, -1));
  MessagesInQueue& queue = GetUploadQueue();
  queue.Start(FALSE);
  for (int i = 0; i < kMails; ++i) {
    const std::string subject = "Killed run mail " + std::to_string(i);
    if (QueueMail(session, WideText(subject)) != S_OK) _exit(kChildSetUpFailed);
    const std::string line = subject + "\n";
    if (write(acknowledgements, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(kChildSetUpFailed);
    for (int step = 0; step < 3; ++step) queue.Pump();
  }
  while (queue.PendingCount() != 0) {
    queue.Pump();
    Sleep(1);
  }
  _exit(kChildPassed);
}

// Titles of the collection's contents on the server.
std::map<std::string, int> ServerTitles() {
  std::map<std::string, int> titles;
  IItemObj* parent = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                              reinterpret_cast<void**>(&parent))))
    return titles;
  OwnedBstr handle(kCollection);
  LONG status = 0;
  IItemCollection* children = nullptr;
  if (SUCCEEDED(parent->SetHandle(handle.Get())) && SUCCEEDED(parent->FetchChildren(0, &status)) &&
      SUCCEEDED(parent->GetChildren(vnclient::kChildrenContents, &children)) && children) {
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    children->Reset(&atEnd);
    while (atEnd == VARIANT_FALSE) {
      IItemObj* child = nullptr;
      if (FAILED(children->Next(&atEnd, &child)) || !child) break;
      OwnedBstr title;
      child->GetDisplayName(title.Out());
      ++titles[AsciiText(title.Text())];
      child->Release();
    }
    children->Release();
  }
  parent->Release();
  return titles;
}

// Subjects of the backup files left in the upload backup folder.
std::map<std::string, int> BackupSubjects(MAPIMsgSession& session) {
  std::map<std::string, int> subjects;
  const std::u16string folder = UploadBackupFolder();
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + u"\\VNX_*.msg").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return subjects;
  do {
    IMessage* message = nullptr;
    if (FAILED(session.OpenMessageFile((folder + u"\\" + found.cFileName).c_str(), &message))) {
      ++subjects["<unreadable " + AsciiText(found.cFileName) + ">"];
      continue;
    }
    LPSPropValue subject = nullptr;
    if (HrGetOneProp(message, PR_SUBJECT_W, &subject) == S_OK) ++subjects[AsciiText(subject->Value.lpszW)];
    MAPIFreeBuffer(subject);
    message->Release();
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return subjects;
}

// The second child: arms the queue as the add-in does (the scan of the backups) and checks
// every acknowledged mail against the rule.
[[noreturn]] void RunRestart(const ScratchFolder& data, const std::vector<std::string>& acknowledged) {
  MAPIMsgSession session;
  if (!SetUpChild(data) || FAILED(session.Open(nullptr))) _exit(kChildSetUpFailed);
  // There is no default mailbox here: what cannot be moved stays as its backup .msg file.
  GetUploadQueue().Start(TRUE);
  const std::map<std::string, int> server = ServerTitles();
  const std::map<std::string, int> files = BackupSubjects(session);
  int broken = 0, uploaded = 0;
  for (const std::string& subject : acknowledged) {
    if (server.count(subject)) ++uploaded;
    const int onServer = server.count(subject) ? server.at(subject) : 0;
    const int kept = files.count(subject) ? files.at(subject) : 0;
    if (onServer + kept != 1) {
      std::fprintf(stderr, "'%s': %d on the server, %d backup files\n", subject.c_str(), onServer, kept);
      ++broken;
    }
  }
  for (const auto& [subject, count] : files)
    if (subject.rfind("<unreadable", 0) == 0) {
      std::fprintf(stderr, "%s\n", subject.c_str());
      ++broken;
    }
  std::printf("  %zu acknowledged: %d on the server, %zu kept as files\n", acknowledged.size(), uploaded,
              acknowledged.size() - static_cast<size_t>(uploaded));
  std::fflush(stdout);
  _exit(broken == 0 ? kChildPassed : kChildRuleBroken);
}

int ExitCodeOf(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// One round: the uploader killed after `killAfterMs`, then the restart; the restart's code.
int KillAndRestart(int killAfterMs, bool slowServer, std::vector<std::string>* acknowledged) {
  ScratchFolder data{"vnuploadkill"};
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t uploader = fork();
  if (uploader == 0) {
    close(pipeEnds[0]);
    RunUploader(data, pipeEnds[1], slowServer);
  }
  close(pipeEnds[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
  kill(uploader, SIGKILL);
  ExitCodeOf(uploader);
  std::string said;
  char chunk[512];
  for (ssize_t got; (got = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<size_t>(got));
  close(pipeEnds[0]);
  // Only whole lines were acknowledged.
  for (size_t start = 0, end; (end = said.find('\n', start)) != std::string::npos; start = end + 1)
    acknowledged->push_back(said.substr(start, end - start));
  const pid_t restart = fork();
  if (restart == 0) RunRestart(data, *acknowledged);
  return ExitCodeOf(restart);
}

TEST(UploadKillTest, EachAcknowledgedMailIsOnTheServerOnceOrKeptOnceAfterAKillAtRandom) {
  // The fixed seeds of CI; VN_UPLOAD_KILL_SEED adds one to try.
  std::vector<unsigned> seeds = {1, 2, 3, 4, 5, 6, 7, 8};
  if (const char* extra = std::getenv("VN_UPLOAD_KILL_SEED")) seeds.push_back(static_cast<unsigned>(std::atoi(extra)));
  for (unsigned seed : seeds) {
    std::mt19937 random(seed);
    const int killAfterMs = std::uniform_int_distribution<int>(kEarliestKillMs, kLatestKillMs)(random);
    const bool slowServer = seed % 2 == 0;
    std::printf("seed %u: kill after %d ms%s\n", seed, killAfterMs, slowServer ? ", slow server" : "");
    std::fflush(stdout);
    std::vector<std::string> acknowledged;
    EXPECT_EQ(KillAndRestart(killAfterMs, slowServer, &acknowledged), kChildPassed)
        << "seed " << seed << ", " << acknowledged.size() << " acknowledged";
  }
}

}  // namespace
}  // namespace vntest

// A stored mail file's members as the message's directories read them: the recipient and the
// attachment table of a ".msg" file walked to their ends into member lists, at a quarter and
// at the whole of 2,000 recipients and 1,000 attachments, so the rates show the walk linear.
// (The platform's message files hold at most 2,048 recipients: 5,000 cannot be written.)
// Beside each, @kenjiuno/msgreader reads the same file (run once, outside the timing, when
// VN_NODE_MODULES names the npm folder): its time per read and the ratio to ours.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/bench_check.h"
#include "inbound/message_content_loader.h"
#include "inbound/message_members.h"
#include "storekit/cache/standalone_messages.h"
#include "tests/common/attachment_by_value.h"
#include "tests/common/smtp_recipient_list.h"
#include "win32/kernel/path_names.h"

namespace {

constexpr int64_t kMostRecipients = 2000;
constexpr int64_t kMostAttachments = 1000;
constexpr ULONG kAttachmentBytes = 512;

// A folder of its own, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vnbench-members-XXXXXX").string();
    BENCH_CHECK(mkdtemp(pattern.data()) != nullptr);
    host_ = pattern;
  }
  ~ScratchFolder() { std::filesystem::remove_all(host_); }
  std::u16string File(const std::string& leaf) const { return vnp::HostToWindowsPath(HostFile(leaf)); }
  std::string HostFile(const std::string& leaf) const { return host_ + "/" + leaf; }

 private:
  std::string host_;
};

// The message file of the given size, written into the folder.
std::u16string MessageFile(MAPIMsgSession& session, const ScratchFolder& folder, int64_t recipients,
                           int64_t attachments) {
  const std::u16string path = folder.File("members.msg");
  IMessage* message = nullptr;
  BENCH_CHECK(session.CreateMessageFile(path.c_str(), &message) == S_OK);
  testfiles::SmtpRecipientList recipientList;
  for (int64_t i = 0; i < recipients; ++i) {
    const std::string number = std::to_string(i);
    const std::u16string digits(number.begin(), number.end());
    recipientList.Add(i % 3 == 2 ? MAPI_BCC : i % 3 == 1 ? MAPI_CC : MAPI_TO, u"Member " + digits,
                      u"m" + digits + u"@halvik.example");
  }
  BENCH_CHECK(message->ModifyRecipients(MODRECIP_ADD, recipientList.List()) == S_OK);
  std::vector<BYTE> data(kAttachmentBytes, 0x5A);
  for (int64_t i = 0; i < attachments; ++i) {
    const std::string digits = std::to_string(i);
    const std::u16string name = u"part" + std::u16string(digits.begin(), digits.end()) + u".bin";
    BENCH_CHECK(testfiles::AddAttachmentByValue(message, name, data.data(), kAttachmentBytes) == S_OK);
  }
  BENCH_CHECK(message->SaveChanges(0) == S_OK);
  message->Release();
  return path;
}

// msgreader's whole reading of the file (recipients and attachment list), in milliseconds per
// read: the median of a few reads after a first, inside one node process so that its start is
// not counted. -1 without the npm folder or node.
constexpr const char* kMsgReaderScript = R"JS(
const fs = require('fs');
const MsgReader = require(process.argv[2] + '/@kenjiuno/msgreader').default;
const bytes = fs.readFileSync(process.argv[3]);
const reads = [];
new MsgReader(bytes).getFileData();
for (let i = 0; i < 5; ++i) {
  const start = process.hrtime.bigint();
  const data = new MsgReader(bytes).getFileData();
  reads.push(Number(process.hrtime.bigint() - start) / 1e6);
  if ((data.recipients || []).length + (data.attachments || []).length == 0) process.exit(1);
}
reads.sort((a, b) => a - b);
console.log(reads[2]);
)JS";

double MsgReaderMilliseconds(const ScratchFolder& folder, const std::string& file) {
  const char* modules = std::getenv("VN_NODE_MODULES");
  if (modules == nullptr || *modules == '\0') return -1;
  const std::string script = folder.HostFile("read.cjs");
  std::ofstream(script) << kMsgReaderScript;
  FILE* pipe = popen(("/usr/bin/node '" + script + "' '" + modules + "' '" + file + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  double milliseconds = -1;
  if (std::fscanf(pipe, "%lf", &milliseconds) != 1) milliseconds = -1;
  return pclose(pipe) == 0 ? milliseconds : -1;
}

// msgreader's time beside ours (CPU time per iteration, in ms), when it could be measured.
void ReportMsgReader(benchmark::State& state, double msgReaderMs, double oursMs) {
  if (msgReaderMs < 0) return;
  state.counters["msgreader ms"] = msgReaderMs;
  state.counters["msgreader/ours"] = oursMs > 0 ? msgReaderMs / oursMs : 0;
}

struct OpenSession {
  OpenSession() { BENCH_CHECK(session.Open(nullptr) == S_OK); }
  ~OpenSession() { session.Close(); }
  MAPIMsgSession session;
};

void BM_MessageFileRecipients(benchmark::State& state) {
  OpenSession open;
  ScratchFolder folder;
  const std::u16string path = MessageFile(open.session, folder, state.range(0), 0);
  MessageContentLoader loader(nullptr, nullptr);
  const double msgReaderMs = MsgReaderMilliseconds(folder, folder.HostFile("members.msg"));
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    IMessage* message = nullptr;
    BENCH_CHECK(open.session.OpenMessageFile(path.c_str(), &message) == S_OK);
    VNInstancePropOuterPropList members(kMemberListRecipients);
    BENCH_CHECK(loader.AddRecipientsFromMessage(message, members) == S_OK);
    BENCH_CHECK(static_cast<int64_t>(members.Count()) == state.range(0));
    message->Release();
  }
  const double oursMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC /
                        static_cast<double>(state.iterations());
  ReportMsgReader(state, msgReaderMs, oursMs);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MessageFileRecipients)->Arg(kMostRecipients / 4)->Arg(kMostRecipients)->Unit(benchmark::kMillisecond)->Complexity();

void BM_MessageFileAttachments(benchmark::State& state) {
  OpenSession open;
  ScratchFolder folder;
  const std::u16string path = MessageFile(open.session, folder, 0, state.range(0));
  MessageContentLoader loader(nullptr, nullptr);
  const double msgReaderMs = MsgReaderMilliseconds(folder, folder.HostFile("members.msg"));
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    IMessage* message = nullptr;
    BENCH_CHECK(open.session.OpenMessageFile(path.c_str(), &message) == S_OK);
    VNInstancePropOuterPropList members(kMemberListAttachments);
    BENCH_CHECK(loader.AddAttachmentsFromMessage(message, members) == S_OK);
    BENCH_CHECK(static_cast<int64_t>(members.Count()) == state.range(0));
    message->Release();
  }
  const double oursMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC /
                        static_cast<double>(state.iterations());
  ReportMsgReader(state, msgReaderMs, oursMs);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MessageFileAttachments)->Arg(kMostAttachments / 4)->Arg(kMostAttachments)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();

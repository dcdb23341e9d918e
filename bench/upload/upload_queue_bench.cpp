// 1,000 mails saved into a background folder and uploaded as Outlook's idle loop pumps the
// queue: each save's part of the queue (the mail's durable backup file, its queued item),
// each pump step on Outlook's thread, and the time until the server has them all. The
// simulated client serves the server in memory; the Work folder is a fresh temporary one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/common/bench_check.h"
#include "bench/common/run_scratch_folder.h"
#include "platform/mapi/msg/message_on_storage.h"
#include "platform/ole/com.h"
#include "platform/win32/registry/registry.h"
#include "win32/kernel/path_names.h"
#include "storekit/cache/standalone_messages.h"
#include "support/ole_holders.h"
#include "support/support_core.h"
#include "upload/message_uploader.h"
#include "upload/messages_in_queue.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace {

constexpr int kMails = 1000;
constexpr size_t kBodyChars = 20 * 1024;
constexpr size_t kAttachmentBytes = 50 * 1024;
constexpr const char16_t* kCollection = u"Collection-13";
// Outlook's idle loop comes round about this often.
constexpr auto kIdlePass = std::chrono::microseconds(200);
// A pump step's goal.
constexpr double kPumpGoalMs = 1.0;

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void SetUpMachine() {
  static bool done = [] {
    BENCH_CHECK(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    BENCH_CHECK(vnclient::RegisterClientClasses() == S_OK);
    std::string error;
    BENCH_CHECK(vnclient::sim::Configure(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", "", &error));
    const std::string folder = MakeRunScratchFolder("vnbench-upload");
    const std::u16string windows = vnp::HostToWindowsPath(folder);
    HKEY key = nullptr;
    BENCH_CHECK(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\Location\\x64", 0,
                                       nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS);
    RegSetValueExW(key, u"Work", 0, REG_SZ, reinterpret_cast<const BYTE*>(windows.c_str()),
                   static_cast<DWORD>((windows.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    GetSupportCore().LoadLocations();
    return true;
  }();
  (void)done;
}

// A mail as a save hands it over: subject, a 20 KB body and a 50 KB attachment.
IMessage* NewMail(MAPIMsgSession& session, const std::u16string& subject, const std::u16string& body,
                  const std::string& attachment) {
  IMessage* message = nullptr;
  BENCH_CHECK(SUCCEEDED(session.CreateMessageOnMemory(&message)));
  SPropValue values[3] = {};
  values[0].ulPropTag = PR_SUBJECT_W;
  values[0].Value.lpszW = const_cast<WCHAR*>(subject.c_str());
  values[1].ulPropTag = PR_MESSAGE_CLASS_W;
  values[1].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
  values[2].ulPropTag = PR_BODY_W;
  values[2].Value.lpszW = const_cast<WCHAR*>(body.c_str());
  BENCH_CHECK(SUCCEEDED(message->SetProps(3, values, nullptr)));
  ULONG number = 0;
  IAttach* attach = nullptr;
  BENCH_CHECK(SUCCEEDED(message->CreateAttach(nullptr, 0, &number, &attach)));
  SPropValue data[2] = {};
  data[0].ulPropTag = PR_ATTACH_METHOD;
  data[0].Value.l = ATTACH_BY_VALUE;
  data[1].ulPropTag = PR_ATTACH_DATA_BIN;
  data[1].Value.bin.cb = static_cast<ULONG>(attachment.size());
  data[1].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(attachment.data()));
  BENCH_CHECK(SUCCEEDED(attach->SetProps(2, data, nullptr)));
  BENCH_CHECK(SUCCEEDED(attach->SaveChanges(0)));
  attach->Release();
  return message;
}

// One save's share of the queue: the backup written durably, the item queued.
void QueueMail(MAPIMsgSession& session, IMessage* mail, const std::u16string& subject) {
  std::u16string backup;
  BENCH_CHECK(WriteUploadBackupFile(session, mail, subject, &backup) == S_OK);
  IItemObj* item = nullptr;
  BENCH_CHECK(SUCCEEDED(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                                reinterpret_cast<void**>(&item))));
  OwnedBstr title(subject.c_str());
  OwnedBstr parent(kCollection);
  item->SetDisplayName(title.Get());
  item->SetParentHandle(parent.Get());
  BENCH_CHECK(GetUploadQueue().Add(std::make_unique<MessageInActiveQueue>(
                         kQueuedCreate, item, nullptr, static_cast<LONG>(kBodyChars * 2 + kAttachmentBytes),
                         u"Policies", backup)) == S_OK);
  item->Release();
}

// Saves and idle passes interleave as in Outlook: one save, then the idle passes until the
// next save comes; afterwards the idle loop pumps until the queue is empty.
void BM_ThousandQueuedMails(benchmark::State& state) {
  SetUpMachine();
  MAPIMsgSession session;
  BENCH_CHECK(SUCCEEDED(session.Open(nullptr)));
  const std::u16string body(kBodyChars, u'b');
  const std::string attachment(kAttachmentBytes, 'a');
  MessagesInQueue& queue = GetUploadQueue();
  queue.Start(FALSE);
  for (auto _ : state) {
    double saveMax = 0, saveSum = 0, pumpMax = 0;
    long pumps = 0, pumpsOverGoal = 0;
    const auto pump = [&] {
      const auto start = Clock::now();
      queue.Pump();
      const double took = Milliseconds(Clock::now() - start);
      pumpMax = std::max(pumpMax, took);
      if (took > kPumpGoalMs) ++pumpsOverGoal;
      ++pumps;
    };
    const auto runStart = Clock::now();
    for (int i = 0; i < kMails; ++i) {
      const std::u16string subject = u"Bench mail " + std::u16string(1, u'A' + i % 26) + u" " +
                                     std::u16string(std::to_string(i).begin(), std::to_string(i).end());
      IMessage* mail = NewMail(session, subject, body, attachment);
      const auto start = Clock::now();
      QueueMail(session, mail, subject);
      const double took = Milliseconds(Clock::now() - start);
      mail->Release();
      saveMax = std::max(saveMax, took);
      saveSum += took;
      pump();
    }
    while (queue.PendingCount() != 0) {
      pump();
      std::this_thread::sleep_for(kIdlePass);
    }
    pump();  // the worker of the empty queue stops
    state.counters["save_ms_mean"] = saveSum / kMails;
    state.counters["save_ms_max"] = saveMax;
    state.counters["pump_ms_max"] = pumpMax;
    state.counters["pumps"] = static_cast<double>(pumps);
    // A step over the goal on a loaded machine is a preempted one, not a wait: how many.
    state.counters["pumps_over_1ms"] = static_cast<double>(pumpsOverGoal);
    state.counters["all_on_server_s"] = Milliseconds(Clock::now() - runStart) / 1000;
    state.counters["items_kept"] = static_cast<double>(queue.PendingCount());
  }
  queue.Stop(0, nullptr);
}
BENCHMARK(BM_ThousandQueuedMails)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

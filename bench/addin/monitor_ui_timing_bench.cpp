// Outlook's thread while the add-in's check-in monitor works: vnshell's Outlook with VNOLAddin
// over the sample server, and per iteration a server mapped for the user and the server-list
// notice posted, as another client program does; the worker makes the server's service and
// the add-in's timer keeps ticking until the store is in Outlook's session. Reported from the
// simulated Outlook's UI timing: the longest call its thread made meanwhile, and the calls over
// the 100 ms goal (the run fails when there is one).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/common/bench_check.h"
#include "platform/ole.h"
#include "tools/vnshell/shell_session.h"
#include "vnclient/ids.h"
#include "vnclient/notifications.h"
#include "vnclient/server_list.h"
#include "vnoutlook/ui_timing.h"

namespace {

constexpr LONG kServersMappedNotice = 0x200;
constexpr ULONGLONG kStoreWaitMs = 60000;
constexpr DWORD kPollMs = 50;
constexpr ULONG kFirstMappedId = 2;

// Whether the session's store table names a store of the server.
bool StoreListed(IMAPISession* session, const std::string& serverName) {
  const std::u16string wanted(serverName.begin(), serverName.end());
  IMAPITable* table = nullptr;
  if (session == nullptr || session->GetMsgStoresTable(0, &table) != S_OK) return false;
  SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
  LPSRowSet rows = nullptr;
  bool listed = false;
  if (HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) == S_OK) {
    for (ULONG i = 0; i < rows->cRows && !listed; ++i) {
      const SPropValue& name = rows->aRow[i].lpProps[0];
      listed = PROP_TYPE(name.ulPropTag) == PT_UNICODE && std::u16string(name.Value.lpszW).find(wanted) != std::u16string::npos;
    }
    FreeProws(rows);
  }
  table->Release();
  return listed;
}

// The iterations over a session on the data folder below `folder`.
void MapServersInSession(benchmark::State& state, const std::string& folder) {
  const vnshell::ShellOptions options{folder + "/data", std::string(VN_BENCH_SOURCE_DIR) + "/samples/server"};
  vnshell::ShellSession session;
  std::string error;
  BENCH_CHECK(session.Start(options, &error));
  INotificationObject* notices = nullptr;
  BENCH_CHECK(CoCreateInstance(CLSID_NotificationObject, nullptr, CLSCTX_INPROC_SERVER, IID_INotificationObject,
                               reinterpret_cast<void**>(&notices)) == S_OK);
  ULONG id = kFirstMappedId;
  double longest = 0;
  size_t over = 0;
  for (auto _ : state) {
    vnoutlook::ResetUiTiming();
    const std::string name = "Bench Server " + std::to_string(id);
    BENCH_CHECK(vnclient::sim::MapServerForUser({id, name, "https://bench.halvik.example/", 0x60000}) == ERROR_SUCCESS);
    BSTR text = SysAllocString(u"");
    BENCH_CHECK(notices->Post(kServersMappedNotice, 0, static_cast<LONG>(id), 0, text) == S_OK);
    SysFreeString(text);
    bool listed = false;
    const ULONGLONG deadline = GetTickCount64() + kStoreWaitMs;
    while (!listed && GetTickCount64() < deadline) {
      session.RunOnUiThread([&] { listed = StoreListed(session.Outlook().Session(), name); });
      if (!listed) Sleep(kPollMs);
    }
    if (!listed) {
      state.SkipWithError("the mapped server's store did not appear");
      break;
    }
    const vnoutlook::UiTimingReport report = vnoutlook::ReadUiTiming();
    longest = std::max(longest, report.longest.milliseconds);
    over += report.overLimit;
    ++id;
  }
  notices->Release();
  state.counters["longest_ui_call_ms"] = longest;
  state.counters["ui_calls_over_100ms"] = static_cast<double>(over);
  if (over > 0 || longest > vnoutlook::kUiCallLimitMs) state.SkipWithError("Outlook's thread was kept over 100 ms");
}

void BM_MonitorMapsServersWhileOutlookResponds(benchmark::State& state) {
  char folder[] = "/tmp/vnbench-monitor-XXXXXX";
  BENCH_CHECK(mkdtemp(folder) != nullptr);
  MapServersInSession(state, folder);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_MonitorMapsServersWhileOutlookResponds)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

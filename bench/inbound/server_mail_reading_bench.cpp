// 1,000 server mails (tools/vngen's "Generated mail 1000") read as the reading pane reads
// them: with the folder's contents table loaded (untimed), each message is opened by its row's
// entry identifier, read by the simulated Outlook's
// item window (header, size, the three bodies, recipients, attachments) and released. The
// values the window asks come from the server in one PROPFIND per mail; the time the
// simulated client spent making its replies (its recorded requests' execution time) is taken
// apart, so "provider ms/mail" is what the reading costs beyond the server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench/inbound/generated_mail_bench.h"

namespace {

constexpr size_t kMails = 1000;

const GeneratedMailSample& Served() {
  static const GeneratedMailSample served = [] {
    vngen::MailCounts counts;
    counts.serverMails = kMails;
    return ServeGeneratedMail(counts, "Generated mail " + std::to_string(kMails));
  }();
  return served;
}

// The server's time making the replies since the last clear, the mails' PROPFINDs for their
// values and those for their attachment trees (the attachment table's, apart).
void ServerShare(double* milliseconds, size_t* propfinds, size_t* trees) {
  *milliseconds = 0;
  *propfinds = *trees = 0;
  for (const auto& request : vnclient::sim::RecordedRequests()) {
    *milliseconds += request.executionMs;
    if (request.path.rfind("PROPFIND/MailMessage-", 0) != 0) continue;
    if (request.bodyNames == std::vector<std::string>{"mail_message_tree"}) ++*trees;
    else ++*propfinds;
  }
}

void BM_ReadingPaneServerMails(benchmark::State& state) {
  const GeneratedMailSample& sample = Served();
  double totalMs = 0, serverMs = 0;
  size_t propfinds = 0, trees = 0, mails = 0, keptBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh cache each round: every mail is read for the first time.
    auto cache = std::make_unique<BenchMemoryCache>();
    auto collection = std::make_unique<LoadedCollection>(*cache, sample);
    vnclient::sim::ClearRecordedRequests();
    const size_t before = HeapInUse();
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    collection->ReadAll([](const vnoutlook::sim::DisplayedItem& shown) { BENCH_CHECK(!shown.itemBody.empty()); });
    state.PauseTiming();
    totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const size_t after = HeapInUse();
    keptBytes += after > before ? after - before : 0;
    double ms = 0;
    size_t asked = 0, treesAsked = 0;
    ServerShare(&ms, &asked, &treesAsked);
    serverMs += ms;
    propfinds += asked;
    trees += treesAsked;
    mails += collection->Count();
    collection.reset();
    cache.reset();
    state.ResumeTiming();
  }
  BENCH_CHECK(mails == kMails * state.iterations());
  state.counters["PROPFIND/mail"] = static_cast<double>(propfinds) / static_cast<double>(mails);
  state.counters["tree PROPFIND/mail"] = static_cast<double>(trees) / static_cast<double>(mails);
  state.counters["ms/mail"] = totalMs / static_cast<double>(mails);
  state.counters["server ms/mail"] = serverMs / static_cast<double>(mails);
  state.counters["provider ms/mail"] = (totalMs - serverMs) / static_cast<double>(mails);
  state.counters["cache B/mail"] = static_cast<double>(keptBytes) / static_cast<double>(mails);
}
BENCHMARK(BM_ReadingPaneServerMails)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

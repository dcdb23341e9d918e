// Opening a large server folder: the folder made by tools/vngen's generator (10,000 and
// 100,000 documents) loaded by one PROPFIND request through the simulated client, as the
// provider loads a collection's contents: request on a worker thread, reply read, reply
// scanned into objects. The client's own reply generation is measured apart, as is the
// scan of the reply the load read, so the provider's share shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/run_scratch_folder.h"
#include "folders/load/folder_propfind.h"
#include "model/bulk_generator.h"
#include "model/propfind_reply.h"
#include "model/sample_loader.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace {

using namespace vnclient::model;

constexpr ULONG kServerId = 1;
constexpr size_t kSizes[] = {10000, 100000};

// The names a contents table with Outlook's columns asks for at the first level.
const std::vector<std::u16string>& OutlookColumnNames() {
  static const std::vector<std::u16string> names = {
      u"from", u"to", u"cc", u"subject", u"messageID", u"received", u"postedDate", u"getattachmentcount",
      u"importance", u"sensitivity", u"zpv_OLCPropTags", u"zpv_NameMap", u"displayname", u"summary",
      u"description", u"keywords", u"handle", u"entityowner", u"creationdate", u"getlastmodified",
      u"expiration_date", u"parents", u"client_data", u"document", u"getcontenttype", u"getcontentlength",
      u"zpv_0x0E070003", u"zpv_0x0E080003", u"zpv_0x10800003", u"zpv_0x00170003"};
  return names;
}

// The generated sample, written once into a scratch folder and served by the client; the
// same model loaded here gives the collections' handles and the client's reply generation.
struct GeneratedServer {
  std::string folder;
  ServerModel model;
  std::map<size_t, std::string> handles;  // by document count
};

GeneratedServer& Server() {
  static GeneratedServer* server = [] {
    auto* made = new GeneratedServer();
    made->folder = MakeRunScratchFolder("vnbench-propfind");
    size_t added = 0;
    std::string error;
    const std::vector<size_t> counts(std::begin(kSizes), std::end(kSizes));
    if (!WriteGeneratedSample(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", made->folder, counts, &added,
                              &error))
      std::abort();
    ModelContents contents;
    FormatError formatError;
    if (!LoadSampleFolder(made->folder, contents, formatError)) std::abort();
    for (const auto& item : contents.items)
      for (size_t count : kSizes)
        if (item.name == "Generated " + std::to_string(count)) made->handles[count] = FormatHandle("Collection", item.id);
    made->model.Reset(std::move(contents));
    if (CoInitializeEx(nullptr, 0) < 0 || vnclient::RegisterClientClasses() != S_OK) std::abort();
    if (!vnclient::sim::Configure(made->folder, "", &error)) std::abort();
    return made;
  }();
  return *server;
}

class BenchFolder : public PropfindLoadFolder {
 public:
  explicit BenchFolder(std::u16string handle) : handle_(std::move(handle)) {}
  ULONG GetPropfindServerId() override { return kServerId; }
  int GetPropfindClassCode() override { return 2; }
  std::u16string GetPropfindHandle() override { return handle_; }
  std::u16string GetPropfindDisplayName() override { return u"Generated"; }
  int GetLevelAfterMalformedRetry() override { return kChildPropsAfterMalformed; }
  HRESULT AddPropfindChildNames(std::vector<std::u16string>& names, ULONG&, int) override {
    names = OutlookColumnNames();
    return S_OK;
  }
  void MarkPropfindLoadFailed() override { std::abort(); }
  void ReportPropfindUnknownError() override { std::abort(); }

 private:
  std::u16string handle_;
};

std::u16string Wide(const std::string& text) { return {text.begin(), text.end()}; }

// A line "VmRSS:" or "VmHWM:" of /proc/self/status, in bytes (0 when unreadable).
double ResidentBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr) * 1024;
  return 0;
}

// The rise of the process's peak resident memory during one run of `work` (0 where the
// system cannot reset the peak). Everything counts: the client's reply, the load's copy,
// the reply objects, pages of every allocator.
template <class Work>
size_t PeakRise(Work&& work) {
  std::ofstream reset("/proc/self/clear_refs");
  const bool canReset = static_cast<bool>(reset << "5" << std::flush);
  const double before = ResidentBytes("VmRSS:");
  work();
  return canReset ? static_cast<size_t>(std::max(0.0, ResidentBytes("VmHWM:") - before)) : 0;
}

void ReportReply(benchmark::State& state, size_t replyBytes, size_t peak) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * replyBytes));
  state.counters["reply_MB"] = static_cast<double>(replyBytes) / 1e6;
  if (peak != 0) {
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    // Beyond the client's copy of the reply and the load's own: what each object costs.
    state.counters["peak_per_item_beyond_2_replies"] =
        (static_cast<double>(peak) - 2.0 * static_cast<double>(replyBytes)) / static_cast<double>(state.range(0));
  }
}

// The whole load: request on the worker, the client's reply, its reading and its scan.
void BM_PropfindLoad(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  BenchFolder folder(Wide(Server().handles.at(count)));
  size_t replyBytes = 0, peak = 0;
  for (auto _ : state) {
    peak = PeakRise([&] {
      PropfindLoadRecord record;
      if (LoadChildrenByPropfind(record, folder, 0, nullptr, true) != S_OK) std::abort();
      if (record.replyObjects->size() != count) std::abort();
      replyBytes = record.replyLength;
    });
  }
  ReportReply(state, replyBytes, peak);
}

// The client's share: building the reply of the same request from its model.
void BM_ClientReplyGeneration(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  PropfindRequest request;
  request.handle = Server().handles.at(count);
  request.depth = 1;
  request.classScope = {"MailMessage", "Document"};
  for (const auto& name : OutlookColumnNames()) request.names.emplace_back(name.begin(), name.end());
  size_t replyBytes = 0;
  for (auto _ : state) {
    const PropfindReply reply = BuildPropfindReply(Server().model, request);
    replyBytes = reply.body.size();
    benchmark::DoNotOptimize(reply.body.data());
  }
  ReportReply(state, replyBytes, 0);
}

// The provider's scan of the reply the load read.
void BM_ScanLoadedReply(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  BenchFolder folder(Wide(Server().handles.at(count)));
  PropfindLoadRecord record;
  if (LoadChildrenByPropfind(record, folder, 0, nullptr, true) != S_OK) std::abort();
  for (auto _ : state) {
    VnXmlObjectCollection objects;
    if (FAILED(ParseMultistatusReply(record.ReplyText(), &record.classMaps, objects)) || objects.size() != count)
      std::abort();
    benchmark::DoNotOptimize(objects.data());
  }
  ReportReply(state, record.replyLength, 0);
}

BENCHMARK(BM_PropfindLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientReplyGeneration)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLoadedReply)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

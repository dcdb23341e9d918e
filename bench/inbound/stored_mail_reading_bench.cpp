// 1,000 stored mails (tools/vngen's "Generated stored mail 1000": about 160 MB, a quarter
// .msg files, some with 100 KB and 1 MB attachments) read as the reading pane reads them,
// cache warm (each mail file fetched once before the timed rounds): each opened by its entry
// identifier, read by the simulated Outlook's item window with every attachment's bytes and
// released before the next. The .eml share is set beside Python's email package reading the
// same files for the same values (subject, sender, recipients, date, body, attachments), run
// once; the heap's peak above the start shows that one mail is held at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "bench/inbound/generated_mail_bench.h"

namespace {

constexpr size_t kMails = 1000;
constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;

const GeneratedMailSample& Served() {
  static const GeneratedMailSample served = [] {
    vngen::MailCounts counts;
    counts.storedMails = kMails;
    return ServeGeneratedMail(counts, "Generated stored mail " + std::to_string(kMails));
  }();
  return served;
}

// What the item window shows of each .eml, for every file of the folder; its wall time.
constexpr const char* kPythonScript = R"PY(
import sys, os, email, email.policy
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    if not name.endswith('.eml'): continue
    m = email.message_from_bytes(open(os.path.join(folder, name), 'rb').read(), policy=email.policy.default)
    shown = [str(m['subject']), str(m['from']), str(m['to']), str(m['date'])]
    body = m.get_body(preferencelist=('html', 'plain'))
    shown.append(body.get_content() if body else '')
    for part in m.iter_attachments():
        shown.append((part.get_filename(), len(part.get_content())))
)PY";

double PythonSeconds(const std::string& mailFolder) {
  const std::string script = mailFolder + "/../../read_eml.py";
  std::ofstream(script) << kPythonScript;
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(("/usr/bin/python3 '" + script + "' '" + mailFolder + "'").c_str());
  BENCH_CHECK(status == 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The generated mail's number ends its subject; every fourth is a .msg file.
bool IsMsgMail(const std::u16string& subject) {
  const size_t space = subject.rfind(u' ');
  BENCH_CHECK(space != std::u16string::npos);
  size_t n = 0;
  for (size_t i = space + 1; i < subject.size(); ++i) n = n * 10 + static_cast<size_t>(subject[i] - u'0');
  return n % vngen::kMsgEvery == vngen::kMsgEvery - 1;
}

void BM_ReadingPaneStoredMails(benchmark::State& state) {
  const GeneratedMailSample& sample = Served();
  const double pythonSeconds = PythonSeconds(sample.folder + "/files/generated-mail");
  BenchMemoryCache cache;
  LoadedCollection collection(cache, sample);
  // The warming round: every mail file is fetched into the cache.
  collection.ReadAll([](const vnoutlook::sim::DisplayedItem&) {});
  double totalSeconds = 0, emlSeconds = 0;
  size_t peakAbove = 0, attachmentBytes = 0, rounds = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    auto last = std::chrono::steady_clock::now();
    const auto start = last;
    collection.ReadAll([&](const vnoutlook::sim::DisplayedItem& shown) {
      const auto now = std::chrono::steady_clock::now();
      if (!IsMsgMail(shown.subject)) emlSeconds += std::chrono::duration<double>(now - last).count();
      for (const auto& attachment : shown.attachments) attachmentBytes += attachment.bytes.size();
      const size_t heap = HeapInUse();
      peakAbove = std::max(peakAbove, heap > before ? heap - before : 0);
      last = std::chrono::steady_clock::now();
    });
    totalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++rounds;
  }
  BENCH_CHECK(collection.Count() == kMails);
  const double perRound = static_cast<double>(rounds);
  state.counters["s/1000 mails"] = totalSeconds / perRound;
  state.counters["eml s"] = emlSeconds / perRound;
  state.counters["python eml s"] = pythonSeconds;
  state.counters["python/eml"] = pythonSeconds / (emlSeconds / perRound);
  state.counters["files MB"] = static_cast<double>(sample.mix.bytes) / kBytesPerMegabyte;
  state.counters["attachments MB"] = static_cast<double>(attachmentBytes) / perRound / kBytesPerMegabyte;
  state.counters["heap peak MB"] = static_cast<double>(peakAbove) / kBytesPerMegabyte;
}
BENCHMARK(BM_ReadingPaneStoredMails)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

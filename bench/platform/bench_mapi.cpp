// MAPI base: compressed RTF over a 20 MiB body, and the restriction helpers over 100,000
// string values.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "mapi/rtf/rtf_codec.h"
#include "platform/mapi.h"

namespace {

// 20 MiB, that is 20,971,520 bytes.
constexpr size_t kRtfBodySize = 20u << 20;
constexpr size_t kStringCount = 100000;

// A body of the kind mail carries: a font table, paragraphs of words, some formatting.
std::vector<BYTE> MakeRtfBody() {
  // The fixed seed gives the same body on each call, so the compression and decompression
  // benchmarks work on identical input and runs stay comparable.
  std::mt19937 random(42);
  const char* words[] = {"the ",  "report ", "quarterly ", "server ", "document ", "\\b review\\b0 ",
                         "with ", "{\\i notes} ", "and ",     "figures ", "\\par\r\n",     "caf\\'e9 "};
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 ";
  while (rtf.size() < kRtfBodySize - 1) rtf += words[random() % 12];
  // The last word may overshoot, so the text is cut to 20,971,519 bytes; the closing brace then
  // makes it exactly kRtfBodySize.
  rtf.resize(kRtfBodySize - 1);
  rtf += "}";
  return std::vector<BYTE>(rtf.begin(), rtf.end());
}

void BM_CompressRtf20MiB(benchmark::State& state) {
  const std::vector<BYTE> rtf = MakeRtfBody();
  size_t compressed = 0;
  for (auto _ : state) compressed = vnp::mapi::CompressRtf(rtf.data(), rtf.size()).size();
  // Throughput counts uncompressed bytes here and in the decompression benchmark, so the two rates
  // can be compared directly. A ratio below 1 means the body shrank.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rtf.size()));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(rtf.size());
}
// Long enough that the first run, which also faults in its buffers, does not dominate.
BENCHMARK(BM_CompressRtf20MiB)->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_DecompressRtf20MiB(benchmark::State& state) {
  const std::vector<BYTE> rtf = MakeRtfBody();
  // Compressed once outside the timed loop, so only decompression is measured.
  const std::vector<BYTE> blob = vnp::mapi::CompressRtf(rtf.data(), rtf.size());
  std::vector<BYTE> out;
  for (auto _ : state) {
    if (vnp::mapi::DecompressRtf(blob.data(), blob.size(), &out) != S_OK) state.SkipWithError("corrupt");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rtf.size()));
}
BENCHMARK(BM_DecompressRtf20MiB)->Unit(benchmark::kMillisecond);

// 100,000 subjects of 20-60 characters, as a contents table would hold.
struct Subjects {
  // Owns the characters that values points to. Changing a text would leave its value dangling, and
  // a copied Subjects would still point into the original's texts.
  std::vector<std::u16string> texts;
  std::vector<SPropValue> values;
  Subjects() {
    std::mt19937 random(7);
    const char16_t* words[] = {u"Quarterly ", u"report ", u"Résumé ", u"meeting ", u"notes ", u"Server ", u"draft ",
                               u"FINAL "};
    texts.reserve(kStringCount);
    for (size_t i = 0; i < kStringCount; ++i) {
      std::u16string text;
      // Draws a minimum of 20 to 60 characters, but whole words are appended, so a text can run
      // past it: at 59 characters with a minimum of 60, "Quarterly " makes 69.
      const size_t length = 20 + random() % 41;
      while (text.size() < length) text += words[random() % 8];
      texts.push_back(text);
    }
    values.resize(kStringCount);
    for (size_t i = 0; i < kStringCount; ++i) {
      values[i].ulPropTag = PR_SUBJECT_W;
      values[i].Value.lpszW = texts[i].data();
    }
  }
};

// Built on first use and kept until the process exits, so both string benchmarks share one set and
// the pointers in their copies of values stay valid.
const Subjects& TheSubjects() {
  static const Subjects subjects;
  return subjects;
}

void BM_FPropCompareProp100kStrings(benchmark::State& state) {
  // The MAPI helpers take non-const pointers, so the property values are copied from the const
  // set. The copy is shallow: the strings are still the shared ones.
  auto values = TheSubjects().values;
  std::u16string probe = u"meeting notes Server draft";
  SPropValue target{};
  target.ulPropTag = PR_SUBJECT_W;
  target.Value.lpszW = probe.data();
  for (auto _ : state) {
    size_t matches = 0;
    // Counts the subjects that sort before the probe.
    for (SPropValue& value : values) matches += FPropCompareProp(&value, RELOP_LT, &target) ? 1 : 0;
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStringCount));
}
BENCHMARK(BM_FPropCompareProp100kStrings)->Unit(benchmark::kMillisecond);

void BM_FPropContainsProp100kStrings(benchmark::State& state) {
  auto values = TheSubjects().values;
  // Differs from the subjects' words in both case and accents, so a plain substring search finds
  // no match and has to go through each whole text.
  std::u16string probe = u"resume MEETING";
  SPropValue needle{};
  needle.ulPropTag = PR_SUBJECT_W;
  needle.Value.lpszW = probe.data();
  // The low 16 bits choose the kind of match, here substring, and the high 16 bits carry the flags
  // that relax it, which is why the arguments below are combined with a bitwise or.
  const ULONG fuzzy = static_cast<ULONG>(state.range(0));
  for (auto _ : state) {
    size_t matches = 0;
    for (SPropValue& value : values) matches += FPropContainsProp(&value, &needle, fuzzy) ? 1 : 0;
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStringCount));
}
// Runs the same subjects and probe three times: exact, ignoring case, and loose. The differences
// in time are therefore the cost of the matching rule.
BENCHMARK(BM_FPropContainsProp100kStrings)
    ->Arg(FL_SUBSTRING)
    ->Arg(FL_SUBSTRING | FL_IGNORECASE)
    ->Arg(FL_SUBSTRING | FL_LOOSE)
    ->Unit(benchmark::kMillisecond);

}  // namespace

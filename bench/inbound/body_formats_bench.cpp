// A large HTML body (images, non-ASCII text, braces) through the one body path: into
// compressed RTF, back out of it as HTML (mode 8), and reduced to text, each at 1, 4 and 10 MB
// so that the rates show the work stays linear; libxml2's HTML parse of the same bytes runs
// beside as the yardstick of the text reduction. Native RTF into HTML runs beside pandoc's
// own run, which does that work.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "inbound/body_converters.h"
#include "inbound/body_properties.h"
#include "platform/ole.h"
#include "platform/win32/kernel/codepages.h"
#include "vnclient/registration.h"

extern char** environ;

namespace {

constexpr int64_t kMegabyte = 1 << 20;

// About `bytes` bytes of UTF-8 HTML.
std::u16string LargeHtml(int64_t bytes) {
  const std::u16string piece =
      u"<p class=\"note\">Caf\u00E9 na\u00EFve \u4E2D\u6587 text with {braces} and \\ back slashes, "
      u"<b>bold</b> &amp; more words to read.</p>\r\n"
      u"<img src=\"cid:image01\" width=\"10\" height=\"20\"> <img src=\"https://example.org/p/logo.gif\">\r\n";
  std::u16string html = u"<html><head><title>Big</title><style>p { margin: 0; }</style></head><body>\r\n";
  const int64_t pieceBytes = static_cast<int64_t>(piece.size()) + 8;  // a few characters take more bytes
  while (static_cast<int64_t>(html.size()) + pieceBytes < bytes) html += piece;
  return html + u"</body></html>";
}

std::string Utf8(const std::u16string& text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text.data()),
                                         static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text.data()), static_cast<int>(text.size()), out.data(),
                      length, nullptr, nullptr);
  return out;
}

bool ClientClassesRegistered() {
  static const bool registered = SUCCEEDED(CoInitializeEx(nullptr, 0)) && SUCCEEDED(vnclient::RegisterClientClasses());
  return registered;
}

// About `bytes` bytes of native RTF (no encapsulated HTML): fonts, colours, paragraphs of
// non-ASCII text and a table row now and then.
std::string LargeNativeRtf(int64_t bytes) {
  const std::string piece =
      "{\\pard\\f1\\fs22 Caf\\u233? na\\u239?ve text with \\{braces\\} and \\b bold\\b0  words.\\par}\n"
      "\\trowd\\cellx2000\\cellx4000 \\intbl one\\cell \\intbl two\\cell \\row\n";
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Times New Roman;}{\\f1 Arial;}}"
      "{\\colortbl;\\red0\\green0\\blue255;}\n";
  while (static_cast<int64_t>(rtf.size() + piece.size()) < bytes) rtf += piece;
  return rtf + "}";
}

void SetRate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.SetComplexityN(static_cast<int64_t>(bytes));
}

void BM_HtmlBodyToCompressedRtf(benchmark::State& state) {
  const std::u16string html = LargeHtml(state.range(0));
  for (auto _ : state) {
    MAPIPropValues values(1);
    std::vector<HtmlImgSrcToAttachMap> images;
    if (AddBodyAsRtf(values, html, u"text/html", 0, &images) != S_OK) state.SkipWithError("not encoded");
    benchmark::DoNotOptimize(values[0].Value.bin.cb);
  }
  SetRate(state, Utf8(html).size());
}
BENCHMARK(BM_HtmlBodyToCompressedRtf)->Arg(kMegabyte)->Arg(4 * kMegabyte)->Arg(10 * kMegabyte)->Unit(benchmark::kMillisecond)->Complexity();

// The same body through the client's HTML converter (mode 9), for callers without the own
// encoder: narrowed to the system code page, encapsulated by the client, compressed.
void BM_HtmlBodyThroughClientConverter(benchmark::State& state) {
  if (!ClientClassesRegistered()) {
    state.SkipWithError("no client classes");
    return;
  }
  const std::u16string html = LargeHtml(state.range(0));
  for (auto _ : state) {
    MAPIPropValues values(1);
    if (AddBodyAsRtf(values, html, u"text/html", 0, nullptr, BodyEncoder::kClientConverter) != S_OK ||
        values.Count() != 1 || values[0].ulPropTag != PR_RTF_COMPRESSED)
      state.SkipWithError("not encoded");
    benchmark::DoNotOptimize(values[0].Value.bin.cb);
  }
  SetRate(state, Utf8(html).size());
}
BENCHMARK(BM_HtmlBodyThroughClientConverter)->Arg(kMegabyte)->Arg(4 * kMegabyte)->Arg(10 * kMegabyte)->Unit(benchmark::kMillisecond)->Complexity();

// A body encoded once, then decompressed and de-encapsulated each round.
template <class Html>
void CompressedRtfBackToHtml(benchmark::State& state, HRESULT (*extract)(std::string_view, Html*)) {
  const std::u16string html = LargeHtml(state.range(0));
  MAPIPropValues values(1);
  if (AddBodyAsRtf(values, html, u"text/html") != S_OK) state.SkipWithError("not encoded");
  for (auto _ : state) {
    std::string rtf;
    Html back;
    if (ReadCompressedRtf(values[0].Value.bin.lpb, values[0].Value.bin.cb, &rtf) != S_OK ||
        extract(rtf, &back) != S_OK)
      state.SkipWithError("no HTML back");
    benchmark::DoNotOptimize(back.size());
  }
  SetRate(state, Utf8(html).size());
}

// Back out as PR_HTML's UTF-8 bytes, in the reader's one pass that mode 8 also runs.
void BM_CompressedRtfToHtml(benchmark::State& state) { CompressedRtfBackToHtml<std::string>(state, ExtractHtmlUtf8FromRtf); }
BENCHMARK(BM_CompressedRtfToHtml)->Arg(kMegabyte)->Arg(4 * kMegabyte)->Arg(10 * kMegabyte)->Unit(benchmark::kMillisecond)->Complexity();

// The same as UTF-16 text (an HTML body asked for under a Unicode tag).
void BM_CompressedRtfToWideHtml(benchmark::State& state) {
  CompressedRtfBackToHtml<std::u16string>(state, ExtractHtmlFromRtf);
}
BENCHMARK(BM_CompressedRtfToWideHtml)->Arg(kMegabyte)->Arg(4 * kMegabyte)->Arg(10 * kMegabyte)->Unit(benchmark::kMillisecond)->Complexity();

void BM_HtmlToText(benchmark::State& state) {
  const std::u16string html = LargeHtml(state.range(0));
  for (auto _ : state) {
    std::u16string text;
    ConvertHtmlToPlainText(html, &text, false);
    benchmark::DoNotOptimize(text.size());
  }
  SetRate(state, Utf8(html).size());
}
BENCHMARK(BM_HtmlToText)->Arg(kMegabyte)->Arg(4 * kMegabyte)->Arg(10 * kMegabyte)->Unit(benchmark::kMillisecond)->Complexity();

void BM_Libxml2HtmlParse(benchmark::State& state) {
  const std::string bytes = Utf8(LargeHtml(state.range(0)));
  for (auto _ : state) {
    htmlDocPtr doc = htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  SetRate(state, bytes.size());
}
BENCHMARK(BM_Libxml2HtmlParse)->Arg(kMegabyte)->Arg(4 * kMegabyte)->Arg(10 * kMegabyte)->Unit(benchmark::kMillisecond)->Complexity();

// Native RTF through the client's RTF-to-HTML converter (work files, pandoc sandboxed and
// bounded) beside pandoc's own run on the same file with the same arguments: the converter
// should cost little more than pandoc itself.
void BM_NativeRtfToHtml(benchmark::State& state) {
  if (!ClientClassesRegistered()) {
    state.SkipWithError("no client classes");
    return;
  }
  const std::string rtf = LargeNativeRtf(state.range(0));
  for (auto _ : state) {
    std::string html;
    bool converted = false;
    if (ConvertRtfToHtml(rtf, &html, &converted) != S_OK || !converted) state.SkipWithError("not converted");
    benchmark::DoNotOptimize(html.size());
  }
  SetRate(state, rtf.size());
}
// Wall time: the work runs in a child process.
BENCHMARK(BM_NativeRtfToHtml)->Arg(kMegabyte / 4)->Arg(kMegabyte)->UseRealTime()->Unit(benchmark::kMillisecond)->Complexity();

void BM_PandocOwnRun(benchmark::State& state) {
  char folder[] = "/tmp/vnbenchXXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no work folder");
    return;
  }
  const std::string input = std::string(folder) + "/in.rtf";
  const std::string output = std::string(folder) + "/out.htm";
  const std::string rtf = LargeNativeRtf(state.range(0));
  std::ofstream(input, std::ios::binary) << rtf;
  for (auto _ : state) {
    std::vector<std::string> arguments = {"pandoc", "+RTS", "-M512m", "-RTS", "--sandbox", "-f",
                                          "rtf",    "-t",   "html",   "-o",   output,      input};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = 0;
    const int started = posix_spawnp(&child, "pandoc", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("pandoc failed");
  }
  SetRate(state, rtf.size());
  std::remove(output.c_str());
  std::remove(input.c_str());
  rmdir(folder);
}
BENCHMARK(BM_PandocOwnRun)->Arg(kMegabyte / 4)->Arg(kMegabyte)->UseRealTime()->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

// Walking a node list by index as the system walks a reply: its length asked before each
// item, over documents of growing size. Each step must cost the same whatever the size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "platform/msxml.h"

namespace {

// A reply of `count` children under its root, loaded from bytes.
IXMLDOMDocument* LoadReply(int count, benchmark::State& state) {
  // Without white space between the tags, the root's only children are the `count` elements; a
  // count of 2 gives <r><p>0</p><p>1</p></r>.
  std::string xml = "<r>";
  for (int i = 0; i < count; ++i) xml += "<p>" + std::to_string(i) + "</p>";
  xml += "</r>";
  IXMLDOMDocument* document = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                              reinterpret_cast<void**>(&document)))) {
    state.SkipWithError("no document");
    return nullptr;
  }
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_ARRAY | VT_UI1;
  source.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(xml.size()));
  void* data = nullptr;
  SafeArrayAccessData(source.parray, &data);
  std::copy(xml.begin(), xml.end(), static_cast<char*>(data));
  SafeArrayUnaccessData(source.parray);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // load answers S_FALSE, a success code, for a document that does not parse, so the result is
  // compared with S_OK and not tested with FAILED. The document is still returned then, for the
  // caller to release.
  if (document->load(source, &loaded) != S_OK || loaded != VARIANT_TRUE) state.SkipWithError("not loaded");
  VariantClear(&source);
  return document;
}

void BM_WalkChildrenAskingLength(benchmark::State& state) {
  CoInitializeEx(nullptr, 0);
  const int count = static_cast<int>(state.range(0));
  IXMLDOMDocument* document = LoadReply(count, state);
  IXMLDOMElement* root = nullptr;
  if (document) document->get_documentElement(&root);
  IXMLDOMNodeList* children = nullptr;
  if (root) root->get_childNodes(&children);
  if (children) {
    for (auto _ : state) {
      LONG length = 0;
      // A list of 1000 children costs 1001 length calls and 1000 get_item calls, since the last
      // length call is the one that ends the walk.
      for (LONG i = 0; children->get_length(&length) == S_OK && i < length; ++i) {
        IXMLDOMNode* child = nullptr;
        children->get_item(i, &child);
        if (child) child->Release();
      }
      benchmark::DoNotOptimize(length);
    }
    children->Release();
  }
  state.SetComplexityN(count);
  // The rate is children walked per second, and the inversion turns it into seconds per child:
  // 1000 children over 10 iterations in 0.02 s give 500,000 per second, shown as 2 microseconds.
  state.counters["seconds_per_child"] =
      benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Interface pointers must be released before CoUninitialize closes the COM library for this
  // thread.
  if (root) root->Release();
  if (document) document->Release();
  CoUninitialize();
}
BENCHMARK(BM_WalkChildrenAskingLength)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Hot paths of the support library: reference counting under the object lock and formatting.
#include <benchmark/benchmark.h>

#include "support/com_object_base.h"
#include "support/narrow_strings.h"
#include "support/wide_strings.h"

namespace {

class Counted : public MyIUnknownImpl<IUnknown> {};

// The object is made once and not released here, so every benchmark thread counts on the same
// instance; with four threads the figure therefore includes contention for it.
Counted* SharedObject() {
  static Counted* object = new Counted;
  return object;
}

void BM_AddRefRelease(benchmark::State& state) {
  Counted* object = SharedObject();
  for (auto _ : state) {
    object->AddRef();
    object->Release();
  }
}
BENCHMARK(BM_AddRefRelease)->Threads(1)->Threads(4);

void BM_CreateAndDestroy(benchmark::State& state) {
  for (auto _ : state) {
    auto* object = new Counted;
    benchmark::DoNotOptimize(object);
    object->Release();
  }
}
BENCHMARK(BM_CreateAndDestroy);

void BM_FormatWide(benchmark::State& state) {
  WString text;
  for (auto _ : state) {
    // Each pass builds "C:\Work\MAPI\0000BEEF-42.tmp": 0xBEEF is padded to eight digits.
    text.Format(u"%s\\%08X-%d.tmp", u"C:\\Work\\MAPI", 0xBEEFu, 42);
    benchmark::DoNotOptimize(text.GetText());
  }
}
BENCHMARK(BM_FormatWide);

void BM_FormatNarrowLong(benchmark::State& state) {
  AString text;
  for (auto _ : state) {
    // 1e300 has 301 digits before the point; with the point and six decimals the result is 308
    // characters long.
    text.Format("%f", 1e300);
    benchmark::DoNotOptimize(text.GetText());
  }
}
BENCHMARK(BM_FormatNarrowLong);

}  // namespace

BENCHMARK_MAIN();

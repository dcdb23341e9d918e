// The data of a 10 MB server document opened as its attachment's IStream and copied into a
// memory stream, the client's fetch into the temp file included; with the peak of the heap
// in use while the content moves, counted in copies of the content.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "bench/common/memory_cache_bench.h"
#include "bench/common/run_scratch_folder.h"
#include "storekit/properties/last_error.h"
#include "messages/attachments/attachment_data_stream.h"
#include "model/bulk_generator.h"
#include "model/sample_loader.h"
#include "platform/ole/memory_streams.h"
#include "platform/win32/kernel/global_memory.h"
#include "support/data_folders.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace {

constexpr size_t kDocumentBytes = 10 * 1024 * 1024;
constexpr ULONGLONG kWholeStream = 0xFFFFFFFFull;  // the largest count a copy takes

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The generated sample with its large document, served by the simulated client; the
// document's handle.
const std::string& LargeDocumentHandle() {
  static const std::string handle = [] {
    using namespace vnclient::model;
    const std::string folder = MakeRunScratchFolder("vnbench-attdata");
    size_t added = 0;
    std::string error;
    BENCH_CHECK(WriteGeneratedSample(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", folder, {}, &added, &error,
                                     kDocumentBytes));
    ModelContents contents;
    FormatError formatError;
    BENCH_CHECK(LoadSampleFolder(folder, contents, formatError));
    BENCH_CHECK(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    BENCH_CHECK(vnclient::RegisterClientClasses() == S_OK);
    BENCH_CHECK(vnclient::sim::Configure(folder, "", &error));
    return FormatHandle("Document", contents.items.back().id);
  }();
  return handle;
}

// The attachment the stream belongs to: its temp file in the item folder.
class BenchAttachment : public AttachmentDataOwner {
 public:
  explicit BenchAttachment(MAPICacheStore* store) : store_(store) {
    WCHAR cache[kPathChars];
    CreateDirectoryW(GetCacheMapiFolder(cache), nullptr);
    path_.assign(cache).append(u"\\MS");
    CreateDirectoryW(path_.c_str(), nullptr);
    path_.append(u"\\ATT_bench_1.tmp");
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  const WCHAR* GetDataTempPath() override { return path_.c_str(); }
  bool HasOwnServerObject() override { return true; }
  bool IsOfServerDocument() override { return true; }
  MAPICacheStore* GetDataStore() override { return store_; }
  bool HoldsCommittedEdit() override { return false; }
  MAPILastError& DataLastError() override { return lastError_; }
  void OnAttachStreamCommitted(VNAttachStream*, DWORD, HRESULT) override {}
  void OnAttachStreamReleased(VNAttachStream*) override {}

 private:
  MAPICacheStore* store_;
  std::u16string path_;
  MAPILastError lastError_;
};

// A memory stream that notes the heap in use after every write it takes.
class PeakWatchingStream : public IStream {
 public:
  explicit PeakWatchingStream(IStream* inner) : inner_(inner) {}
  size_t peak = 0;
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override { return inner_->Read(buffer, count, read); }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    const HRESULT result = inner_->Write(buffer, count, written);
    peak = std::max(peak, HeapInUse());
    return result;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return inner_->Seek(move, origin, position);
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return inner_->CopyTo(target, count, read, written);
  }
  HRESULT Commit(DWORD flags) override { return inner_->Commit(flags); }
  HRESULT Revert() override { return inner_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return inner_->LockRegion(offset, count, type);
  }
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return inner_->UnlockRegion(offset, count, type);
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return inner_->Stat(stat, flags); }
  HRESULT Clone(IStream** copy) override { return inner_->Clone(copy); }

 private:
  IStream* inner_;
};

void BM_OpenAttachmentDataAndCopyToMemory(benchmark::State& state) {
  const std::string& handle = LargeDocumentHandle();
  BenchMemoryCache cache;
  BenchAttachment attachment(cache.Store()->GetCacheStore());
  IServerObject* server = cache.Store()->serverObject;
  const std::u16string wideHandle(handle.begin(), handle.end());
  double peakCopies = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    BSTR text = SysAllocString(wideHandle.c_str());
    IItemObj* item = nullptr;
    BENCH_CHECK(server->OpenItem(text, &item) == S_OK);
    SysFreeString(text);
    auto* stream = new VNAttachStream(&attachment);
    BENCH_CHECK(stream->Init(item, 0) == S_OK);
    item->Release();
    // The copy's block is made for the content at once, as a caller that knows the size makes
    // it: a growing block reserves half again beyond what it holds (the heap counts that
    // reserve in full), which is the caller's memory, not the provider's.
    HGLOBAL copyBlock = GlobalAlloc(GMEM_MOVEABLE, kDocumentBytes);
    BENCH_CHECK(copyBlock != nullptr);
    IStream* memory = nullptr;
    BENCH_CHECK(CreateStreamOnHGlobal(copyBlock, TRUE, &memory) == S_OK);
    PeakWatchingStream target(memory);
    ULARGE_INTEGER count{}, read{}, written{};
    count.QuadPart = kWholeStream;
    BENCH_CHECK(stream->CopyTo(&target, count, &read, &written) == S_OK);
    BENCH_CHECK(written.QuadPart == kDocumentBytes);
    stream->Release();
    memory->Release();
    peakCopies = std::max(peakCopies, static_cast<double>(target.peak - std::min(target.peak, before)) / kDocumentBytes);
  }
  state.counters["peak_copies"] = peakCopies;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocumentBytes));
}
BENCHMARK(BM_OpenAttachmentDataAndCopyToMemory)->Unit(benchmark::kMillisecond);

}  // namespace

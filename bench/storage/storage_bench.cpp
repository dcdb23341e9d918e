// Compound files on memory and on a file: many small streams, one large stream read and
// written in small and large blocks (read(2) of a plain file as the reference), and a new
// small file's first commit (one write and fsync as the reference).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/storage.h"

namespace {

constexpr int kSmallStreams = 10000;
constexpr uint64_t kLargeStreamBytes = 16ull << 20;
// In transacted mode changes reach the medium only when the root is committed; releasing the root
// without a commit discards them.
constexpr DWORD kCreateMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kReadMode = STGM_READ | STGM_SHARE_DENY_WRITE;
// Compound files require exclusive sharing for child streams. STGM_CREATE replaces a stream of the
// same name, which ManyStreamsOneChangeCommit relies on.
constexpr DWORD kChildWrite = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kChildRead = STGM_SHARE_EXCLUSIVE | STGM_READ;

// The values travel as benchmark arguments, so they appear in the run names as file:0 and file:1.
enum Medium : int64_t { kMemory = 0, kFile = 1 };

// Where one benchmark keeps its compound file: global memory, or a file in a scratch folder.
class Place {
 public:
  explicit Place(int64_t medium) : medium_(medium) {
    if (medium_ == kFile) {
      std::string pattern = (std::filesystem::temp_directory_path() / "vnbench-XXXXXX").string();
      // An empty folder_ marks a failed mkdtemp and tells the destructor that there is nothing to
      // remove.
      folder_ = mkdtemp(pattern.data()) ? pattern : std::string();
      std::string file = folder_ + "/bench.stg";
      path_.assign(file.begin(), file.end());  // '/' separates folders too
    }
  }
  ~Place() {
    if (lock_bytes_) lock_bytes_->Release();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // The caller owns the returned root and must release it; null means failure. Each call starts
  // from an empty store: on a file STGM_CREATE replaces the old one, in memory the previous lock
  // bytes are dropped for new ones. The latest lock bytes stay in the member so that Open can find
  // them.
  IStorage* Create() {
    IStorage* root = nullptr;
    if (medium_ == kFile) {
      StgCreateDocfile(path_.c_str(), kCreateMode, 0, &root);
    } else {
      if (lock_bytes_) lock_bytes_->Release();
      lock_bytes_ = nullptr;
      // TRUE lets the lock bytes free their global memory on their last release.
      CreateILockBytesOnHGlobal(nullptr, TRUE, &lock_bytes_);
      StgCreateDocfileOnILockBytes(lock_bytes_, kCreateMode, 0, &root);
    }
    return root;
  }

  // Opens what the last Create left behind, so that store must have been committed and its
  // exclusive root released first. The caller releases the result.
  IStorage* Open() {
    IStorage* root = nullptr;
    if (medium_ == kFile)
      StgOpenStorage(path_.c_str(), nullptr, kReadMode, nullptr, 0, &root);
    else
      StgOpenStorageOnILockBytes(lock_bytes_, nullptr, kReadMode, nullptr, 0, &root);
    return root;
  }

 private:
  int64_t medium_;
  std::string folder_;
  std::u16string path_;
  ILockBytes* lock_bytes_ = nullptr;
};

std::u16string StreamName(int i) {
  std::string digits = std::to_string(i);
  std::u16string name(u"s");
  name.append(digits.begin(), digits.end());
  return name;
}

// Spreads the sizes over 100 to 2000 bytes, the same for a given index each time: 0 gives 100, 1
// gives 100 + 7919 % 1901 = 415, 2 gives 730. The payload buffers hold 2000 bytes because of this
// upper limit, and must grow with it.
ULONG SmallStreamSize(int i) { return 100 + static_cast<ULONG>(i) * 7919u % 1901u; }

// Creates the compound file anew, fills it and commits it.
template <typename Fill>
HRESULT CreateAndCommit(Place& place, Fill fill) {
  IStorage* made = place.Create();
  if (made == nullptr) return E_FAIL;
  // Runs only on a store that was created; the streams it opens should be released by its end,
  // before the commit.
  fill(made);
  HRESULT hr = made->Commit(STGC_DEFAULT);
  made->Release();
  return hr;
}

void WriteSmallStreams(IStorage* root, const std::vector<char>& payload, int count = kSmallStreams) {
  for (int i = 0; i < count; ++i) {
    IStream* stream = nullptr;
    root->CreateStream(StreamName(i).c_str(), kChildWrite, 0, 0, &stream);
    stream->Write(payload.data(), SmallStreamSize(i), nullptr);
    stream->Release();
  }
}

uint64_t SmallStreamBytes() {
  uint64_t total = 0;
  for (int i = 0; i < kSmallStreams; ++i) total += SmallStreamSize(i);
  return total;
}

void ManyStreamsCreateCommit(benchmark::State& state) {
  Place place(state.range(0));
  std::vector<char> payload(2000, 'p');
  // The whole life of the store is timed: creation, 10,000 streams, commit and release.
  for (auto _ : state)
    if (FAILED(CreateAndCommit(place, [&](IStorage* root) { WriteSmallStreams(root, payload); })))
      state.SkipWithError("commit failed");
  state.SetItemsProcessed(state.iterations() * kSmallStreams);
  state.SetBytesProcessed(state.iterations() * SmallStreamBytes());
}

void ManyStreamsReopenRead(benchmark::State& state) {
  Place place(state.range(0));
  std::vector<char> payload(2000, 'p');
  // Filled once outside the timed loop; the iterations only open and read.
  CreateAndCommit(place, [&](IStorage* root) { WriteSmallStreams(root, payload); });
  for (auto _ : state) {
    IStorage* root = place.Open();
    if (root == nullptr) {
      state.SkipWithError("open failed");
      break;
    }
    for (int i = 0; i < kSmallStreams; ++i) {
      IStream* stream = nullptr;
      root->OpenStream(StreamName(i).c_str(), nullptr, kChildRead, 0, &stream);
      ULONG read = 0;
      // Asking for 2000 bytes takes any of the small streams in a single call, and shorter ones
      // simply return fewer bytes.
      stream->Read(payload.data(), static_cast<ULONG>(payload.size()), &read);
      stream->Release();
    }
    root->Release();
  }
  state.SetItemsProcessed(state.iterations() * kSmallStreams);
  state.SetBytesProcessed(state.iterations() * SmallStreamBytes());
}

// A store of that many small streams stays open; each iteration rewrites one of them and
// commits the root: the commit's cost should follow the change, not the store's size.
void ManyStreamsOneChangeCommit(benchmark::State& state) {
  Place place(state.range(0));
  const int streams = static_cast<int>(state.range(1));
  std::vector<char> payload(2000, 'p');
  IStorage* root = place.Create();
  if (root == nullptr) {
    state.SkipWithError("create failed");
    return;
  }
  // The full store is written and committed before the loop, so the timed commits carry just one
  // changed stream each.
  WriteSmallStreams(root, payload, streams);
  if (FAILED(root->Commit(STGC_DEFAULT))) state.SkipWithError("commit failed");
  int next = 0;
  for (auto _ : state) {
    // Goes round the store: with 1000 streams, the 1001st iteration rewrites s0. The name and size
    // depend on the index alone, so the store keeps its number of streams and their sizes.
    const int i = next++ % streams;
    IStream* stream = nullptr;
    root->CreateStream(StreamName(i).c_str(), kChildWrite, 0, 0, &stream);
    // Makes the new content differ from the stored one. With 1000 streams, s0 gets 1 in the first
    // round and 1001 in the second, whose low byte is 233.
    payload[0] = static_cast<char>(next);
    stream->Write(payload.data(), SmallStreamSize(i), nullptr);
    stream->Release();
    if (FAILED(root->Commit(STGC_DEFAULT))) state.SkipWithError("commit failed");
  }
  root->Release();
}

void WriteLargeStream(IStorage* root, std::vector<char>& block) {
  IStream* stream = nullptr;
  root->CreateStream(u"large", kChildWrite, 0, 0, &stream);
  // The block size must divide 16 MiB, or the last write would pass the end and LargeStreamRead
  // would find a wrong total. 4096-byte blocks take 4096 writes, 1 MiB blocks take 16.
  for (uint64_t done = 0; done < kLargeStreamBytes; done += block.size())
    stream->Write(block.data(), static_cast<ULONG>(block.size()), nullptr);
  stream->Release();
}

void LargeStreamWriteCommit(benchmark::State& state) {
  // Here the medium is the second argument and the block size the first, the reverse of the
  // small-stream benchmarks; the registrations below must keep that order.
  Place place(state.range(1));
  std::vector<char> block(static_cast<size_t>(state.range(0)), 'l');
  for (auto _ : state)
    if (FAILED(CreateAndCommit(place, [&](IStorage* root) { WriteLargeStream(root, block); })))
      state.SkipWithError("commit failed");
  state.SetBytesProcessed(state.iterations() * kLargeStreamBytes);
}

void LargeStreamRead(benchmark::State& state) {
  Place place(state.range(1));
  std::vector<char> block(static_cast<size_t>(state.range(0)), 'l');
  CreateAndCommit(place, [&](IStorage* root) { WriteLargeStream(root, block); });
  for (auto _ : state) {
    IStorage* root = place.Open();
    IStream* stream = nullptr;
    if (root == nullptr || FAILED(root->OpenStream(u"large", nullptr, kChildRead, 0, &stream))) {
      state.SkipWithError("open failed");
      // The root may have opened although the stream did not, so it is released before leaving the
      // loop.
      if (root) root->Release();
      break;
    }
    ULONG read = 0;
    // The loop below ends at a read of zero bytes, so 1 MiB blocks take 17 reads, the last one
    // empty. Comparing the total afterwards keeps a truncated read from passing as a fast one.
    uint64_t total = 0;
    while (SUCCEEDED(stream->Read(block.data(), static_cast<ULONG>(block.size()), &read)) && read > 0) total += read;
    if (total != kLargeStreamBytes) state.SkipWithError("short read");
    stream->Release();
    root->Release();
  }
  state.SetBytesProcessed(state.iterations() * kLargeStreamBytes);
}

// A new file of the size a small message takes, created and committed once: the cost is
// the flushes, set against writing the same bytes with one fsync (the reference).
constexpr int kMessageStreams = 8;
constexpr ULONG kMessageStreamBytes = 1500;

void NewFileFirstCommit(benchmark::State& state) {
  Place place(kFile);
  std::vector<char> payload(kMessageStreamBytes, 'm');
  for (auto _ : state) {
    // Each iteration replaces the file at the same path with eight streams of 1500 bytes, 12,000
    // bytes of content. Streams this small lie below the 4096-byte limit of the format and so go
    // into the mini stream.
    HRESULT hr = CreateAndCommit(place, [&](IStorage* root) {
      for (int i = 0; i < kMessageStreams; ++i) {
        IStream* stream = nullptr;
        root->CreateStream(StreamName(i).c_str(), kChildWrite, 0, 0, &stream);
        stream->Write(payload.data(), kMessageStreamBytes, nullptr);
        stream->Release();
      }
    });
    if (FAILED(hr)) state.SkipWithError("commit failed");
  }
}

void NewFileWriteFsyncReference(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vnbench-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data()) ? pattern : std::string(".");
  const std::string file = folder + "/reference.bin";
  // What the compound file holds: header, FAT, directory, mini FAT and mini stream.
  std::vector<char> image(5 * 512 + kMessageStreams * kMessageStreamBytes, 'r');
  for (auto _ : state) {
    FILE* out = std::fopen(file.c_str(), "wb");
    // write goes to the descriptor directly, leaving nothing in the stdio buffer, so fsync covers
    // all 14,560 bytes (5 * 512 + 8 * 1500).
    if (out == nullptr || write(fileno(out), image.data(), image.size()) != static_cast<ssize_t>(image.size()) ||
        fsync(fileno(out)) != 0)
      state.SkipWithError("write failed");
    if (out != nullptr) std::fclose(out);
  }
  std::filesystem::remove_all(folder);
}

// Reading 16 MiB with read(2) in 1 MiB blocks: the reference for LargeStreamRead on a file.
void LargeFileReadReference(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vnbench-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data()) ? pattern : std::string(".");
  const std::string file = folder + "/reference.bin";
  std::vector<char> block(static_cast<size_t>(state.range(0)), 'l');
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    for (uint64_t done = 0; done < kLargeStreamBytes; done += block.size()) std::fwrite(block.data(), 1, block.size(), out);
    std::fclose(out);
  }
  // Reading through the descriptor bypasses stdio's buffer, so each call asks the host for exactly
  // one block. The file is opened anew each time, as LargeStreamRead reopens its store.
  for (auto _ : state) {
    FILE* in = std::fopen(file.c_str(), "rb");
    uint64_t total = 0;
    ssize_t got = 0;
    while (in != nullptr && (got = read(fileno(in), block.data(), block.size())) > 0) total += static_cast<uint64_t>(got);
    if (in != nullptr) std::fclose(in);
    if (total != kLargeStreamBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kLargeStreamBytes);
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(NewFileFirstCommit)->Unit(benchmark::kMicrosecond);
BENCHMARK(NewFileWriteFsyncReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(LargeFileReadReference)->ArgName("block")->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyStreamsCreateCommit)->ArgName("file")->Arg(kMemory)->Arg(kFile)->Unit(benchmark::kMillisecond);
// The product gives six runs, each store size on both media; comparing sizes within one medium
// shows whether a commit's cost follows the change.
BENCHMARK(ManyStreamsOneChangeCommit)
    ->ArgNames({"file", "streams"})
    ->ArgsProduct({{kMemory, kFile}, {1000, kSmallStreams, 100000}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ManyStreamsReopenRead)->ArgName("file")->Arg(kMemory)->Arg(kFile)->Unit(benchmark::kMillisecond);
// The names follow the order of range(0) and range(1): block first, then medium.
BENCHMARK(LargeStreamWriteCommit)
    ->ArgNames({"block", "file"})
    ->ArgsProduct({{4096, 1 << 20}, {kMemory, kFile}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LargeStreamRead)
    ->ArgNames({"block", "file"})
    ->ArgsProduct({{4096, 1 << 20}, {kMemory, kFile}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

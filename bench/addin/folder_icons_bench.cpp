// One tick's icons for a folder of 200 sub-folders, the add-in's share: for each sub-folder
// the cache lookup (the item asked for its kind every time, its pictures once per kind and
// variant) and Outlook's late-bound SetCustomIcon with the cached picture. The provider's
// folder reads are left out of it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <vector>

#include "addin/folder_icons.h"

namespace {

constexpr int kSubFolders = 200;
// Kinds with pictures of their own (collections, workspaces, calendars...; kind 4 has none).
constexpr LONG kKinds[] = {1, 2, 3, 5, 6, 7};
constexpr int kKindCount = 6;

// An item of a sub-folder: its kind by its number; pictures made on demand and counted.
class BenchSource final : public FolderIconSource {
 public:
  LONG kind = 0;
  int picturesMade = 0;
  HRESULT IconKind(SHORT, LONG* answer) override {
    *answer = kind;
    return S_OK;
  }
  HRESULT IconPicture(SHORT, LONG, IPictureDisp** picture) override {
    ++picturesMade;
    return OleCreatePictureIndirect(nullptr, IID_IPictureDisp, FALSE, reinterpret_cast<void**>(picture));
  }
};

constexpr vnp::DispatchMember kFolderMemberList[] = {{u"Name", 1}, {u"Folders", 2}, {u"SetCustomIcon", 3}};
const vnp::DispatchMembers kFolderMembers(kFolderMemberList);

// An Outlook folder keeping the picture SetCustomIcon gave it, as Outlook does.
class BenchFolder final : public vnp::DispatchImpl<IDispatch> {
 public:
  BenchFolder() : DispatchImpl(kFolderMembers) {}
  ~BenchFolder() {
    if (icon_ != nullptr) icon_->Release();
  }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override { return --references_; }

 protected:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) override {
    if (member != 3) return DISP_E_MEMBERNOTFOUND;
    IDispatch* picture = nullptr;
    const HRESULT hr = call.GetDispatch(0, &picture);
    if (FAILED(hr)) return hr;
    if (icon_ != nullptr) icon_->Release();
    icon_ = picture;
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
  IDispatch* icon_ = nullptr;
};

void BM_SubFolderIconsOfOneTick(benchmark::State& state) {
  std::vector<BenchFolder> folders(kSubFolders);
  std::vector<std::string> handles;
  for (int i = 0; i < kSubFolders; ++i) {
    // Every fourth sub-folder maps a server object.
    handles.push_back("Collection-" + std::to_string(1000 + i) + (i % 4 == 0 ? "[MAP-1]" : ""));
  }
  int pictures = 0;
  int pairs = 0;
  for (auto _ : state) {
    // A cache as the add-in has it at start-up: the first tick fetches the pictures.
    FolderIconCache cache;
    cache.Allocate(FolderIconCache::kAddinEntries);
    BenchSource source;
    int set = 0;
    for (int i = 0; i < kSubFolders; ++i) {
      source.kind = kKinds[i % kKindCount];
      if (SetFolderIconFrom(&folders[static_cast<size_t>(i)], handles[static_cast<size_t>(i)], source, cache) == S_OK)
        ++set;
    }
    if (set != kSubFolders) state.SkipWithError("a sub-folder got no icon");
    pictures = source.picturesMade;
    pairs = cache.Used();
  }
  state.counters["pictures_fetched"] = pictures;
  state.counters["kind_variant_pairs"] = pairs;
}
BENCHMARK(BM_SubFolderIconsOfOneTick)->Unit(benchmark::kMillisecond);

}  // namespace

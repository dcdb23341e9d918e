// A folder of 10,000 generated documents loaded from its multistatus reply into the object
// cache in memory mode (one message object per reply object, entered in the folder's
// directory of messages), and 1,000 of its messages opened from their directory entries,
// read with the twelve contents-row tags and released: once with tags the item data
// computes, once with tags the cached objects answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include <stdlib.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/memory_cache_bench.h"
#include "folders/folder_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "messages/new_message.h"
#include "messages/message_object.h"
#include "model/bulk_generator.h"
#include "model/propfind_reply.h"
#include "model/sample_loader.h"
#include "server/reply_objects.h"
#include "tests/folders/folder_fixture.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"

namespace {


constexpr size_t kFolderItems = 10000;
constexpr size_t kOpened = 1000;
const VnxClassMaps kMaps = {{"WeblogEntry", 33, 3}, {"Contract", 34, 3}};

// The reply listing a generated folder of that many documents, made once per size.
const std::string& FolderReply(size_t items = kFolderItems) {
  static std::map<size_t, std::string> replies;
  auto made = replies.find(items);
  if (made != replies.end()) return made->second;
  using namespace vnclient::model;
  ModelContents contents;
  FormatError error;
  BENCH_CHECK(!(!LoadSampleFolder(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", contents, error)));
  const uint32_t folder = AddGeneratedFolder(contents, contents.info.root, "Generated", items);
  ServerModel model;
  model.Reset(std::move(contents));
  PropfindRequest request{model.HandleOf(folder), 1, {}, {}};
  return replies.emplace(items, BuildPropfindReply(model, request).body).first->second;
}

// A folder whose message directory its tables may hold open (its child cache), whatever its
// kind: while held, its messages keep their images there.
class HeldDirectoryFolder final : public VNMAPIFolder {
 public:
  using VNMAPIFolder::VNMAPIFolder;
  MAPIDirectory* GetChildCacheDirectory() override { return held_ ? held_ : VNMAPIFolder::GetChildCacheDirectory(); }
  // The directory its tables hold (not referenced; the caller keeps it); null: none.
  void Hold(MAPIDirectory* directory) { held_ = directory; }

 private:
  MAPIDirectory* held_ = nullptr;
};

// The shared memory-mode store, over the sample server, with one folder for the messages.
class FolderCache {
 public:
  // A new folder below the root, with its directory of messages.
  HeldDirectoryFolder* NewFolder(MAPIDirectory** directory) {
    auto* folder = new HeldDirectoryFolder(cache_.Root());
    BENCH_CHECK(folder->CreateLocal(FOLDER_GENERIC, u"Generated", nullptr, 0) == S_OK);
    BENCH_CHECK(BenchMemoryCache::IsServerFolderNumber(folder));
    folder->Descriptor().SetServerReference("Collection-99");
    BENCH_CHECK(folder->OpenChildDirectory(MAPI_MESSAGE, TRUE, directory) == S_OK);
    return folder;
  }
  // The server collection "Collection-13" below the root, with its directory of messages.
  HeldDirectoryFolder* NewServerFolder(MAPIDirectory** directory) {
    IItemObj* item = nullptr;
    BSTR handle = SysAllocString(u"Collection-13");
    BENCH_CHECK(cache_.Store()->serverObject->OpenItem(handle, &item) == S_OK);
    SysFreeString(handle);
    auto* folder = new HeldDirectoryFolder(cache_.Root());
    BENCH_CHECK(folder->LoadFromServerItem(item, nullptr, 0) == S_OK);
    item->Release();
    BENCH_CHECK(BenchMemoryCache::IsServerFolderNumber(folder));
    BENCH_CHECK(folder->OpenChildDirectory(MAPI_MESSAGE, TRUE, directory) == S_OK);
    return folder;
  }

 private:
  // The sample server's object, through which messages make the items of their records.
  static bool ConfiguredClient() {
    CoInitializeEx(nullptr, 0);
    BENCH_CHECK(vnclient::RegisterClientClasses() == S_OK);
    std::string error;
    BENCH_CHECK(vnclient::sim::Configure(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", "", &error));
    return true;
  }
  bool configured_ = ConfiguredClient();  // before the cache, which opens the server's object
  BenchMemoryCache cache_;
};

// Loads every item object of the reply into the folder's directory; the entries keep no
// messages afterwards, as a sync leaves them.
void LoadAll(VNMAPIFolder* folder, MAPIDirectory* directory, const VnXmlObjectCollection& objects) {
  for (const VnXmlObject& object : objects) {
    if (object.Handle() == "Collection-99" || object.BaseCode() == 2) continue;
    auto* message = new VNMAPIMessage(folder);
    BENCH_CHECK(!(message->LoadFromXmlObject(object, directory, nullptr) != S_OK));
    message->Release();
  }
  for (int i = 0; i < directory->Entries().GetCount(); ++i)
    if (MAPIEntry* entry = directory->Entries().GetAt(i)) entry->SetLinks(nullptr, nullptr);
  BENCH_CHECK(!(FAILED(directory->Save(0))));
}

void BM_LoadFolderFromReply(benchmark::State& state) {
  FolderCache cache;
  const std::string& reply = FolderReply();
  for (auto _ : state) {
    state.PauseTiming();
    MAPIDirectory* directory = nullptr;
    VNMAPIFolder* folder = cache.NewFolder(&directory);
    state.ResumeTiming();
    VnXmlObjectCollection objects;
    BENCH_CHECK(!(ParseMultistatusReply(reply, &kMaps, objects) != S_OK));
    LoadAll(folder, directory, objects);
    state.PauseTiming();
    state.counters["messages"] = directory->Entries().GetCount();
    directory->Release();
    static_cast<IVNMapiFolder*>(folder)->Release();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadFolderFromReply)->Unit(benchmark::kMillisecond)->Iterations(3);

// The twelve contents-row tags: all computed, or with tags only the cache answers.
const SizedSPropTagArray(12, kComputedRow) = {
    12, {PR_ENTRYID, PR_RECORD_KEY, PR_MESSAGE_CLASS_A, PR_DISPLAY_NAME_W, PR_MESSAGE_FLAGS, PR_MSG_STATUS,
         PR_MESSAGE_SIZE, PR_SUBJECT_W, PR_CREATION_TIME, PR_LAST_MODIFICATION_TIME, PR_MESSAGE_DELIVERY_TIME,
         PR_OBJECT_TYPE}};
const SizedSPropTagArray(12, kCachedRow) = {
    12, {PR_ENTRYID, PR_MESSAGE_CLASS_A, PR_SUBJECT_W, PR_MESSAGE_FLAGS, PR_MESSAGE_SIZE, PR_MESSAGE_DELIVERY_TIME,
         PR_IMPORTANCE, PR_SENSITIVITY, PR_FLAG_STATUS, PR_PARENT_ENTRYID, PR_ICON_INDEX, PR_LAST_VERB_EXECUTED}};

void OpenReadRelease(benchmark::State& state, const SPropTagArray* tags) {
  FolderCache cache;
  MAPIDirectory* directory = nullptr;
  HeldDirectoryFolder* folder = cache.NewFolder(&directory);
  folder->Hold(directory);
  VnXmlObjectCollection objects;
  BENCH_CHECK(!(ParseMultistatusReply(FolderReply(), &kMaps, objects) != S_OK));
  LoadAll(folder, directory, objects);
  std::vector<std::array<BYTE, kEntryIdBytes>> ids;
  std::vector<MAPIEntry*> entries;
  for (int i = 0; i < directory->Entries().GetCount() && ids.size() < kOpened; ++i) {
    MAPIEntry* entry = directory->Entries().GetAt(i);
    BYTE* id = nullptr;
    BENCH_CHECK(!(folder->NewChildEntryId(entry->GetName(), &id) != S_OK));
    ids.emplace_back();
    std::memcpy(ids.back().data(), id, kEntryIdBytes);
    MAPIFreeBuffer(id);
    entries.push_back(entry);
  }
  for (auto _ : state) {
    for (size_t i = 0; i < ids.size(); ++i) {
      auto* message = new VNMAPIMessage(folder);
      BENCH_CHECK(!(message->OpenFromCacheEntry(ids[i].data(), kOpenMessageIdentityOnly) != S_OK));
      BENCH_CHECK(!(message->UpdateFromEntryRecord(entries[i]) != S_OK));
      ULONG count = 0;
      LPSPropValue values = nullptr;
      BENCH_CHECK(!(FAILED(message->GetProps(const_cast<LPSPropTagArray>(tags), MAPI_UNICODE, &count, &values))));
      MAPIFreeBuffer(values);
      message->Release();
    }
  }
  state.counters["messages"] = static_cast<double>(ids.size());
  folder->Hold(nullptr);
  directory->Release();
  static_cast<IVNMapiFolder*>(folder)->Release();
}

void BM_OpenReadReleaseComputed(benchmark::State& state) {
  OpenReadRelease(state, reinterpret_cast<const SPropTagArray*>(&kComputedRow));
}
BENCHMARK(BM_OpenReadReleaseComputed)->Unit(benchmark::kMillisecond);

void BM_OpenReadReleaseCached(benchmark::State& state) {
  OpenReadRelease(state, reinterpret_cast<const SPropTagArray*>(&kCachedRow));
}
BENCHMARK(BM_OpenReadReleaseCached)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The minor page faults of the process so far.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The server collection "Collection-13" with `wanted` cached messages in its directory, held
// as its open contents table holds it.
class LoadedServerFolder {
 public:
  explicit LoadedServerFolder(size_t wanted) {
    folder_ = cache_.NewServerFolder(&directory_);
    folder_->Hold(directory_);
    VnXmlObjectCollection objects;
    BENCH_CHECK(!(ParseMultistatusReply(FolderReply(std::max(wanted, kFolderItems)), &kMaps, objects) != S_OK));
    const size_t kept = std::min<size_t>(objects.size(), wanted + 1);
    objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(kept), objects.end());
    LoadAll(folder_, directory_, objects);
    cached_ = directory_->Entries().GetCount();
  }
  ~LoadedServerFolder() {
    folder_->Hold(nullptr);
    directory_->Release();
    static_cast<IVNMapiFolder*>(folder_)->Release();
  }
  LoadedServerFolder(const LoadedServerFolder&) = delete;
  LoadedServerFolder& operator=(const LoadedServerFolder&) = delete;
  HeldDirectoryFolder* Folder() const { return folder_; }
  int Cached() const { return cached_; }

 private:
  FolderCache cache_;
  MAPIDirectory* directory_ = nullptr;
  HeldDirectoryFolder* folder_ = nullptr;
  int cached_ = 0;
};

// The counters of a run of saves: the cached messages, the time and the fresh memory a save took.
void CountSaves(benchmark::State& state, int saved, int cached, long faultsBefore) {
  const double saves = static_cast<double>(saved) * static_cast<double>(state.iterations());
  state.counters["cached"] = cached;
  // Fresh memory the saves touched: the kernel's page faults per save.
  state.counters["faults_per_save"] = static_cast<double>(MinorFaults() - faultsBefore) / saves;
  state.counters["seconds_per_save"] =
      benchmark::Counter(saves, benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// New mails saved into the server collection of `state.range(0)` cached messages, as a mail
// dragged there is saved: a 20 KB plain body, a recipient and two attachments (20 KB each),
// converted into a server mail (attachments as entries, recipients and properties as tagged
// text, the body as content) and stored with its entries.
// Registered before the notes: a process numbers new objects of any store on from the
// highest number it gave out, so after the notes' 100,000-message store the mails' messages
// would be numbered above 65,535, and a message numbered so high cannot take attachments
// (their numbers hold the message's number in 16 bits).
void BM_SaveNewMails(benchmark::State& state) {
  constexpr int kSaved = 1000;
  constexpr size_t kBodyChars = 20 * 1024;
  constexpr size_t kAttachmentBytes = 20 * 1024;
  LoadedServerFolder loaded(static_cast<size_t>(state.range(0)));
  vnclient::sim::ScriptNewObject(0);
  std::u16string body;
  body.reserve(kBodyChars);
  while (body.size() < kBodyChars) body += u"Quarterly figures attached, see the notes in the second file.\r\n";
  const std::string attachment(kAttachmentBytes, 'x');
  SPropValue values[3] = {};
  values[0].ulPropTag = PR_MESSAGE_CLASS_W;
  values[0].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
  values[1].ulPropTag = PR_SUBJECT_W;
  values[1].Value.lpszW = const_cast<WCHAR*>(u"Figures");
  values[2].ulPropTag = PR_BODY_W;
  values[2].Value.lpszW = const_cast<WCHAR*>(body.c_str());
  const long faultsBefore = MinorFaults();
  for (auto _ : state) {
    for (int i = 0; i < kSaved; ++i) {
      VNMAPIMessage* message = new VNMAPIMessageNew(loaded.Folder(), false);
      BENCH_CHECK(message->CreateCacheEntry() == S_OK);
      IMessage* mail = message;
      BENCH_CHECK(mail->SetProps(3, values, nullptr) == S_OK);
      for (const char16_t* name : {u"figures.xlsx", u"notes.docx"}) {
        ULONG number = 0;
        IAttach* attach = nullptr;
        BENCH_CHECK(SUCCEEDED(mail->CreateAttach(nullptr, 0, &number, &attach)));
        SPropValue data[3] = {};
        data[0].ulPropTag = PR_ATTACH_METHOD;
        data[0].Value.l = ATTACH_BY_VALUE;
        data[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
        data[1].Value.lpszW = const_cast<WCHAR*>(name);
        data[2].ulPropTag = PR_ATTACH_DATA_BIN;
        data[2].Value.bin.cb = static_cast<ULONG>(attachment.size());
        data[2].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(attachment.data()));
        BENCH_CHECK(SUCCEEDED(attach->SetProps(3, data, nullptr)));
        BENCH_CHECK(SUCCEEDED(attach->SaveChanges(0)));
        attach->Release();
      }
      BENCH_CHECK(mail->SaveChanges(0) == S_OK);
      mail->Release();
    }
  }
  CountSaves(state, kSaved, loaded.Cached(), faultsBefore);
}
BENCHMARK(BM_SaveNewMails)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// New notes saved into a server collection whose directory holds `state.range(0)` cached
// messages (held as its open contents table holds it): each made by CreateMessage's object,
// given class and subject, and committed to the simulated server.
void BM_SaveNewMessages(benchmark::State& state) {
  constexpr int kSaved = 1000;
  LoadedServerFolder loaded(static_cast<size_t>(state.range(0)));
  vnclient::sim::ScriptNewObject(0);  // the creation service asks for no check-in dialog
  SPropValue values[2] = {};
  values[0].ulPropTag = PR_MESSAGE_CLASS_W;
  values[0].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
  values[1].ulPropTag = PR_SUBJECT_W;
  values[1].Value.lpszW = const_cast<WCHAR*>(u"Saved by the benchmark");
  const long faultsBefore = MinorFaults();
  for (auto _ : state) {
    for (int i = 0; i < kSaved; ++i) {
      VNMAPIMessage* message = new VNMAPIMessageNew(loaded.Folder(), false);
      BENCH_CHECK(message->CreateCacheEntry() == S_OK);
      BENCH_CHECK(static_cast<IMessage*>(message)->SetProps(2, values, nullptr) == S_OK);
      BENCH_CHECK(static_cast<IMessage*>(message)->SaveChanges(0) == S_OK);
      static_cast<IMessage*>(message)->Release();
    }
  }
  CountSaves(state, kSaved, loaded.Cached(), faultsBefore);
}
BENCHMARK(BM_SaveNewMessages)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

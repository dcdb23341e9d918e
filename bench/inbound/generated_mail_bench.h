// What the reading-pane benchmarks share: the sample with tools/vngen's generated mail, served
// by the simulated client, and one generated collection's folder in a memory-mode store with
// its contents table loaded, each message opened by its row's entry identifier, read by the
// simulated Outlook's item window and released.
#pragma once

#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/collection_folder_bench.h"
#include "bench/common/memory_cache_bench.h"
#include "bench/common/run_scratch_folder.h"
#include "messages/message_object.h"
#include "model/bulk_generator.h"
#include "model/sample_loader.h"
#include "object_model/item_window.h"
#include "tools/vngen/generated_mail.h"
#include "tools/vngen/generated_msg_file.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

inline size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct GeneratedMailSample {
  std::string folder;      // the sample folder written
  std::string collection;  // the handle of the generated collection
  vngen::StoredMailMix mix;
};

// Writes the sample with the mail of `counts` into a scratch folder of this process, serves
// it and answers the collection named `collectionName`.
inline GeneratedMailSample ServeGeneratedMail(const vngen::MailCounts& counts, const std::string& collectionName) {
  using namespace vnclient::model;
  GeneratedMailSample made;
  made.folder = MakeRunScratchFolder("vnbench-mail");
  size_t added = 0;
  std::string error;
  BENCH_CHECK(WriteGeneratedSample(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", made.folder, {}, &added,
                                   &error));
  BENCH_CHECK(SUCCEEDED(CoInitializeEx(nullptr, 0)));
  BENCH_CHECK(vngen::AddGeneratedMail(made.folder, counts, vngen::WriteGeneratedMsgFile, &made.mix, &error));
  ModelContents contents;
  FormatError formatError;
  BENCH_CHECK(LoadSampleFolder(made.folder, contents, formatError));
  uint32_t collection = 0;
  for (const auto& item : contents.items)
    if (item.name == collectionName) collection = item.id;
  BENCH_CHECK(collection != 0);
  made.collection = FormatHandle("Collection", collection);
  BENCH_CHECK(vnclient::RegisterClientClasses() == S_OK);
  BENCH_CHECK(vnclient::sim::Configure(made.folder, "", &error));
  // The store's own server id shows the generated sample.
  vnclient::sim::SetExtraServers({{vncache::kServerId, "Bench", "https://bench.example/vncgi/vn.py/", 0x60000}});
  return made;
}

// The collection's folder with its contents table open as Outlook's message list holds it: the
// table's first SetColumns loaded the rows from the server by one PROPFIND, as a folder shown
// for the first time loads them; no mail's own values asked yet.
class LoadedCollection {
 public:
  LoadedCollection(BenchMemoryCache& cache, const GeneratedMailSample& sample) {
    IItemObj* item = nullptr;
    const std::u16string handle(sample.collection.begin(), sample.collection.end());
    BSTR text = SysAllocString(handle.c_str());
    BENCH_CHECK(cache.Store()->serverObject->OpenItem(text, &item) == S_OK);
    SysFreeString(text);
    folder_ = new VNMAPIFolder(cache.Root());
    BENCH_CHECK(folder_->LoadFromServerItem(item, nullptr, 0) == S_OK);
    item->Release();
    BENCH_CHECK(folder_->GetContentsTable(0, &table_) == S_OK);
    BENCH_CHECK(table_->SetColumns(OutlookColumns(), 0) == S_OK);
    SizedSPropTagArray(1, idOnly) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    BENCH_CHECK(HrQueryAllRows(table_, reinterpret_cast<LPSPropTagArray>(&idOnly), nullptr, nullptr, 0, &rows) == S_OK);
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SPropValue& id = rows->aRow[i].lpProps[0];
      BENCH_CHECK(id.ulPropTag == PR_ENTRYID);
      ids_.emplace_back(id.Value.bin.lpb, id.Value.bin.lpb + id.Value.bin.cb);
    }
    FreeProws(rows);
  }
  ~LoadedCollection() {
    table_->Release();
    static_cast<IVNMapiFolder*>(folder_)->Release();
  }
  LoadedCollection(const LoadedCollection&) = delete;
  LoadedCollection& operator=(const LoadedCollection&) = delete;

  // Opens, shows and releases every mail, one at a time; `shown` sees each while it is open.
  void ReadAll(const std::function<void(const vnoutlook::sim::DisplayedItem&)>& shown) {
    for (const auto& id : ids_) {
      ULONG type = 0;
      IUnknown* opened = nullptr;
      BENCH_CHECK(static_cast<IMAPIFolder*>(folder_)->OpenEntry(
                      static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                      nullptr, MAPI_BEST_ACCESS, &type, &opened) == S_OK);
      BENCH_CHECK(type == MAPI_MESSAGE);
      vnoutlook::sim::DisplayedItem item;
      vnoutlook::ReadShownMessage(static_cast<IMessage*>(opened), &item);
      shown(item);
      opened->Release();
    }
  }
  size_t Count() const { return ids_.size(); }

 private:
  VNMAPIFolder* folder_ = nullptr;
  IMAPITable* table_ = nullptr;
  std::vector<std::vector<BYTE>> ids_;
};

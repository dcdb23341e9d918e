// Outside bytes as a search's result file ("Srch-*.dat"), read as the search contents table
// reads it: through the client's result object by its path, against the sample server's
// items, walked no further than its count, each result's values read. What loaded is saved
// by the same object and loaded again: the same results in the same order come back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/scratch_file.h"
#include "platform/ole.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"
#include "win32/kernel/path_names.h"

namespace {

// A result: its handle and the number the list keeps beside it.
using Result = std::pair<std::u16string, LONG>;

std::u16string TakeText(BSTR text) {
  std::u16string taken = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
  SysFreeString(text);
  return taken;
}

// The results the object holds after loading the file, each read as a search message's load
// reads it; false when the file did not load.
bool LoadResults(const std::u16string& path, std::vector<Result>& results, IItemCollection** loaded) {
  IItemCollection* collection = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ItemCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IItemCollection,
                              reinterpret_cast<void**>(&collection))) ||
      !collection)
    __builtin_trap();
  BSTR name = SysAllocString(path.c_str());
  LONG status = -1, count = 0;
  const HRESULT read = collection->Load(vnclient::kLoadSearchResults, name, &status);
  SysFreeString(name);
  if (read != S_OK || status != 0 || FAILED(collection->GetCount(&count))) {
    collection->Release();
    return false;
  }
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  collection->AtEnd(&atEnd);
  while (!atEnd && static_cast<LONG>(results.size()) < count) {
    IItemObj* item = nullptr;
    if (FAILED(collection->Next(&atEnd, &item)) || !item) break;
    BSTR text = nullptr;
    item->GetHandle(&text);
    LONG extra = 0, code = 0;
    item->GetListExtra(&extra);
    item->GetClassCode(&code);
    results.emplace_back(TakeText(text), extra);
    item->GetDisplayName(&text);
    TakeText(text);
    item->GetSummary(&text);
    TakeText(text);
    item->Release();
  }
  // The count is what the table makes room for: the walk must reach it.
  if (static_cast<LONG>(results.size()) != count) __builtin_trap();
  *loaded = collection;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    CoInitializeEx(nullptr, 0);
    std::string error;
    return SUCCEEDED(vnclient::RegisterClientClasses()) && vnclient::sim::Configure(VN_SAMPLE_SERVER, "", &error);
  }();
  if (!configured) __builtin_trap();
  static const vnfuzz::ScratchFile scratch("vn-search-fuzz-", ".dat");
  static const vnfuzz::ScratchFile saved("vn-search-saved-fuzz-", ".dat");
  std::vector<Result> results;
  IItemCollection* collection = nullptr;
  if (!LoadResults(vnp::HostToWindowsPath(scratch.Write(data, size)), results, &collection)) return 0;
  const std::u16string again = vnp::HostToWindowsPath(saved.Write(nullptr, 0));
  BSTR path = SysAllocString(again.c_str());
  LONG status = -1;
  const HRESULT written = collection->Save(path, &status);
  SysFreeString(path);
  collection->Release();
  if (written != S_OK || status != 0) __builtin_trap();
  std::vector<Result> reread;
  if (!LoadResults(again, reread, &collection)) __builtin_trap();
  collection->Release();
  if (reread != results) __builtin_trap();
  return 0;
}

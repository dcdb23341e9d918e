// The large-folder benchmarks' folder: a generated collection loaded from its server item
// below the root of a memory-mode store, as the store loads a server container, and the
// columns and sort order of Outlook's message list over it.
#pragma once

#include <string>

#include "bench/common/memory_cache_bench.h"
#include "folders/folder_object.h"
#include "folders/load/folder_load_children.h"
#include "folders/load/folder_load_support.h"
#include "vnclient/item.h"

// The columns of Outlook's message list.
inline const SizedSPropTagArray(17, kOutlookColumns) = {
    17,
    {PR_ENTRYID, PR_INSTANCE_KEY, PR_RECORD_KEY, PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_SENDER_NAME_W,
     PR_DISPLAY_TO_W, PR_MESSAGE_DELIVERY_TIME, PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_SIZE, PR_MESSAGE_FLAGS,
     PR_IMPORTANCE, PR_SENSITIVITY, PR_FLAG_STATUS, PR_ICON_INDEX, PR_LAST_VERB_EXECUTED, PR_HASATTACH}};
inline const SizedSSortOrderSet(1, kByDeliveryTimeNewestFirst) = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}};

inline LPSPropTagArray OutlookColumns() {
  return reinterpret_cast<LPSPropTagArray>(const_cast<void*>(static_cast<const void*>(&kOutlookColumns)));
}
template <typename SortSet>
LPSSortOrderSet SortSetOf(const SortSet& set) {
  return reinterpret_cast<LPSSortOrderSet>(const_cast<void*>(static_cast<const void*>(&set)));
}

// The shared memory-mode store with the folder standing for the collection.
class CollectionFolderCache {
 public:
  CollectionFolderCache() = default;
  ~CollectionFolderCache() {
    if (folder_) static_cast<IVNMapiFolder*>(folder_)->Release();
  }
  CollectionFolderCache(const CollectionFolderCache&) = delete;
  CollectionFolderCache& operator=(const CollectionFolderCache&) = delete;

  // The collection's folder below the root, loaded from its server item as the store loads a
  // server container (made once).
  VNMAPIFolder* Collection(const std::string& handle) {
    if (!folder_) {
      IItemObj* item = nullptr;
      const std::u16string wide(handle.begin(), handle.end());
      BSTR text = SysAllocString(wide.c_str());
      BENCH_CHECK(cache_.Store()->serverObject->OpenItem(text, &item) == S_OK);
      SysFreeString(text);
      folder_ = new VNMAPIFolder(cache_.Root());
      const HRESULT loaded = folder_->LoadFromServerItem(item, nullptr, 0);
      item->Release();
      BENCH_CHECK(loaded == S_OK);
      BENCH_CHECK(folder_->GetKind() == kFolderKindCollection);
      BENCH_CHECK(BenchMemoryCache::IsServerFolderNumber(folder_));
    }
    return folder_;
  }

 private:
  BenchMemoryCache cache_;
  VNMAPIFolder* folder_ = nullptr;
};

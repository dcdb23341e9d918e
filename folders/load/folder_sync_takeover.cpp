#include "folders/load/folder_sync_takeover.h"

#include <cstring>
#include <new>

#include "folders/load/folder_load_support.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "server/reply_objects.h"

ReplyEntryTakeover::ReplyEntryTakeover(MAPIDirectory* directory) {
  if (!directory) return;
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCount(); ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    const uint64_t key = entry ? EntryServerObjectKey(*entry) : 0;
    if (key == 0) continue;
    try {
      // The first entry of an object is the one a look-up by item finds too.
      if (byObject_.emplace(key, entry).second) entry->AddRef();
    } catch (const std::bad_alloc&) {
      // Without the index nothing is taken over: the listing makes its messages as before.
      Forget();
      return;
    }
  }
}

ReplyEntryTakeover::~ReplyEntryTakeover() { Forget(); }

void ReplyEntryTakeover::Forget() {
  for (auto& known : byObject_) known.second->Release();
  byObject_.clear();
}

bool ReplyEntryTakeover::TakeOver(const VnXmlObject& object, int32_t parentId, bool readFromRecord) {
  if (byObject_.empty()) return false;
  // The key is read from the record the listing would store, as the stored ones are read.
  BYTE* record = object.ToPropRecord(parentId);
  bool taken = false;
  if (const uint64_t key = ItemRecordServerObjectKey(record); key != 0) {
    const auto found = byObject_.find(key);
    if (found != byObject_.end()) {
      MAPIEntry* entry = found->second;
      if (entry->GetItemRecord() && entry->CompareItemRecord(record) == 0) {
        taken = true;
      } else if (readFromRecord) {
        ULONG length = 0;
        std::memcpy(&length, record, sizeof length);
        taken = SUCCEEDED(entry->SetItemRecord(record, length));
      }
      if (taken) entry->SetLoadMark(kEntrySeen);
    }
  }
  if (record) GlobalFree(record);
  return taken;
}

// MAPIFlatEntryList: entry identifiers packed into the published FLATENTRYLIST (the value
// of PR_REPLY_RECIPIENT_ENTRIES): count, size of the entry area, then each entry as a
// 32-bit byte count and its bytes, starting on a 4-byte boundary.
#pragma once

#include "platform/mapi/base/types.h"

#include <vector>

class MAPIFlatEntryList {
 public:
  MAPIFlatEntryList() = default;
  ~MAPIFlatEntryList();
  MAPIFlatEntryList(const MAPIFlatEntryList&) = delete;
  MAPIFlatEntryList& operator=(const MAPIFlatEntryList&) = delete;

  HRESULT AddEntry(const SBinary& entryId);
  HRESULT Build();
  // The built list (a MAPI buffer the list keeps) and its byte size.
  const BYTE* List() const { return list_; }
  ULONG Size() const { return size_; }

 private:
  ULONG size_ = 0;
  BYTE* list_ = nullptr;
  std::vector<std::vector<BYTE>> entries_;
};

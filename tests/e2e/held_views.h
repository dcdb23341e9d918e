// The folders and contents tables an end-to-end scenario keeps open while it works, as
// Outlook's folder list and message list keep theirs while it opens a message.
#pragma once

#include "store_logon_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/kernel/utf.h"

namespace storetest {

class HeldViews {
 public:
  // The folder at the path of display names below the store's IPM subtree; every level is
  // opened by its hierarchy row and held. Null, with a failure, when a name is not listed.
  IMAPIFolder* Folder(IMsgStore* store, const std::vector<std::u16string>& path) {
    LPSPropValue subtreeId = nullptr;
    EXPECT_EQ(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
    if (!subtreeId) return nullptr;
    std::vector<BYTE> id(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb);
    MAPIFreeBuffer(subtreeId);
    for (size_t level = 0;; ++level) {
      folders_.push_back(std::make_unique<Ref<IMAPIFolder>>());
      OpenById(store, id, *folders_.back());
      IMAPIFolder* folder = folders_.back()->p;
      if (!folder || level == path.size()) return folder;
      id = ChildId(folder, path[level]);
      EXPECT_FALSE(id.empty()) << vnp::Utf16ToUtf8(path[level]) << " is listed";
      if (id.empty()) return nullptr;
    }
  }

  // The entry identifier of the folder's contents row with the subject; the table stays open.
  std::vector<BYTE> RowId(IMAPIFolder* folder, const std::u16string& subject) {
    if (!folder) return {};
    tables_.push_back(std::make_unique<Ref<IMAPITable>>());
    IMAPITable** table = tables_.back()->out();
    EXPECT_EQ(folder->GetContentsTable(MAPI_UNICODE, table), S_OK);
    if (!*table) return {};
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(*table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    std::vector<BYTE> id;
    for (ULONG i = 0; rows && i < rows->cRows && id.empty(); ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      if (values[0].ulPropTag == PR_ENTRYID && values[1].ulPropTag == PR_SUBJECT_W && values[1].Value.lpszW == subject)
        id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    FreeProws(rows);
    EXPECT_FALSE(id.empty()) << vnp::Utf16ToUtf8(subject) << " is listed";
    return id;
  }

  // Lets the tables go, then the folders.
  void Release() {
    tables_.clear();
    folders_.clear();
  }

 private:
  std::vector<std::unique_ptr<Ref<IMAPIFolder>>> folders_;
  std::vector<std::unique_ptr<Ref<IMAPITable>>> tables_;
};

}  // namespace storetest

// The contents table of a search folder: its rows are search-result messages read from the
// result files that the search workers write. Each file adds one TABLE_ROW_ADDED per message
// in one notification call, then the table announces a reload; the file is deleted after.
#pragma once

#include "storekit/tables/table_engine.h"
#include "storekit/tables/table_item_owners.h"
#include "support/object_lists.h"
#include "support/wide_strings.h"

// A result file waiting for the table: the object path of the folder that was searched and
// the full path of the file.
struct WStringProp {
  WString folderPath;
  WString filePath;
};

class MAPITableSearchContentsTable : public MAPITable {
 public:
  MAPITableSearchContentsTable(MAPITableSearchFolder* searchFolder, ULONG flags);

  // Moves every element of the search folder's list into the table's (the source slots are
  // emptied).
  void TakePendingResults(CppObjList<WStringProp>& pending);
  // Reads one result file into rows, forgets its pending entries, deletes the file and
  // announces a reload (also when the file could not be read).
  HRESULT LoadResultFile(const WCHAR* folderPath, const WCHAR* filePath);
  const CppObjList<WStringProp>& PendingResults() const { return pending_; }

 protected:
  ~MAPITableSearchContentsTable() override;
  HRESULT ApplySort() override;

 private:
  // 1 when there was nothing to read, E_FAIL when the searched folder cannot be opened.
  HRESULT ReadResultFile(const WCHAR* folderPath, const WCHAR* filePath);

  CppObjList<WStringProp> pending_;
  MAPITableSearchFolder* searchFolder_;
};

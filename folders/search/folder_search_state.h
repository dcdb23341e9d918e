// What a search folder keeps besides the state of every folder: the running search, the
// result files of its workers, and the search contents table open on it with the thread
// that table lives on.
//
// Workers end on their own threads; the rows of a result file are read on the table's own
// thread. A worker that has written its file hands it over (NotifyResultFile): on the table's
// thread it is read at once; from any other thread it is queued, and MAPI's thread-bound
// advise sink of the table's thread wakes the reading there (when that thread delivers its
// messages or runs an idle pass). Without an open table the file waits for the next
// GetContentsTable.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storekit/tables/table_item_owners.h"
#include "platform/mapi.h"
#include "support/lock_order.h"

class FolderSearch;
class MAPIDirectory;
class MAPITableSearchContentsTable;
class VNMAPIFolder;
class VNMAPISearchFolder;

// One result file: the object path of the folder searched and the file's full path.
struct SearchResultFile {
  std::u16string scopePath;
  std::u16string filePath;
};

class SearchFolderState {
 public:
  explicit SearchFolderState(VNMAPISearchFolder& folder);
  // Stops a running search; deletes the files no table read.
  ~SearchFolderState();
  SearchFolderState(const SearchFolderState&) = delete;
  SearchFolderState& operator=(const SearchFolderState&) = delete;

  // The running search (null when none); the folder's SetSearchCriteria replaces it.
  std::unique_ptr<FolderSearch> search;

  // A worker has started for the scope folder; its file comes later.
  void AddResultFile(const std::u16string& scopePath, const std::u16string& filePath);
  // The worker's file is written (or the worker was stopped): read now on the table's thread,
  // queued for it from another thread, kept for the next table without one. Any thread.
  void NotifyResultFile(const std::u16string& scopePath, const std::u16string& filePath);

  // GetContentsTable: a new search contents table, which takes over every file the folder
  // holds and reads those already written. E_OUTOFMEMORY.
  HRESULT MakeContentsTable(ULONG flags, LPMAPITABLE* table);
  // The table is going.
  void DetachContentsTable(MAPITableSearchContentsTable* table);

  // Files started and not yet handed over, and files handed over and not yet read (tests).
  std::vector<SearchResultFile> StartedFiles();
  std::vector<SearchResultFile> WaitingFiles();

  // Reads the files queued for the table; on the table's thread (its wake-up).
  void ReadQueuedFiles();
  // While files are read: the search folder's message directory, which takes the results'
  // entries (opened once per reading, not once per result). Null otherwise.
  MAPIDirectory* ResultDirectory() const { return resultDirectory_; }
  // Whether a contents table is open on the folder.
  bool HasTable();
  // The folder's message directory, held while a table lists the results (null otherwise):
  // the results' messages find their entries there.
  MAPIDirectory* HeldDirectory();

 private:
  class TableFace;
  class TableThreadWake;

  VNMAPISearchFolder& folder_;
  std::unique_ptr<TableFace> face_;
  OrderedMutex<LockLevel::kSearchFolderState> lock_;
  std::vector<SearchResultFile> started_;
  std::vector<SearchResultFile> waiting_;
  MAPITableSearchContentsTable* table_ = nullptr;  // not held: the table detaches itself
  DWORD tableThread_ = 0;
  TableThreadWake* wake_ = nullptr;                // held; forgets the state when it goes
  LPMAPIADVISESINK threadWake_ = nullptr;          // held: wake_ bound to the table's thread
  MAPIDirectory* resultDirectory_ = nullptr;       // held while files are read
  MAPIDirectory* heldDirectory_ = nullptr;         // held while holdingTables_ is not empty
  std::vector<MAPITableSearchContentsTable*> holdingTables_;
};

// One worker of a search: a thread that logs a store of its own on, runs the search query
// for one scope folder on the server through the desktop client, and saves the server's
// result collection into the worker's result file for the search folder's contents table.
//
// The creator and the thread share the worker's state (SearchWorkerShare) by reference count:
// the events, the folders, the running searcher and the error text stay alive until the last
// of them lets go, so a creator that stopped waiting (a start or stop that timed out) leaves
// nothing the thread still uses. Handles are closed only when both are done with them.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/mapi.h"
#include "support/lock_order.h"

class VNMAPISearchFolder;
class VNMAPIFolder;
class SearchRestrictionRoot;
struct ISearcher;
struct IQuery;

// The waits of the creator: both pump the creator's messages meanwhile.
inline constexpr DWORD kSearchStartWaitMs = 120000;
inline constexpr DWORD kSearchStopWaitMs = 30000;
// The most results one worker asks of the server.
inline constexpr LONG kSearchResultLimit = 4000;
// The result selector of the searcher's result accessor.
inline constexpr LONG kSearchResultSelector = 78;
// Strings of the workers.
inline constexpr UINT IDS_SEARCH_STORE_NOT_OPENED = 1065;
inline constexpr UINT IDS_SEARCH_NOT_SUPPORTED = 1217;

// What the workers of one search share with it: the count of workers still running, under
// its own lock. The last worker to end sends the search-complete notification.
struct SearchRunShare {
  OrderedMutex<LockLevel::kSearchWorkers> lock;
  LONG pendingWorkers = 0;
};

// The state the creator and the thread share.
struct SearchWorkerShare;

class FolderSearchWorker {
 public:
  // The worker of `scope` (the scope's numeric handle text, empty for the whole server) for
  // the search folder; `translation` is the search's built restriction, kept alive by `run`'s
  // owner for as long as any worker of it runs.
  FolderSearchWorker(VNMAPISearchFolder* searchFolder, VNMAPIFolder* scope, std::u16string scopeHandle,
                     std::shared_ptr<const SearchRestrictionRoot> translation, std::shared_ptr<SearchRunShare> run);
  ~FolderSearchWorker();
  FolderSearchWorker(const FolderSearchWorker&) = delete;
  FolderSearchWorker& operator=(const FolderSearchWorker&) = delete;

  // Starts the thread and waits (bounded, pumping messages) until it has logged its store
  // on: S_OK; E_FAIL when the events cannot be made; E_UNEXPECTED when the thread cannot be
  // made, ended first (its error text says why) or did not start in time.
  HRESULT StartThread();
  // After a failed StartThread: takes this worker off its search's count of running workers
  // unless its thread, started late, did so itself, and `notStarted` workers never made with
  // it. True when no worker of the search runs any more (the caller completes the search).
  bool LeaveRunCount(LONG notStarted);
  // Asks the thread to stop (aborting a running query) and waits for its end, bounded and
  // pumping messages. Harmless when the thread never ran or has ended.
  void Stop();

  // The result file of this worker (unique, created empty by the constructor's caller);
  // the error text of its failure ("" when none).
  const std::u16string& ResultFile() const;
  std::u16string ErrorText() const;

 private:
  std::shared_ptr<SearchWorkerShare> share_;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
};

// The query run of one worker on its thread (exposed for the tests of the query object):
// the client's query object filled for the scope (its handle text, or the whole server when
// empty), the limit, the translated restriction and the item types, then executed by the
// searcher as a request. S_OK with the searcher's results ready; else the failure, with the
// client's message in `errorText`.
HRESULT ExecuteSearchQuery(ISearcher* searcher, const std::u16string& scopeHandle,
                           const SearchRestrictionRoot& translation, std::u16string* errorText);

// The item types of a search: the class names for the class bits asked for, or for the
// classes not excluded when none is asked for; empty (every class) when neither is set.
std::u16string SearchItemTypes(ULONG classBits, ULONG excludedClassBits);

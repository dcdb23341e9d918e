// Outlook's Advanced Find over a store: a search folder created under the store's finder
// folder, advised for the search-complete notice, its message list opened and advised, and
// the criteria set over the folders searched, all on the host's user-interface thread, where
// the notice and the table events arrive when the host runs its passes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "vnoutlook/host.h"

namespace vnoutlook {

// One row of the result list as Advanced Find shows it.
struct FoundRow {
  std::vector<BYTE> entryId;
  std::u16string subject;
  std::u16string inFolder;  // PR_PARENT_DISPLAY
  std::u16string messageClass;
};

class AdvancedFind {
 public:
  explicit AdvancedFind(Host& host);
  ~AdvancedFind();  // closes the find
  AdvancedFind(const AdvancedFind&) = delete;
  AdvancedFind& operator=(const AdvancedFind&) = delete;

  // On the user-interface thread: the finder folder of the store (PR_FINDER_ENTRYID) opened,
  // a search folder of the name created there (FOLDER_SEARCH, OPEN_IF_EXISTS), the store
  // advised for its search-complete notice, its contents table opened with the list's
  // columns and advised, and SetSearchCriteria called with the restriction over the folders
  // (RESTART_SEARCH | RECURSIVE_SEARCH). Answers SetSearchCriteria's result (or the failure
  // of an earlier step); the folder, table and advises stay until Close.
  HRESULT Start(IMsgStore* store, const std::u16string& name, const SRestriction* restriction,
                const std::vector<std::vector<BYTE>>& folders);
  // Runs the host's passes until the search-complete notice came or the time is up; true
  // when it came.
  bool WaitForCompletion(DWORD timeoutMs);
  // SetSearchCriteria with STOP_SEARCH, on the user-interface thread.
  HRESULT Stop();
  // The result list from the top, on the user-interface thread.
  HRESULT Read(std::vector<FoundRow>* rows);
  // The search folder's last error text for a result ("" when it describes none).
  std::u16string ErrorText(HRESULT result);

  // Search-complete notices delivered so far, whether all came on the user-interface thread,
  // and the table events of the result list.
  ULONG Completions() const;
  bool CompletionsOnUiThread() const;
  std::vector<ULONG> TableEvents() const;

  // Unadvises and releases everything on the user-interface thread.
  void Close();

 private:
  struct State;
  Host& host_;
  std::unique_ptr<State> state_;
};

}  // namespace vnoutlook

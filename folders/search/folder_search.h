// The running search of a search folder: the restriction translated once, the scope folders
// checked, and one worker per scope folder. It lives from SetSearchCriteria until the search
// is stopped, replaced by new criteria or the folder goes; each of these stops its workers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "support/interface_refs.h"

class FolderSearchWorker;
class SearchRestrictionRoot;
class VNMAPIFolder;
class VNMAPISearchFolder;
struct SearchRunShare;

// Strings of a search that could not start.
inline constexpr UINT IDS_SEARCH_REDUNDANT_SCOPE = 1064;
inline constexpr UINT IDS_SEARCH_NOT_ON_SERVER = 1074;
inline constexpr UINT IDS_SEARCH_NOT_TRANSLATABLE = 1080;

class FolderSearch {
 public:
  explicit FolderSearch(VNMAPISearchFolder* owner);
  ~FolderSearch();  // stops the workers
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;

  // The restriction translated and the scope folders opened and checked. MAPI_E_TOO_COMPLEX
  // (1080) for a restriction the server cannot answer; E_INVALIDARG for a folder that is not
  // on a server (1074) or the server's top folder beside others (1064); E_UNEXPECTED when the
  // search folder's server object cannot be had; an open failure as it came.
  HRESULT Prepare(LPSRestriction restriction, LPENTRYLIST scope, ULONG flags);
  // One worker per scope folder, in order, each told to the search folder with its result
  // file before its thread starts; the first that cannot start ends the loop with its error
  // text, and the workers counted as running are then those whose thread was made (the
  // search completes when they have ended). S_OK for no scope.
  HRESULT Start();
  // Stops every worker and hands its result file to the search folder.
  void Stop();

  void SetErrorText(UINT id);
  const std::u16string& ErrorText() const { return errorText_; }
  // The number of workers still running.
  LONG PendingWorkers() const;

 private:
  struct Scope;

  VNMAPISearchFolder* owner_;  // not held: the folder owns the search
  ULONG serverValue_ = 0;      // the server's version when the search was prepared
  std::shared_ptr<SearchRestrictionRoot> translation_;
  std::shared_ptr<SearchRunShare> run_;
  std::vector<std::unique_ptr<Scope>> scopes_;
  std::u16string errorText_;
};

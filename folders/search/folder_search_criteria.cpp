// VNMAPISearchFolder: the folder Outlook runs a search in. SetSearchCriteria replaces the
// running search; the contents table lists what the workers found.
#include <new>

#include "folders/folder_object.h"
#include "folders/search/folder_search.h"
#include "folders/search/folder_search_state.h"
#include "storekit/properties/last_error.h"
#include "storekit/directories/object_directory.h"
#include "storekit/cache/store_cache_root.h"
#include "messages/search_result_message.h"

VNMAPISearchFolder::VNMAPISearchFolder(VNMAPIFolder* parent)
    : VNMAPIFolder(parent), state_(std::make_unique<SearchFolderState>(*this)) {}

VNMAPISearchFolder::VNMAPISearchFolder(VNFolderStore* store)
    : VNMAPIFolder(store), state_(std::make_unique<SearchFolderState>(*this)) {}

VNMAPISearchFolder::~VNMAPISearchFolder() {
  // The search hands its workers' files to the state while it stops: it goes first.
  state_->search.reset();
  // unique_ptr clears itself before it deletes, so GetChildCacheDirectory finds no state from here
  // on and must test for that.
  state_.reset();
}

// The base call answers kOpenedSearchFolder for a search folder, which the caller gets as S_OK; a
// plain S_OK from it turns into E_UNEXPECTED, and other results pass unchanged.
HRESULT VNMAPISearchFolder::OpenFromCacheEntry(const BYTE* entryId) {
  const HRESULT hr = VNMAPIFolder::OpenFromCacheEntry(entryId);
  if (hr == kOpenedSearchFolder) return S_OK;
  // A folder of another type is no search folder.
  return hr == S_OK ? E_UNEXPECTED : hr;
}

HRESULT VNMAPISearchFolder::MakeContentsTable(ULONG flags, LPMAPITABLE* table) {
  return state_->MakeContentsTable(flags, table);
}

HRESULT VNMAPISearchFolder::MakeHierarchyTable(ULONG, LPMAPITABLE* table) {
  if (table) *table = nullptr;
  return MAPI_E_NO_SUPPORT;
}

// On success the caller takes over the reference the new message starts with; on failure it is
// released here and *message stays null.
HRESULT VNMAPISearchFolder::CreateMessageObject(const BYTE* entryId, ULONG openFlags, VNMAPIMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  auto* made = new (std::nothrow) VNMAPISearchMessage(this, nullptr);
  if (!made) return E_OUTOFMEMORY;
  const HRESULT hr = made->OpenFromCacheEntryEx(entryId, openFlags);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *message = made;
  return hr;
}

// The directory the state holds comes first; the base look-up serves when there is none.
MAPIDirectory* VNMAPISearchFolder::GetChildCacheDirectory() {
  MAPIDirectory* held = state_ ? state_->HeldDirectory() : nullptr;
  return held ? held : VNMAPIFolder::GetChildCacheDirectory();
}

// Both arguments are ignored: clearing the flag is all that a commit of this folder does.
HRESULT VNMAPISearchFolder::CommitContainer(IItemObj*, const char*) {
  ClearFolderFlags(kFolderFlagUpdateContainer);
  return S_OK;
}

void VNMAPISearchFolder::AddResultFile(const std::u16string& scopePath, const std::u16string& filePath) {
  state_->AddResultFile(scopePath, filePath);
}

void VNMAPISearchFolder::NotifyResultFile(const std::u16string& scopePath, const std::u16string& filePath) {
  state_->NotifyResultFile(scopePath, filePath);
}

// Stops the old search, clears its results and counts, then prepares and starts the new one. The
// arguments are checked before the old search is stopped, so a rejected call leaves it running.
HRESULT VNMAPISearchFolder::SetSearchCriteriaBody(LPSRestriction restriction, LPENTRYLIST scope, ULONG flags) {
  // Tested before the arguments, so a stop needs neither restriction nor scope; a second stop
  // finds no search and gets E_UNEXPECTED.
  if (flags & STOP_SEARCH) {
    if (!state_->search) return E_UNEXPECTED;
    state_->search.reset();  // stops its workers
    return S_OK;
  }
  if (!restriction || !scope) return E_INVALIDARG;
  if (flags & FOREGROUND_SEARCH) return MAPI_E_NO_SUPPORT;
  // Goes before the results are cleared, since stopping still hands the old workers' files to the
  // state.
  state_->search.reset();

  // New criteria: the folder counts nothing yet, and the cached results of the old ones go
  // (unless a table still lists them).
  if (!state_->HasTable()) {
    MAPIDirectory* results = nullptr;
    if (SUCCEEDED(OpenChildDirectory(MAPI_MESSAGE, TRUE, &results)) && results) {
      DeleteChildEntries(*results, nullptr);
      results->Save(0);
      results->Release();
    }
  }
  ItemData().SetContentCount(0);
  ItemData().SetUnreadCount(0);
  ItemData().SetSubfolderCount(0);
  // Zero-initialised, so the three counts are saved as 0 without being set one by one.
  SPropValue counts[4] = {};
  counts[0].ulPropTag = PR_CONTENT_COUNT;
  counts[1].ulPropTag = PR_CONTENT_UNREAD;
  counts[2].ulPropTag = kPropSubfolderCount;
  counts[3].ulPropTag = PR_SUBFOLDERS;
  counts[3].Value.b = FALSE;
  SetPropsAndSave(4, counts);
  if (MAPICacheStore* cache = GetStore(); cache && cache->GetCacheRoot()) cache->GetCacheRoot()->Commit();

  auto* search = new (std::nothrow) FolderSearch(this);
  if (!search) return E_OUTOFMEMORY;
  // The state owns the search before Prepare runs and keeps it on failure: when a later worker
  // cannot start, those already started run on, and STOP_SEARCH can still end them.
  state_->search.reset(search);
  HRESULT hr = search->Prepare(restriction, scope, flags);
  if (SUCCEEDED(hr)) hr = search->Start();
  if (FAILED(hr)) {
    // Only some failures leave a text in the search; the others are recorded with the general one.
    const std::u16string text = search->ErrorText();
    if (!text.empty()) GetLastErrorRecord()->SetText(hr, text.c_str());
    else RecordError(hr, IDS_INTERNAL_ERROR);
  }
  return hr;
}

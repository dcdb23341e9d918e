// A search folder's search: preparing the translation and the scope, starting and stopping
// the workers.
#include "folders/search/folder_search.h"

#include <new>

#include "folders/folder_object.h"
#include "folders/search/folder_search_worker.h"
#include "folders/folder_store.h"
#include "folders/search/folder_search_state.h"
#include "folders/search/search_restriction.h"
#include "server/object_handles.h"
#include "support/wide_strings.h"
#include "vnclient/server.h"

namespace {

// The type code of the server's top folder, which stands for the whole server.
constexpr int kTypeCodeServerTop = 1;
// Folder kinds below the IPM subtree are the store's own, not on a server.
constexpr int kFirstServerFolderKind = kFolderKindIpmSubtree;
// Scope handles are "<class>-<id>" of at most this many characters.
constexpr int kScopeHandleChars = 40;

// The scope text of a folder: its numeric handle, or nothing for the server's top folder.
std::u16string ScopeHandleOf(VNMAPIFolder& folder) {
  const int typeCode = static_cast<int>(folder.GetServerTypeCode());
  if (typeCode == kTypeCodeServerTop) return std::u16string();
  VNXITEM_NumericHandleOfCustomClass handle(typeCode, folder.GetServerObjectId());
  WCHAR text[kScopeHandleChars + 1] = {};
  handle.FormatHandleText(text, kScopeHandleChars + 1);
  return text;
}

}  // namespace

struct FolderSearch::Scope {
  HeldRef<VNMAPIFolder> folder;
  std::u16string handle;
  std::unique_ptr<FolderSearchWorker> worker;
};

FolderSearch::FolderSearch(VNMAPISearchFolder* owner)
    : owner_(owner), run_(std::make_shared<SearchRunShare>()) {}

FolderSearch::~FolderSearch() { Stop(); }

void FolderSearch::SetErrorText(UINT id) {
  WString text;
  errorText_ = text.FormatResource(id) && text.GetText() ? text.GetText() : u"";
}

LONG FolderSearch::PendingWorkers() const {
  std::lock_guard hold(run_->lock);
  return run_->pendingWorkers;
}

HRESULT FolderSearch::Prepare(LPSRestriction restriction, LPENTRYLIST scope, ULONG) {
  {
    IServerObject* server = nullptr;
    if (FAILED(owner_->GetServerObject(&server)) || !server) return E_UNEXPECTED;
    server->GetVersion(&serverValue_);
    server->Release();
  }
  auto translation = std::make_shared<SearchRestrictionRoot>();
  HRESULT hr = translation->Build(restriction);
  if (hr == MAPI_E_TOO_COMPLEX) SetErrorText(IDS_SEARCH_NOT_TRANSLATABLE);
  if (FAILED(hr)) return hr;
  translation_ = std::move(translation);

  for (ULONG i = 0; scope && i < scope->cValues; ++i) {
    const SBinary& entry = scope->lpbin[i];
    ULONG type = 0;
    IUnknown* opened = nullptr;
    // Through the store, not the search folder: a folder the search folder opened would be
    // its child and hold it, and the search that holds the folder would keep its own search
    // folder alive for good.
    VNFolderStore* store = owner_->GetFolderStore();
    if (!store) return E_UNEXPECTED;
    hr = store->OpenStoreEntry(entry.cb, reinterpret_cast<LPENTRYID>(entry.lpb), nullptr, MAPI_BEST_ACCESS, &type,
                               &opened);
    if (FAILED(hr)) return hr;
    VNMAPIFolder* folder = GetProviderFolder(opened);
    if (opened) opened->Release();
    if (!folder) return MAPI_E_INVALID_ENTRYID;
    auto held = std::make_unique<Scope>();
    *held->folder.out() = folder;
    if (folder->GetKind() < kFirstServerFolderKind) {
      SetErrorText(IDS_SEARCH_NOT_ON_SERVER);
      return E_INVALIDARG;
    }
    if (static_cast<int>(folder->GetServerTypeCode()) == kTypeCodeServerTop && scope->cValues > 1) {
      SetErrorText(IDS_SEARCH_REDUNDANT_SCOPE);
      return E_INVALIDARG;
    }
    held->handle = ScopeHandleOf(*folder);
    scopes_.push_back(std::move(held));
  }
  return S_OK;
}

HRESULT FolderSearch::Start() {
  for (auto& scope : scopes_) {
    scope->worker.reset(new (std::nothrow) FolderSearchWorker(owner_, scope->folder.get(), scope->handle,
                                                              translation_, run_));
    if (!scope->worker) return E_OUTOFMEMORY;
  }
  // Every worker counts from the first start, so that a fast first worker cannot complete
  // the search while others are still to start; a failed start takes the rest off.
  const LONG count = static_cast<LONG>(scopes_.size());
  {
    std::lock_guard hold(run_->lock);
    run_->pendingWorkers = count;
  }
  for (LONG started = 0; started < count; ++started) {
    Scope& scope = *scopes_[started];
    // Listed before the thread exists: a fast worker hands its file over at its end.
    const char* path = scope.folder->GetObjectPath();
    owner_->State().AddResultFile(std::u16string(path, path + std::char_traits<char>::length(path)),
                                  scope.worker->ResultFile());
    const HRESULT hr = scope.worker->StartThread();
    if (SUCCEEDED(hr)) continue;
    errorText_ = scope.worker->ErrorText();
    // The workers that searched may all have ended while this one still counted: then none
    // of them completed the search.
    if (scope.worker->LeaveRunCount(count - started - 1) && started > 0) {
      if (VNFolderStore* store = owner_->GetFolderStore())
        store->NotifyObjectEvent(owner_, nullptr, fnevSearchComplete);
    }
    return hr;
  }
  return S_OK;
}

void FolderSearch::Stop() {
  for (auto& scope : scopes_) {
    if (!scope->worker) continue;
    scope->worker->Stop();
    const char* path = scope->folder->GetObjectPath();
    owner_->State().NotifyResultFile(std::u16string(path, path + std::char_traits<char>::length(path)),
                                     scope->worker->ResultFile());
    scope->worker.reset();
  }
}

// The search worker's thread: its own store and apartment, the query on the server, the
// result file, and the end of the search when it is the last worker.
#include "folders/search/folder_search_worker.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <utility>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "folders/search/folder_search_state.h"
#include "folders/search/search_restriction.h"
#include "folders/search/search_worker_store.h"
#include "support/thread_message_pump.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/stream_on_file.h"
#include "platform/ole.h"
#include "support/core_link.h"
#include "support/data_folders.h"
#include "support/message_boxes.h"
#include "support/system_strings.h"
#include "support/wide_strings.h"
#include "vnclient/error_collector.h"
#include "vnclient/ids.h"
#include "vnclient/item_collection.h"
#include "vnclient/property_names.h"
#include "vnclient/query.h"
#include "vnclient/request.h"
#include "vnclient/server.h"

namespace {

// Class names of the server for the item classes of a search (the bits of the class words).
struct SearchClassName {
  ULONG bit;
  const WCHAR* name;
};
constexpr SearchClassName kSearchClassNames[] = {
    {kSearchClassNote, u"MailMessage"},
    {kSearchClassPost, u"Bulletin"},
    {kSearchClassDocument, u"Document"},
    {kSearchClassAppointment, u"Event"},
};
// Every class bit of the class table ("IPM.Note" ... "IPM.DistList").
constexpr ULONG kEveryClassBit = 0x3FF;
// Names taken by files of earlier processes are passed over this many times.
constexpr int kResultFileAttempts = 1000;
constexpr size_t kResultFileNameChars = 64;

template <typename T>
struct ReleaseInterface {
  void operator()(T* held) const { held->Release(); }
};
template <typename T>
using Owned = std::unique_ptr<T, ReleaseInterface<T>>;

std::u16string FormattedResourceText(UINT id) {
  WString text;
  if (!text.FormatResource(id)) return std::u16string();
  return text.GetText() ? std::u16string(text.GetText()) : std::u16string();
}

std::u16string TakeBstr(BSTR text) {
  std::u16string copy = text ? std::u16string(text) : std::u16string();
  SysFreeString(text);
  return copy;
}

// A new result file in the store's local folder, created empty and exclusively under a name
// no other search of any process uses ("Srch-<process>-<number>.dat"); empty when none can
// be made.
std::u16string NewSearchResultFile(VNMAPIFolder* folder) {
  static std::atomic<unsigned> counter{0};
  MAPICacheStore* store = folder->GetStore();
  const WCHAR* key = store ? store->GetStoreKeyText() : nullptr;
  for (int attempt = 0; attempt < kResultFileAttempts; ++attempt) {
    char name[kResultFileNameChars];
    std::snprintf(name, sizeof name, "Srch-%lu-%u.dat", static_cast<unsigned long>(GetCurrentProcessId()), ++counter);
    WCHAR path[kPathChars];
    if (FAILED(ReserveStoreFilePath(key, name, path))) return std::u16string();
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return path;
    }
    // A file of that name is another's (a process of the same id before this one).
    if (GetLastError() != ERROR_FILE_EXISTS) return std::u16string();
  }
  return std::u16string();
}

}  // namespace

// What the creator and the thread share; the last holder closes the events.
struct SearchWorkerShare {
  ~SearchWorkerShare() {
    for (HANDLE event : {started, done, stop})
      if (event) CloseHandle(event);
    if (support) support->Release();
  }

  // Fixed before the thread starts.
  HeldRef<VNMAPISearchFolder> searchFolder;
  HeldRef<VNMAPIFolder> scope;
  LPMAPISUP support = nullptr;  // held
  HINSTANCE instance = nullptr;
  SearchWorkerStoreOpener openStore = nullptr;  // the search folder's store's
  std::u16string scopePath;     // the scope folder's object path, as the result list names it
  std::u16string scopeHandle;   // the query's scope; empty for the whole server
  std::u16string resultFile;
  std::shared_ptr<const SearchRestrictionRoot> translation;
  std::shared_ptr<SearchRunShare> run;
  HANDLE started = nullptr;
  HANDLE done = nullptr;
  HANDLE stop = nullptr;

  // Whether the worker is still on the search's count (under the run's lock).
  bool counted = true;

  // Changed while the thread runs.
  OrderedMutex<LockLevel::kSearchWorkers> lock;
  ISearcher* searcher = nullptr;  // held while a query runs, so that Stop can abort it
  std::u16string errorText;

  void SetError(std::u16string text) {
    std::lock_guard hold(lock);
    errorText = std::move(text);
  }
  bool StopAsked() const { return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }
};

std::u16string SearchItemTypes(ULONG classBits, ULONG excludedClassBits) {
  ULONG wanted = classBits;
  if (!wanted && excludedClassBits) wanted = kEveryClassBit & ~excludedClassBits;
  std::u16string names;
  for (const SearchClassName& entry : kSearchClassNames) {
    if (!(wanted & entry.bit)) continue;
    if (!names.empty()) names += u';';
    names += entry.name;
  }
  return names;
}

namespace {

// Adds the class names of the search to the query's item-type list.
HRESULT FillItemTypes(IQuery* query, const SearchRestrictionRoot& translation) {
  const std::u16string names = SearchItemTypes(translation.classBits, translation.excludedClassBits);
  if (names.empty()) return S_OK;
  IPropertyNameList* raw = nullptr;
  HRESULT hr = query->GetItemTypeList(&raw);
  if (FAILED(hr)) return hr;
  if (!raw) return E_FAIL;
  Owned<IPropertyNameList> list(raw);
  size_t start = 0;
  while (start <= names.size()) {
    const size_t end = std::min(names.find(u';', start), names.size());
    BString name;
    if (!name.AssignN(names.c_str() + start, static_cast<int64_t>(end - start)) || !name.GetBstr()) return E_OUTOFMEMORY;
    hr = list->Add(name.GetBstr());
    if (FAILED(hr)) return hr;
    start = end + 1;
  }
  return S_OK;
}

std::u16string CollectorMessage(IErrorCollector* errors) {
  if (!errors) return std::u16string();
  BSTR text = nullptr;
  errors->GetDescription(&text);
  std::u16string message = TakeBstr(text);
  if (message.empty()) {
    LONG code = 0;
    errors->GetCode(&code);
    if (code) message = u"Error " + std::u16string(std::to_string(code).begin(), std::to_string(code).end());
  }
  return message;
}

}  // namespace

HRESULT ExecuteSearchQuery(ISearcher* searcher, const std::u16string& scopeHandle,
                           const SearchRestrictionRoot& translation, std::u16string* errorText) {
  if (!searcher || !errorText) return E_POINTER;
  IQuery* rawQuery = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_Query, nullptr, CLSCTX_INPROC_SERVER, IID_IQuery,
                                reinterpret_cast<void**>(&rawQuery));
  if (FAILED(hr)) return hr;
  if (!rawQuery) return E_FAIL;
  Owned<IQuery> query(rawQuery);
  // The server's top folder searches the whole server: no scope.
  if (!scopeHandle.empty()) {
    BString scope;
    if (!scope.Assign(scopeHandle.c_str()) || !scope.GetBstr()) return E_OUTOFMEMORY;
    hr = query->SetScope(scope.GetBstr());
    if (FAILED(hr)) return hr;
  }
  hr = query->SetLimit(kSearchResultLimit);
  if (FAILED(hr)) return hr;
  // The restriction was built by the caller; only the translation into this query remains.
  hr = const_cast<SearchRestrictionRoot&>(translation).TranslateInto(query.get());
  if (hr == MAPI_E_TOO_COMPLEX || hr == E_INVALIDARG) {
    // The worker has no window of its own: the box has no owner.
    const std::u16string text = FormattedResourceText(IDS_SEARCH_NOT_SUPPORTED);
    ShowWarningBox(nullptr, text.c_str());
    *errorText = text;
    return hr;
  }
  if (FAILED(hr)) return hr;
  hr = FillItemTypes(query.get(), translation);
  if (FAILED(hr)) return hr;

  IRequest* rawRequest = nullptr;
  hr = searcher->NewRequest(&rawRequest);
  if (FAILED(hr)) return hr;
  if (!rawRequest) return E_FAIL;
  Owned<IRequest> request(rawRequest);
  searcher->Reset();
  IErrorCollector* rawErrors = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ErrorCollector, nullptr, CLSCTX_INPROC_SERVER, IID_IErrorCollector,
                                 reinterpret_cast<void**>(&rawErrors))) &&
      rawErrors)
    request->SetErrorObject(rawErrors);
  Owned<IErrorCollector> errors(rawErrors);
  IRequest* rawAsRequest = nullptr;
  hr = query->QueryInterface(IID_IRequest, reinterpret_cast<void**>(&rawAsRequest));
  if (FAILED(hr)) return hr;
  Owned<IRequest> asRequest(rawAsRequest);
  LONG status = 0;
  hr = searcher->Execute(asRequest.get(), &status);
  if (FAILED(hr)) return hr;
  if (status != 0) {
    *errorText = CollectorMessage(errors.get());
    return E_FAIL;
  }
  return S_OK;
}

namespace {

// Saves the searcher's results into the result file: the collection's own persisted form.
HRESULT SaveResults(ISearcher* searcher, const std::u16string& path) {
  VARIANT selector;
  VariantInit(&selector);
  V_VT(&selector) = VT_I4;
  selector.lVal = kSearchResultSelector;
  IItemCollection* rawResults = nullptr;
  HRESULT hr = searcher->GetResult(selector, &rawResults);
  if (FAILED(hr) || !rawResults) return FAILED(hr) ? hr : E_FAIL;
  Owned<IItemCollection> results(rawResults);
  auto* stream = new (std::nothrow) CStreamOnFile();
  if (!stream) return E_OUTOFMEMORY;
  Owned<CStreamOnFile> file(stream);
  if (FAILED(stream->Create(path.c_str(), STREAM_ON_FILE_WRITE))) return E_FAIL;
  IPersistStream* rawPersist = nullptr;
  hr = results->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&rawPersist));
  if (FAILED(hr) || !rawPersist) return FAILED(hr) ? hr : E_FAIL;
  Owned<IPersistStream> persist(rawPersist);
  hr = persist->Save(stream, FALSE);
  if (SUCCEEDED(hr)) hr = stream->Commit(STGC_DEFAULT);
  if (SUCCEEDED(hr)) hr = stream->Close();
  return hr;
}

HRESULT RunSearch(SearchWorkerShare& share, SearchWorkerStore& store) {
  IServerObject* rawServer = nullptr;
  HRESULT hr = store.GetServerObject(&rawServer);
  if (FAILED(hr)) return hr;
  Owned<IServerObject> server(rawServer);
  ISearcher* rawSearcher = nullptr;
  hr = server->GetSearcher(&rawSearcher);
  if (FAILED(hr) || !rawSearcher) return FAILED(hr) ? hr : E_FAIL;
  Owned<ISearcher> searcher(rawSearcher);
  {
    std::lock_guard hold(share.lock);
    share.searcher = searcher.get();
    share.searcher->AddRef();
  }
  std::u16string errorText;
  // A stop asked before the searcher was published finds no searcher to abort.
  hr = share.StopAsked() ? E_ABORT : ExecuteSearchQuery(searcher.get(), share.scopeHandle, *share.translation, &errorText);
  {
    std::lock_guard hold(share.lock);
    ReleaseAndClear(share.searcher);
    if (!errorText.empty()) share.errorText = errorText;
  }
  if (hr != S_OK) return hr;
  if (share.StopAsked()) return S_OK;
  hr = SaveResults(searcher.get(), share.resultFile);
  if (SUCCEEDED(hr)) share.searchFolder->NotifyResultFile(share.scopePath, share.resultFile);
  return hr;
}

// Takes the worker off its search's count unless it is off already, and `notStarted` more
// with it: true when this leaves no worker running (the caller then completes the search).
bool LeaveRunCount(SearchWorkerShare& share, LONG notStarted) {
  std::lock_guard hold(share.run->lock);
  LONG& pending = share.run->pendingWorkers;
  const LONG before = pending;
  if (share.counted) --pending;
  share.counted = false;
  pending -= notStarted;
  return before > 0 && pending == 0;
}

DWORD WINAPI WorkerThread(LPVOID parameter) {
  // The thread's own reference to the share.
  std::unique_ptr<std::shared_ptr<SearchWorkerShare>> held(static_cast<std::shared_ptr<SearchWorkerShare>*>(parameter));
  SearchWorkerShare& share = **held;
  const HRESULT apartment = CoInitializeEx(nullptr, 0);
  std::unique_ptr<SearchWorkerStore> store;
  const HRESULT opened = share.openStore ? share.openStore(share.instance, share.support, &store) : E_UNEXPECTED;
  if (FAILED(opened) || !store) {
    WString text;
    text.FormatResource(IDS_SEARCH_STORE_NOT_OPENED, static_cast<unsigned>(FAILED(opened) ? opened : E_FAIL));
    share.SetError(text.GetText() ? text.GetText() : u"");
  } else {
    SetEvent(share.started);
    RunSearch(share, *store);
    if (LeaveRunCount(share, 0)) store->NotifySearchComplete(share.searchFolder.get());
    store.reset();
  }
  // Without a store the worker never signalled its start: its creator's StartThread fails
  // and the creator takes it off the count (LeaveRunCount), completing the search if need be.
  // The folders are let go here, not with the share: a search folder released meanwhile by
  // everyone else must not stay alive through its own worker.
  share.searchFolder.out();
  share.scope.out();
  if (SUCCEEDED(apartment)) CoUninitialize();
  SetEvent(share.done);
  return 0;
}

}  // namespace

FolderSearchWorker::FolderSearchWorker(VNMAPISearchFolder* searchFolder, VNMAPIFolder* scope,
                                       std::u16string scopeHandle,
                                       std::shared_ptr<const SearchRestrictionRoot> translation,
                                       std::shared_ptr<SearchRunShare> run)
    : share_(std::make_shared<SearchWorkerShare>()) {
  SearchWorkerShare& share = *share_;
  searchFolder->AddRef();
  *share.searchFolder.out() = searchFolder;
  scope->AddRef();
  *share.scope.out() = scope;
  share.support = searchFolder->GetSupport();
  if (share.support) share.support->AddRef();
  share.instance = VnsupGetResourceModule();
  VNFolderStore* folderStore = searchFolder->GetFolderStore();
  share.openStore = folderStore ? folderStore->GetSearchWorkerStoreOpener() : nullptr;
  const char* path = scope->GetObjectPath();
  share.scopePath = path ? std::u16string(path, path + std::char_traits<char>::length(path)) : std::u16string();
  share.scopeHandle = std::move(scopeHandle);
  share.translation = std::move(translation);
  share.run = std::move(run);
  share.resultFile = NewSearchResultFile(searchFolder);
}

FolderSearchWorker::~FolderSearchWorker() { Stop(); }

const std::u16string& FolderSearchWorker::ResultFile() const { return share_->resultFile; }

std::u16string FolderSearchWorker::ErrorText() const {
  std::lock_guard hold(share_->lock);
  return share_->errorText;
}

HRESULT FolderSearchWorker::StartThread() {
  SearchWorkerShare& share = *share_;
  share.started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  share.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  share.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!share.started || !share.done || !share.stop || share.resultFile.empty()) return E_FAIL;
  auto* threadReference = new (std::nothrow) std::shared_ptr<SearchWorkerShare>(share_);
  if (!threadReference) return E_OUTOFMEMORY;
  thread_ = CreateThread(nullptr, 0, WorkerThread, threadReference, 0, &threadId_);
  if (!thread_) {
    delete threadReference;
    return E_UNEXPECTED;
  }
  const HANDLE either[] = {share.started, share.done};
  const DWORD woke = WaitPumpingMessages(2, either, kSearchStartWaitMs);
  if (woke == WAIT_OBJECT_0) return S_OK;
  // Ended first, or not started in time: the thread ends on its own; the events stay with
  // the share until it has.
  return E_UNEXPECTED;
}

bool FolderSearchWorker::LeaveRunCount(LONG notStarted) { return ::LeaveRunCount(*share_, notStarted); }

void FolderSearchWorker::Stop() {
  if (!thread_) return;
  SearchWorkerShare& share = *share_;
  if (share.stop) SetEvent(share.stop);
  // Aborted outside the lock: the searcher belongs to the worker's apartment, whose thread
  // takes the lock when its query ends.
  HeldRef<ISearcher> searcher;
  {
    std::lock_guard hold(share.lock);
    if (share.searcher) {
      share.searcher->AddRef();
      *searcher.out() = share.searcher;
    }
  }
  if (searcher) searcher->Abort();
  // A search folder let go by its own worker's end is stopped on that very thread.
  if (threadId_ != GetCurrentThreadId()) WaitPumpingMessages(1, &thread_, kSearchStopWaitMs);
  CloseHandle(thread_);
  thread_ = nullptr;
}

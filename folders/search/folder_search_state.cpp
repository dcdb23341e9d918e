// The search folder's result files and its contents table, and the hand-over of written
// files to the table's thread.
#include "folders/search/folder_search_state.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "folders/folder_object.h"
#include "folders/search/folder_search.h"
#include "folders/folder_store.h"
#include "storekit/directories/object_directory.h"
#include "storekit/tables/search_contents_table.h"
#include "messages/search_result_message.h"
#include "server/entry_ids.h"
#include "support/data_folders.h"
#include "support/wide_strings.h"
#include "vnclient/server.h"

namespace {

// Each result file passes through two lists under lock_: AddResultFile puts it in started_,
// NotifyResultFile moves it to waiting_, and ReadQueuedFiles empties waiting_ into the open table,
// on that table's thread only. MakeContentsTable sets the table and asks MAPI for a sink bound to
// the calling thread; a hand-over from another thread comes back through that sink to
// ReadQueuedFiles. The table reaches the folder through TableFace, whose CreateSearchMessage uses
// the directory ReadQueuedFiles has set for the reading. Tables in holdingTables_ share one open
// directory, saved and released when the last of them detaches.
bool SameFile(const SearchResultFile& file, const std::u16string& scopePath, const std::u16string& filePath) {
  return file.scopePath == scopePath && file.filePath == filePath;
}

// Drops every entry equal in both paths and does nothing when there is none. The comparison is
// exact, so a hand-over must spell both paths as AddResultFile was given them, or the started
// entry stays.
void Forget(std::vector<SearchResultFile>& files, const std::u16string& scopePath, const std::u16string& filePath) {
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const SearchResultFile& f) { return SameFile(f, scopePath, filePath); }),
              files.end());
}

}  // namespace

// The wake-up of the table's thread: MAPI's thread-bound sink runs OnNotify there, when the
// thread delivers its messages or runs an idle pass.
class SearchFolderState::TableThreadWake final : public IMAPIAdviseSink {
 public:
  explicit TableThreadWake(SearchFolderState* state) : state_(state) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIAdviseSink)) return E_NOINTERFACE;
    *object = static_cast<IMAPIAdviseSink*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  ULONG STDMETHODCALLTYPE OnNotify(ULONG, LPNOTIFICATION) override {
    // Held across the reading, so that the state cannot go meanwhile.
    std::lock_guard hold(lock_);
    if (state_) state_->ReadQueuedFiles();
    return 0;
  }
  // The state is going: a wake-up still on its way finds nothing.
  void Forget() {
    std::lock_guard hold(lock_);
    state_ = nullptr;
  }

 private:
  // Starts at one for the state, whose destructor gives that reference back. Any other holder
  // keeps the object alive after that, with state_ null.
  std::atomic<ULONG> references_{1};
  // Recursive because the reading runs under it: a wake-up nested in that reading on the same
  // thread would otherwise deadlock.
  OrderedMutex<LockLevel::kSearchTableWake, std::recursive_mutex> lock_;
  SearchFolderState* state_;
};

// The search folder as its contents table sees it.
class SearchFolderState::TableFace final : public MAPITableSearchFolder {
 public:
  explicit TableFace(VNMAPISearchFolder& folder) : folder_(folder) {}
  // The face has no count of its own; references taken through it count on the folder.
  ULONG AddRef() override { return folder_.AddRef(); }
  ULONG Release() override { return folder_.Release(); }
  LPMAPISUP GetSupportForTables() override { return folder_.GetSupport(); }
  const char* GetObjectPath() override { return folder_.GetObjectPath(); }
  void DetachContentsTable(MAPITableSearchContentsTable* table) override { folder_.State().DetachContentsTable(table); }
  HRESULT GetServerObject(IUnknown** server) override {
    if (!server) return E_POINTER;
    *server = nullptr;
    IServerObject* object = nullptr;
    const HRESULT hr = folder_.GetServerObject(&object);
    if (FAILED(hr) || !object) return FAILED(hr) ? hr : E_FAIL;
    *server = object;
    return S_OK;
  }
  // The folder searched, opened through the store by an entry identifier of this store with
  // its path.
  HRESULT OpenSearchedFolder(const char* objectPath, IMAPIFolder** folder) override {
    if (!objectPath || !folder) return E_POINTER;
    *folder = nullptr;
    // One byte must stay for the terminating zero, so the longest path accepted has
    // kObjectPathBytes - 1 bytes.
    if (std::strlen(objectPath) >= kObjectPathBytes) return E_INVALIDARG;
    BYTE entryId[kEntryIdBytes];
    // The search folder's own identifier serves as the template, and only its path field is
    // replaced. Clearing the whole field first ends the new path with a zero and leaves nothing of
    // a longer old one: "Inbox" fills five bytes and the rest stay zero.
    std::memcpy(entryId, folder_.Descriptor().EntryId(), kEntryIdBytes);
    std::memset(entryId + kEntryIdPathOffset, 0, kObjectPathBytes);
    std::memcpy(entryId + kEntryIdPathOffset, objectPath, std::strlen(objectPath));
    VNFolderStore* store = folder_.GetFolderStore();
    if (!store) return E_UNEXPECTED;
    ULONG type = 0;
    IUnknown* opened = nullptr;
    HRESULT hr = store->OpenStoreEntry(kEntryIdBytes, reinterpret_cast<LPENTRYID>(entryId), &IID_IMAPIFolder,
                                       MAPI_BEST_ACCESS, &type, &opened);
    if (FAILED(hr) || !opened) return FAILED(hr) ? hr : E_FAIL;
    *folder = static_cast<IMAPIFolder*>(opened);
    return S_OK;
  }
  HRESULT CreateSearchMessage(IMAPIFolder* searched, IItemObj* item, IMessage** message) override {
    if (!message) return E_POINTER;
    *message = nullptr;
    VNMAPIFolder* scope = GetProviderFolder(searched);
    if (!scope) return E_INVALIDARG;
    auto* made = new (std::nothrow) VNMAPISearchMessage(&folder_, scope);
    // Gives back the reference from GetProviderFolder before the check of the allocation, so that
    // both outcomes release it.
    static_cast<IVNMapiFolder*>(scope)->Release();
    if (!made) return E_OUTOFMEMORY;
    HRESULT hr = made->LoadFromServerItemEx(item, folder_.State().ResultDirectory());
    if (SUCCEEDED(hr)) hr = made->QueryInterface(IID_IMessage, reinterpret_cast<void**>(message));
    // Drops the creation reference. On success the caller's reference from QueryInterface remains;
    // after a failed load this lets the message go.
    made->Release();
    return FAILED(hr) ? hr : S_OK;
  }
  LONG GetKnownItemCount() override { return folder_.ItemData().GetContentCount(); }
  void SetKnownItemCount(LONG count) override { folder_.ItemData().SetContentCount(count); }
  HRESULT SetPropsAndSave(ULONG count, LPSPropValue values) override { return folder_.SetPropsAndSave(count, values); }
  HRESULT NotifyObjectModified(const SPropTagArray* changedTags) override {
    VNFolderStore* store = folder_.GetFolderStore();
    return store ? store->NotifyObjectEvent(&folder_, const_cast<LPSPropTagArray>(changedTags), fnevObjectModified)
                 : E_UNEXPECTED;
  }

 private:
  VNMAPISearchFolder& folder_;
};

SearchFolderState::SearchFolderState(VNMAPISearchFolder& folder)
    : folder_(folder), face_(std::make_unique<TableFace>(folder)) {}

SearchFolderState::~SearchFolderState() {
  // The search goes first, while the lists and the sink can still take a hand-over from a worker
  // that is ending.
  search.reset();
  if (wake_) {
    // Waits for a reading in progress on another thread, since OnNotify holds the same lock
    // throughout.
    wake_->Forget();
    wake_->Release();
  }
  if (threadWake_) threadWake_->Release();
  if (heldDirectory_) {
    heldDirectory_->Save(0);
    heldDirectory_->Release();
  }
  // Both lists count: a worker's file exists, empty, from the worker's construction on, well
  // before its hand-over.
  for (const auto* files : {&started_, &waiting_})
    for (const SearchResultFile& file : *files)
      if (!file.filePath.empty() && !IsRootPath(file.filePath.c_str())) DeleteFileW(file.filePath.c_str());
}

void SearchFolderState::AddResultFile(const std::u16string& scopePath, const std::u16string& filePath) {
  std::lock_guard hold(lock_);
  started_.push_back({scopePath, filePath});
}

void SearchFolderState::NotifyResultFile(const std::u16string& scopePath, const std::u16string& filePath) {
  bool readHere = false;
  {
    std::lock_guard hold(lock_);
    // Both changes happen under one lock, so no other thread sees the file in neither list. A file
    // missing from started_ is queued all the same.
    Forget(started_, scopePath, filePath);
    waiting_.push_back({scopePath, filePath});
    if (!table_) return;
    readHere = GetCurrentThreadId() == tableThread_;
    if (!readHere && threadWake_) {
      // The wake-up carries nothing: the table's thread takes the queued files itself.
      NOTIFICATION wake{};
      wake.ulEventType = fnevExtended;
      threadWake_->OnNotify(1, &wake);
    }
  }
  // ReadQueuedFiles takes lock_ itself, so it is called only after the block above has released
  // it.
  if (readHere) ReadQueuedFiles();
}

void SearchFolderState::ReadQueuedFiles() {
  std::vector<SearchResultFile> files;
  MAPITableSearchContentsTable* table = nullptr;
  {
    std::lock_guard hold(lock_);
    // Only the table's own thread reads into it.
    if (!table_ || GetCurrentThreadId() != tableThread_) return;
    // Takes the whole queue at once; a file handed over during the loading goes into the emptied
    // list for a later reading.
    files.swap(waiting_);
    table = table_;
    // Loading runs without lock_, so this reference keeps the table alive if it is detached
    // meanwhile.
    table->AddRef();
  }
  // The tables' held directory, else the stored one for this reading.
  MAPIDirectory* held = HeldDirectory();
  if (files.empty()) {
  } else if (held) {
    // A reference of the reading's own, so that the release at the end fits a held directory and a
    // freshly opened one alike.
    held->AddRef();
    resultDirectory_ = held;
  } else if (FAILED(folder_.OpenChildDirectory(MAPI_MESSAGE, TRUE, &resultDirectory_))) {
    resultDirectory_ = nullptr;
  }
  for (const SearchResultFile& file : files) table->LoadResultFile(file.scopePath.c_str(), file.filePath.c_str());
  if (resultDirectory_) {
    // A held directory is not saved here; that is left to the detaching of its last table.
    if (resultDirectory_ != held) resultDirectory_->Save(0);
    resultDirectory_->Release();
    resultDirectory_ = nullptr;
  }
  table->Release();
}

HRESULT SearchFolderState::MakeContentsTable(ULONG flags, LPMAPITABLE* table) {
  if (!table) return E_POINTER;
  *table = nullptr;
  auto* made = new (std::nothrow) MAPITableSearchContentsTable(face_.get(), flags);
  if (!made) return E_OUTOFMEMORY;
  // While a table lists the results, their directory stays open: each row's message finds
  // its entry there instead of loading the directory again.
  MAPIDirectory* opened = nullptr;
  if (!HeldDirectory() && SUCCEEDED(folder_.OpenChildDirectory(MAPI_MESSAGE, TRUE, &opened)) && opened) {
    std::lock_guard hold(lock_);
    // The directory is opened outside lock_, so another call may have stored one meanwhile; the
    // first stays and this one is released.
    if (heldDirectory_) opened->Release();
    else heldDirectory_ = opened;
  }
  {
    std::lock_guard hold(lock_);
    // Only a table listed here counts towards keeping the directory open, so none is listed when
    // the opening failed.
    if (heldDirectory_) holdingTables_.push_back(made);
  }
  CppObjList<WStringProp> started;
  {
    std::lock_guard hold(lock_);
    table_ = made;
    // A further table on the same thread reuses the bound sink; a table on another thread needs a
    // new binding, because the old one would wake the wrong thread.
    if (tableThread_ != GetCurrentThreadId() || !threadWake_) {
      tableThread_ = GetCurrentThreadId();
      if (threadWake_) threadWake_->Release();
      threadWake_ = nullptr;
      if (!wake_) wake_ = new (std::nothrow) TableThreadWake(this);
      // Without MAPI's delivery to this thread, files are read when the next table opens.
      if (wake_ && FAILED(HrThisThreadAdviseSink(wake_, &threadWake_))) threadWake_ = nullptr;
    }
    // The table keeps the files of workers still running in its own list.
    for (const SearchResultFile& file : started_) {
      auto* element = new (std::nothrow) WStringProp;
      // The list takes the element only when Add succeeds. On any failure it is deleted here, and
      // the file is missing from the table's list but stays in started_.
      if (!element || !element->folderPath.Assign(file.scopePath.c_str()) ||
          !element->filePath.Assign(file.filePath.c_str()) || FAILED(started.Add(element)))
        delete element;
    }
  }
  made->TakePendingResults(started);
  // The files already written are read now.
  ReadQueuedFiles();
  *table = made;
  return S_OK;
}

void SearchFolderState::DetachContentsTable(MAPITableSearchContentsTable* table) {
  bool held = false;
  {
    std::lock_guard hold(lock_);
    // An older table must not clear its successor. With A opened and then B, table_ is B:
    // detaching A leaves B and the directory in place, and detaching B then ends both.
    if (table_ == table) table_ = nullptr;
    const auto found = std::find(holdingTables_.begin(), holdingTables_.end(), table);
    held = found != holdingTables_.end();
    if (held) holdingTables_.erase(found);
  }
  MAPIDirectory* last = nullptr;
  {
    std::lock_guard hold(lock_);
    // The pointer is taken out under lock_ but saved and released after it, so that no other
    // thread waits for the saving.
    if (held && holdingTables_.empty()) std::swap(last, heldDirectory_);
  }
  if (last) {
    last->Save(0);
    last->Release();
  }
}

// The pointer comes without a reference; a caller that uses it beyond the last table's detaching
// must take its own.
MAPIDirectory* SearchFolderState::HeldDirectory() {
  std::lock_guard hold(lock_);
  return heldDirectory_;
}

bool SearchFolderState::HasTable() {
  std::lock_guard hold(lock_);
  return table_ != nullptr;
}

// Returns a copy, which later hand-overs do not change.
std::vector<SearchResultFile> SearchFolderState::StartedFiles() {
  std::lock_guard hold(lock_);
  return started_;
}

std::vector<SearchResultFile> SearchFolderState::WaitingFiles() {
  std::lock_guard hold(lock_);
  return waiting_;
}

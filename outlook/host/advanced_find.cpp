// Advanced Find: the search folder, its criteria, the result list and the completion notice.
#include "vnoutlook/advanced_find.h"

#include <atomic>
#include <mutex>

#include "host/table_pages.h"

namespace vnoutlook {
namespace {

// RESTART_SEARCH makes the folder search anew with the criteria given, and RECURSIVE_SEARCH takes
// in the subfolders of the listed folders.
constexpr ULONG kSearchFlags = RESTART_SEARCH | RECURSIVE_SEARCH;
// The host's passes while the find waits.
constexpr DWORD kPassIntervalMs = 10;

// The result list's columns, at fixed places.
constexpr ULONG kEntryIdColumn = 0;
constexpr ULONG kSubjectColumn = 1;
constexpr ULONG kInFolderColumn = 2;
constexpr ULONG kClassColumn = 3;
// The order must match the column constants above, since Read picks the values of a row by
// position.
const SizedSPropTagArray(4, kListColumns) = {4, {PR_ENTRYID, PR_SUBJECT_W, PR_PARENT_DISPLAY_W, PR_MESSAGE_CLASS_W}};

// A property the row lacks comes with an error type in its tag, so comparing the whole tag keeps
// Read from taking the error code for a string pointer.
std::u16string TextOf(const SPropValue& value, ULONG tag) {
  return value.ulPropTag == tag && value.Value.lpszW ? std::u16string(value.Value.lpszW) : std::u16string();
}

}  // namespace

// Counts the notices of one kind and notes the threads they came on.
class AdvancedFindNoticeSink final : public IMAPIAdviseSink {
 public:
  AdvancedFindNoticeSink(ULONG eventType, DWORD uiThread) : eventType_(eventType), uiThread_(uiThread) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIAdviseSink)) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  // The find owns the sink; MAPI's references only count.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Reaching zero deletes nothing. The sink lives as long as the State that owns it, so Close has
  // to end the advises before that State goes.
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    // Notices may arrive on another thread than the one that reads the counts, so both sides take
    // the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    for (ULONG i = 0; i < count; ++i) {
      if (notifications[i].ulEventType != eventType_) continue;
      ++notices_;
      if (eventType_ == fnevTableModified) tableEvents_.push_back(notifications[i].info.tab.ulTableEvent);
      if (GetCurrentThreadId() != uiThread_) offThread_ = true;
    }
    return 0;
  }
  ULONG Notices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }
  // Also true while no notice has come.
  bool OnUiThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !offThread_;
  }
  std::vector<ULONG> TableEvents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tableEvents_;
  }

 private:
  ULONG eventType_;
  DWORD uiThread_;
  std::atomic<ULONG> references_{1};
  mutable std::mutex mutex_;
  ULONG notices_ = 0;
  std::vector<ULONG> tableEvents_;
  bool offThread_ = false;
};

struct AdvancedFind::State {
  // The fields fill in the order Start reaches its steps, and a null pointer or a zero connection
  // means that the step was not reached; Close goes by that.
  IMsgStore* store = nullptr;  // held
  IMAPIFolder* folder = nullptr;
  LPMAPITABLE table = nullptr;
  std::unique_ptr<AdvancedFindNoticeSink> completion;
  std::unique_ptr<AdvancedFindNoticeSink> list;
  ULONG storeConnection = 0;
  ULONG tableConnection = 0;
};

AdvancedFind::AdvancedFind(Host& host) : host_(host) {}

AdvancedFind::~AdvancedFind() { Close(); }

// Opens or creates the search folder under the store's finder folder, subscribes to its notices
// and then starts the search. The MAPI work runs on the UI thread. The first failing step ends it,
// and its HRESULT is returned.
HRESULT AdvancedFind::Start(IMsgStore* store, const std::u16string& name, const SRestriction* restriction,
                            const std::vector<std::vector<BYTE>>& folders) {
  if (!store) return E_INVALIDARG;
  if (!host_.Running()) return E_UNEXPECTED;
  // An earlier find is unadvised and released before the new one takes its place.
  Close();
  auto state = std::make_unique<State>();
  state->completion = std::make_unique<AdvancedFindNoticeSink>(fnevSearchComplete, host_.UiThreadId());
  state->list = std::make_unique<AdvancedFindNoticeSink>(fnevTableModified, host_.UiThreadId());
  HRESULT hr = S_OK;
  // The lambda writes hr and state by reference, so it has to be finished before Start goes on.
  host_.RunOnUiThread([&] {
    store->AddRef();
    state->store = store;
    LPSPropValue finderId = nullptr;
    hr = HrGetOneProp(store, PR_FINDER_ENTRYID, &finderId);
    if (FAILED(hr)) return;
    ULONG type = 0;
    IMAPIFolder* finder = nullptr;
    hr = store->OpenEntry(finderId->Value.bin.cb, reinterpret_cast<LPENTRYID>(finderId->Value.bin.lpb), nullptr,
                          MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&finder));
    MAPIFreeBuffer(finderId);
    if (FAILED(hr)) return;
    // OPEN_IF_EXISTS takes up a folder left under the same name; SetSearchCriteria below then
    // gives it new criteria.
    hr = finder->CreateFolder(FOLDER_SEARCH, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(name.c_str())), nullptr,
                              nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, &state->folder);
    finder->Release();
    if (FAILED(hr)) return;
    LPSPropValue folderId = nullptr;
    hr = HrGetOneProp(state->folder, PR_ENTRYID, &folderId);
    if (FAILED(hr)) return;
    // Subscribed before the search is started, so that a search that finishes at once still leaves
    // its notice.
    hr = store->Advise(folderId->Value.bin.cb, reinterpret_cast<LPENTRYID>(folderId->Value.bin.lpb),
                       fnevSearchComplete, state->completion.get(), &state->storeConnection);
    MAPIFreeBuffer(folderId);
    if (FAILED(hr)) return;
    hr = state->folder->GetContentsTable(MAPI_UNICODE, &state->table);
    if (SUCCEEDED(hr)) {
      hr = state->table->SetColumns(
          reinterpret_cast<LPSPropTagArray>(const_cast<SPropTagArray*>(reinterpret_cast<const SPropTagArray*>(&kListColumns))),
          0);
    }
    if (SUCCEEDED(hr)) hr = state->table->Advise(fnevTableModified, state->list.get(), &state->tableConnection);
    if (FAILED(hr)) return;
    std::vector<SBinary> entries;
    // The entries point into the caller's folders without copying, which is enough for the one
    // call that reads them.
    for (const auto& id : folders)
      entries.push_back({static_cast<ULONG>(id.size()), const_cast<BYTE*>(id.data())});
    ENTRYLIST list{static_cast<ULONG>(entries.size()), entries.data()};
    hr = state->folder->SetSearchCriteria(const_cast<LPSRestriction>(restriction), &list, kSearchFlags);
  });
  // The folder and its advises stay for the find's result and error text.
  state_ = std::move(state);
  return hr;
}

// Runs host passes until the first completion notice or the timeout. A notice that came earlier
// counts, so a second wait returns true without sleeping. With a timeout of 0 and no notice it
// returns false before any pass.
bool AdvancedFind::WaitForCompletion(DWORD timeoutMs) {
  if (!state_) return false;
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (state_->completion->Notices() == 0) {
    if (GetTickCount64() >= end) return false;
    host_.RunPass();
    Sleep(kPassIntervalMs);
  }
  // The passes that follow deliver what came with the notice.
  host_.RunPass();
  return true;
}

// Ends the search but keeps folder, table and advises, so that Read still works on the rows found
// so far.
HRESULT AdvancedFind::Stop() {
  if (!state_ || !state_->folder) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  host_.RunOnUiThread([&] { hr = state_->folder->SetSearchCriteria(nullptr, nullptr, STOP_SEARCH); });
  return hr;
}

// Clears rows first, so on an early error the caller does not see the rows of an earlier read.
HRESULT AdvancedFind::Read(std::vector<FoundRow>* rows) {
  if (!rows) return E_POINTER;
  rows->clear();
  if (!state_ || !state_->table) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  host_.RunOnUiThread([&] {
    hr = ReadTablePages(state_->table, kListPageRows, [&](const SRow& row) {
      // The last column has index 3, so a row needs at least four values before it is read by
      // position.
      if (row.cValues <= kClassColumn) return;
      FoundRow found;
      const SPropValue& id = row.lpProps[kEntryIdColumn];
      if (id.ulPropTag == PR_ENTRYID) found.entryId.assign(id.Value.bin.lpb, id.Value.bin.lpb + id.Value.bin.cb);
      found.subject = TextOf(row.lpProps[kSubjectColumn], PR_SUBJECT_W);
      found.inFolder = TextOf(row.lpProps[kInFolderColumn], PR_PARENT_DISPLAY_W);
      found.messageClass = TextOf(row.lpProps[kClassColumn], PR_MESSAGE_CLASS_W);
      rows->push_back(std::move(found));
    });
  });
  return hr;
}

// Asks the search folder about an HRESULT it returned. This works after a failed Start as well,
// provided the folder had been opened; before that the text is empty.
std::u16string AdvancedFind::ErrorText(HRESULT result) {
  if (!state_ || !state_->folder) return std::u16string();
  std::u16string text;
  host_.RunOnUiThread([&] {
    LPMAPIERROR error = nullptr;
    // GetLastError may succeed without an error structure, so the pointer is checked too. The text
    // is copied before MAPIFreeBuffer frees it.
    if (state_->folder->GetLastError(result, MAPI_UNICODE, &error) == S_OK && error) {
      if (error->lpszError) text = reinterpret_cast<const char16_t*>(error->lpszError);
      MAPIFreeBuffer(error);
    }
  });
  return text;
}

ULONG AdvancedFind::Completions() const { return state_ ? state_->completion->Notices() : 0; }

// Without a find there is no notice on a wrong thread, so the answer is true.
bool AdvancedFind::CompletionsOnUiThread() const { return !state_ || state_->completion->OnUiThread(); }

std::vector<ULONG> AdvancedFind::TableEvents() const {
  return state_ ? state_->list->TableEvents() : std::vector<ULONG>{};
}

void AdvancedFind::Close() {
  if (!state_) return;
  // Taken out of state_ first, so a call that comes in during the release finds no find. The local
  // owner also keeps both sinks alive until the advises have ended.
  std::unique_ptr<State> state = std::move(state_);
  auto release = [&] {
    // Each advise ends while the object it was made on is still held: first the table's, then the
    // store's. The store is released last.
    if (state->table) {
      if (state->tableConnection) state->table->Unadvise(state->tableConnection);
      state->table->Release();
    }
    if (state->store && state->storeConnection) state->store->Unadvise(state->storeConnection);
    if (state->folder) state->folder->Release();
    if (state->store) state->store->Release();
  };
  // The objects were made on the UI thread and are released there while the host runs; once it has
  // stopped, the calling thread does it.
  if (host_.Running()) {
    host_.RunOnUiThread(release);
  } else {
    release();
  }
}

}  // namespace vnoutlook

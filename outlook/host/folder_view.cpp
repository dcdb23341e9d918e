// Outlook's folder tree and message list over a folder's tables: the columns and the sort
// order Outlook asks for, the advise on the user-interface thread, and the paged reads.
#include "vnoutlook/folder_view.h"

#include <atomic>
#include <mutex>

#include "host/table_pages.h"

namespace vnoutlook {
namespace {

// The columns of each view, the text and count columns at fixed places.
constexpr ULONG kViewEntryIdColumn = 0;
constexpr ULONG kInstanceKeyColumn = 1;
// A folder's display name in the tree, a message's subject in the list.
constexpr ULONG kTextColumn = 2;
// PR_CONTENT_COUNT in the tree but PR_MESSAGE_FLAGS in the list, so ViewRow::count holds flags for
// messages. These positions must follow the order of the tag arrays below, since rows come back in
// the order given to SetColumns.
constexpr ULONG kCountColumn = 3;
const SizedSPropTagArray(6, kTreeColumns) = {
    6, {PR_ENTRYID, PR_INSTANCE_KEY, PR_DISPLAY_NAME_W, PR_CONTENT_COUNT, PR_SUBFOLDERS, PR_CONTAINER_CLASS_W}};
const SizedSPropTagArray(6, kMessageColumns) = {
    6, {PR_ENTRYID, PR_INSTANCE_KEY, PR_SUBJECT_W, PR_MESSAGE_FLAGS, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_CLASS_W}};
// One sort key, with no categories and none expanded.
const SizedSSortOrderSet(1, kTreeOrder) = {1, 0, 0, {{PR_DISPLAY_NAME_W, TABLE_SORT_ASCEND}}};
const SizedSSortOrderSet(1, kMessageOrder) = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}};

std::vector<BYTE> BytesOf(const SPropValue& value, ULONG tag) {
  // A column the row has no value for comes with an error type in its tag, so comparing the whole
  // tag keeps the union from being read as binary.
  if (value.ulPropTag != tag || !value.Value.bin.lpb) return {};
  return std::vector<BYTE>(value.Value.bin.lpb, value.Value.bin.lpb + value.Value.bin.cb);
}

}  // namespace

// Records the table events and the thread they came on.
class ViewSink final : public IMAPIAdviseSink {
 public:
  explicit ViewSink(DWORD uiThread) : uiThread_(uiThread) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIAdviseSink)) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  // The view owns the sink; MAPI's references only count.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Reaching zero deletes nothing; the unique_ptr in FolderView::State ends the sink's life.
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    // Notifications may come on another thread than the one asking for Events, so both take the
    // lock.
    std::lock_guard<std::mutex> lock(mutex_);
    for (ULONG i = 0; i < count; ++i) {
      if (notifications[i].ulEventType != fnevTableModified) continue;
      events_.push_back(notifications[i].info.tab.ulTableEvent);
      // Stays set once a single table event has come on another thread; later events on the right
      // thread do not clear it.
      if (GetCurrentThreadId() != uiThread_) offThread_ = true;
    }
    return 0;
  }
  std::vector<ULONG> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool OnUiThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !offThread_;
  }

 private:
  DWORD uiThread_;
  std::atomic<ULONG> references_{1};
  mutable std::mutex mutex_;
  std::vector<ULONG> events_;
  bool offThread_ = false;
};

// What one open view holds: a reference to the table, the sink advised on it, and the connection
// number Unadvise needs. The sink must outlive the advise, so the table is unadvised or released
// before the state is destroyed.
struct FolderView::State {
  LPMAPITABLE table = nullptr;
  std::unique_ptr<ViewSink> sink;
  ULONG connection = 0;
};

FolderView::FolderView(Host& host) : host_(host) {}

FolderView::~FolderView() { Close(); }

HRESULT FolderView::Open(IMAPIFolder* folder, FolderViewKind kind) {
  if (!folder) return E_INVALIDARG;
  if (!host_.Running()) return E_UNEXPECTED;
  // An earlier view is closed even if the new one then fails to open, which leaves the object
  // without a view.
  Close();
  auto state = std::make_unique<State>();
  state->sink = std::make_unique<ViewSink>(host_.UiThreadId());
  HRESULT hr = S_OK;
  const bool tree = kind == FolderViewKind::kTree;
  // RunOnUiThread returns only after the work has run, so the lambda may capture locals by
  // reference.
  host_.RunOnUiThread([&] {
    hr = tree ? folder->GetHierarchyTable(MAPI_UNICODE, &state->table) : folder->GetContentsTable(MAPI_UNICODE, &state->table);
    if (SUCCEEDED(hr) && !state->table) hr = E_UNEXPECTED;
    auto* columns = reinterpret_cast<LPSPropTagArray>(const_cast<SPropTagArray*>(
        tree ? reinterpret_cast<const SPropTagArray*>(&kTreeColumns) : reinterpret_cast<const SPropTagArray*>(&kMessageColumns)));
    auto* order = reinterpret_cast<LPSSortOrderSet>(const_cast<SSortOrderSet*>(
        tree ? reinterpret_cast<const SSortOrderSet*>(&kTreeOrder) : reinterpret_cast<const SSortOrderSet*>(&kMessageOrder)));
    if (SUCCEEDED(hr)) hr = state->table->SetColumns(columns, 0);
    if (SUCCEEDED(hr)) hr = state->table->SortTable(order, 0);
    // Advised last, once columns and order are in place; a failure in an earlier step leaves no
    // connection to undo.
    if (SUCCEEDED(hr)) hr = state->table->Advise(fnevTableModified, state->sink.get(), &state->connection);
    if (FAILED(hr) && state->table) {
      if (state->connection) state->table->Unadvise(state->connection);
      state->table->Release();
      state->table = nullptr;
    }
  });
  if (FAILED(hr)) return hr;
  // The state is kept only after full success, so Read and Events never meet a half-opened table.
  state_ = std::move(state);
  return S_OK;
}

HRESULT FolderView::Read(std::vector<ViewRow>* rows) {
  if (!rows) return E_POINTER;
  rows->clear();
  if (!state_ || !state_->table) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  host_.RunOnUiThread([&] {
    hr = ReadTablePages(state_->table, kListPageRows, [&](const SRow& row) {
      // Rows too short to hold the count column are left out, as the fixed positions below would
      // read past their end.
      if (row.cValues <= kCountColumn) return;
      ViewRow view;
      view.entryId = BytesOf(row.lpProps[kViewEntryIdColumn], PR_ENTRYID);
      view.instanceKey = BytesOf(row.lpProps[kInstanceKeyColumn], PR_INSTANCE_KEY);
      const SPropValue& text = row.lpProps[kTextColumn];
      // Only the type is checked, because the tag differs between tree and list; an error value
      // leaves the text at its default.
      if (PROP_TYPE(text.ulPropTag) == PT_UNICODE && text.Value.lpszW) view.text = text.Value.lpszW;
      const SPropValue& number = row.lpProps[kCountColumn];
      if (PROP_TYPE(number.ulPropTag) == PT_LONG) view.count = number.Value.l;
      rows->push_back(std::move(view));
    });
  });
  return hr;
}

std::vector<ULONG> FolderView::Events() const { return state_ ? state_->sink->Events() : std::vector<ULONG>{}; }

// True as well with no view open or no event received yet.
bool FolderView::EventsOnUiThread() const { return !state_ || state_->sink->OnUiThread(); }

void FolderView::Close() {
  if (!state_) return;
  // Taken out of the member first, so a second Close, such as the destructor's, finds nothing to
  // do. The sink goes with this local, after the table's release.
  std::unique_ptr<State> state = std::move(state_);
  // With the host stopped, RunOnUiThread would return without running the work and the table would
  // never be released, so the other branch releases it on the calling thread.
  if (state->table && host_.Running()) {
    host_.RunOnUiThread([&] {
      if (state->connection) state->table->Unadvise(state->connection);
      state->table->Release();
    });
  } else if (state->table) {
    state->table->Release();
  }
}

}  // namespace vnoutlook

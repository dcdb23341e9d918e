/*
 * Reads a folder's contents table into plain rows and prints them. ReadContents opens a
 * ContentsView on Outlook's thread, which gets the table and advises it with a sink that ignores
 * its notifications, then pages through the rows; RowOf copies the values out, so no row depends
 * on a freed page. The view stays in the caller's list, and with it the table. PrintContents needs
 * the rows alone and touches no MAPI object.
 */
#include "tools/vnshell/contents_listing.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <new>

#include "tools/vnshell/console_text.h"

namespace vnshell {
namespace {

constexpr LONG kPageRows = 50;
// Rows beyond this many are not read: a server folder may hold far more than a terminal shows.
constexpr size_t kMostRows = 10000;

// Indexes into a row's values. The order must match the tags in kColumns, because RowOf finds each
// value by its position.
enum Column : ULONG {
  kColumnEntryId,
  kColumnSubject,
  kColumnClass,
  kColumnSize,
  kColumnReceived,
  kColumnModified,
  kColumnCreated,
  kColumnCount
};
const SizedSPropTagArray(kColumnCount, kColumns) = {kColumnCount,
                                                    {PR_ENTRYID, PR_SUBJECT_W, PR_MESSAGE_CLASS_W, PR_MESSAGE_SIZE,
                                                     PR_MESSAGE_DELIVERY_TIME, PR_LAST_MODIFICATION_TIME,
                                                     PR_CREATION_TIME}};

const char* const kNumberHeading = "#";
const char* const kDateHeading = "Date";
const char* const kSizeHeading = "Size";
const char* const kClassHeading = "Class";
const char* const kSubjectHeading = "Subject";
constexpr int kNumberWidth = 4;
constexpr int kDateWidth = 16;  // "2024-03-01 09:30"
constexpr int kSizeWidth = 9;

// A table returns a column it has no value for with the tag's type changed to PT_ERROR, so only a
// tag equal to the one asked for means that the value can be read.
bool Holds(const SPropValue& value, ULONG tag) { return value.ulPropTag == tag; }

ContentsRow RowOf(const SRow& row) {
  ContentsRow shown;
  const SPropValue* values = row.lpProps;
  if (Holds(values[kColumnEntryId], PR_ENTRYID))
    shown.entryId.assign(values[kColumnEntryId].Value.bin.lpb,
                         values[kColumnEntryId].Value.bin.lpb + values[kColumnEntryId].Value.bin.cb);
  if (Holds(values[kColumnSubject], PR_SUBJECT_W) && values[kColumnSubject].Value.lpszW != nullptr)
    shown.subject = values[kColumnSubject].Value.lpszW;
  if (Holds(values[kColumnClass], PR_MESSAGE_CLASS_W) && values[kColumnClass].Value.lpszW != nullptr)
    shown.messageClass = values[kColumnClass].Value.lpszW;
  if (Holds(values[kColumnSize], PR_MESSAGE_SIZE)) shown.size = values[kColumnSize].Value.l;
  // The first time present wins: delivery, then last modification, then creation. A message never
  // delivered, such as a draft, is thus dated by its last change.
  if (Holds(values[kColumnReceived], PR_MESSAGE_DELIVERY_TIME))
    shown.date = values[kColumnReceived].Value.ft;
  else if (Holds(values[kColumnModified], PR_LAST_MODIFICATION_TIME))
    shown.date = values[kColumnModified].Value.ft;
  else if (Holds(values[kColumnCreated], PR_CREATION_TIME))
    shown.date = values[kColumnCreated].Value.ft;
  return shown;
}

}  // namespace

// Outlook's message list advises its table for changes: a table is read no other way here.
class ContentsView::Sink final : public IMAPIAdviseSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIAdviseSink)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IMAPIAdviseSink*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local, as the member is gone once the object has deleted itself.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  ULONG STDMETHODCALLTYPE OnNotify(ULONG, LPNOTIFICATION) override { return 0; }

 private:
  std::atomic<ULONG> references_{1};
};

ContentsView::ContentsView() : sink_(new (std::nothrow) Sink) {}

ContentsView::~ContentsView() {
  // Unadvise is a call on the table, so it comes before the table's release. A connection of 0
  // means that nothing was advised.
  if (table_ != nullptr) {
    if (connection_ != 0) table_->Unadvise(connection_);
    table_->Release();
  }
  if (sink_ != nullptr) sink_->Release();
}

HRESULT ContentsView::Open(IMAPIFolder* folder) {
  IMAPITable* table = nullptr;
  const HRESULT hr = folder->GetContentsTable(MAPI_UNICODE, &table);
  return SUCCEEDED(hr) ? Watch(table) : hr;
}

HRESULT ContentsView::Watch(IMAPITable* table) {
  if (table_ != nullptr) table_->Release();
  // Stored before anything can fail, so the destructor releases the table even when there is no
  // sink or Advise fails.
  table_ = table;
  if (sink_ == nullptr) return E_OUTOFMEMORY;
  return table_->Advise(fnevTableModified, sink_, &connection_);
}

LONG ContentsView::Count() const {
  ULONG count = 0;
  if (table_ == nullptr || FAILED(table_->GetRowCount(0, &count))) return -1;
  return static_cast<LONG>(count);
}

HRESULT ReadContents(vnoutlook::Host& outlook, IMAPIFolder* folder, std::vector<ContentsRow>* rows,
                     std::vector<std::unique_ptr<ContentsView>>* views) {
  rows->clear();
  HRESULT hr = S_OK;
  outlook.RunOnUiThread([&] {
    // Added before the open, so a view whose open failed stays in the list too.
    views->push_back(std::make_unique<ContentsView>());
    ContentsView& view = *views->back();
    if (FAILED(hr = view.Open(folder))) return;
    IMAPITable* table = view.Table();
    hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(
                               const_cast<SPropTagArray*>(reinterpret_cast<const SPropTagArray*>(&kColumns))),
                           0);
    if (SUCCEEDED(hr)) hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    // The limit is tested between pages, so the last page can carry the list a little past it:
    // 9990 rows still allow another 50. With full pages the loop ends after 200 of them.
    while (SUCCEEDED(hr) && rows->size() < kMostRows) {
      LPSRowSet page = nullptr;
      if (FAILED(hr = table->QueryRows(kPageRows, 0, &page))) break;
      const ULONG count = page->cRows;
      for (ULONG i = 0; i < count; ++i)
        if (page->aRow[i].cValues == kColumnCount) rows->push_back(RowOf(page->aRow[i]));
      FreeProws(page);
      // Only an empty page ends the read, not a short one, as QueryRows may return fewer rows than
      // asked for before the end.
      if (count == 0) break;
    }
  });
  return hr;
}

void PrintContents(const std::u16string& folderPath, const std::vector<ContentsRow>& rows) {
  size_t classWidth = std::char_traits<char>::length(kClassHeading);
  // Measured on the escaped text, which is what gets printed: with "IPM.Note" as the longest class
  // the column is 8 wide, and it is never narrower than the 5 of its heading.
  for (const ContentsRow& row : rows) classWidth = std::max(classWidth, Shown(row.messageClass).size());
  const int classColumn = static_cast<int>(classWidth);
  std::printf("%s: %zu message%s\n", Shown(folderPath).c_str(), rows.size(), rows.size() == 1 ? "" : "s");
  std::printf("%*s  %-*s  %*s  %-*s  %s\n", kNumberWidth, kNumberHeading, kDateWidth, kDateHeading, kSizeWidth,
              kSizeHeading, classColumn, kClassHeading, kSubjectHeading);
  for (size_t i = 0; i < rows.size(); ++i) {
    const ContentsRow& row = rows[i];
    // A row without a size carries -1 and leaves the column blank, which keeps it apart from a
    // real size of 0.
    const std::string size = row.size >= 0 ? std::to_string(row.size) : std::string();
    std::printf("%*zu  %-*s  %*s  %-*s  %s\n", kNumberWidth, i + 1, kDateWidth, TimeText(row.date).c_str(), kSizeWidth,
                size.c_str(), classColumn, Shown(row.messageClass).c_str(), Shown(row.subject).c_str());
  }
}

}  // namespace vnshell

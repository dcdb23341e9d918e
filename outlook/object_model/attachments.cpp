/*
 * Reads a message's attachment table into rows and serves them as automation objects.
 * NewAttachments takes the rows once through ReadAttachmentRows and moves them into the opener of
 * a collection, which builds an Attachment through NewAttachmentObject whenever a member is asked
 * for. The collection is therefore a snapshot: a later change to the message shows only in a newly
 * made one.
 */
#include "object_model/attachments.h"

#include <new>

#include "object_model/collection.h"

namespace vnoutlook {
namespace {

constexpr DISPID kIndex = 1;
constexpr DISPID kFileName = 2;
constexpr DISPID kDisplayName = 3;

const vnp::DispatchMember kAttachmentMembers[] = {
    {u"Index", kIndex},
    {u"FileName", kFileName},
    {u"DisplayName", kDisplayName},
};
const vnp::DispatchMembers kAttachmentMemberTable(kAttachmentMembers);

class Attachment final : public OutlookObject {
 public:
  Attachment(HostCorePtr core, AttachmentRow row, size_t position)
      : OutlookObject(u"Attachment", kAttachmentMemberTable, std::move(core)), row_(std::move(row)), position_(position) {}

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override {
    // The members are read-only, so puts and method calls are turned away before the member is
    // looked at.
    if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
    switch (member) {
      case kIndex:
        return call.ReturnLong(static_cast<LONG>(position_ + 1));
      case kFileName:
        return call.ReturnString(row_.fileName.c_str());
      case kDisplayName:
        return call.ReturnString(row_.displayName.c_str());
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  const AttachmentRow row_;
  const size_t position_;
};

std::u16string RowText(const SRow& row, ULONG column, ULONG tag) {
  // MAPI marks a column the row has no value for with a PT_ERROR tag, and the union then holds an
  // error code. Comparing the full tag keeps that code from being read as a string pointer.
  if (column >= row.cValues || row.lpProps[column].ulPropTag != tag || row.lpProps[column].Value.lpszW == nullptr)
    return {};
  return row.lpProps[column].Value.lpszW;
}

}  // namespace

HRESULT ReadAttachmentRows(IMessage* message, std::vector<AttachmentRow>* rows) {
  // The order must match the tags in columns below, as these values index each row's properties;
  // kColumns is their number.
  enum Column : ULONG { kNumber, kLongName, kShortName, kName, kColumns };
  Held<IMAPITable> table;
  HRESULT hr = message->GetAttachmentTable(MAPI_UNICODE, table.out());
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(kColumns, columns) = {
      kColumns, {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W, PR_DISPLAY_NAME_W}};
  LPSRowSet set = nullptr;
  hr = HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &set);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < set->cRows; ++i) {
    const SRow& row = set->aRow[i];
    // A row without a number is skipped, so positions count the rows kept and not the rows of the
    // table.
    if (row.cValues <= kNumber || row.lpProps[kNumber].ulPropTag != PR_ATTACH_NUM) continue;
    AttachmentRow read;
    read.number = row.lpProps[kNumber].Value.l;
    read.fileName = RowText(row, kLongName, PR_ATTACH_LONG_FILENAME_W);
    // The names fall back in turn: a row with just the short name REPORT~1.DOC gets it as fileName
    // and, lacking a display name, as displayName too.
    if (read.fileName.empty()) read.fileName = RowText(row, kShortName, PR_ATTACH_FILENAME_W);
    read.displayName = RowText(row, kName, PR_DISPLAY_NAME_W);
    if (read.displayName.empty()) read.displayName = read.fileName;
    rows->push_back(std::move(read));
  }
  // Frees the property array of each row as well as the set. The strings were copied into rows
  // before this.
  FreeProws(set);
  return S_OK;
}

HRESULT NewAttachmentObject(const HostCorePtr& core, const AttachmentRow& row, size_t position, IDispatch** attachment) {
  *attachment = new (std::nothrow) Attachment(core, row, position);
  return *attachment != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT NewAttachments(const HostCorePtr& core, IMessage* message, IDispatch** attachments) {
  *attachments = nullptr;
  std::vector<AttachmentRow> rows;
  const HRESULT hr = ReadAttachmentRows(message, &rows);
  if (FAILED(hr)) return hr;
  // Taken before the call below, since the order in which arguments are evaluated is not fixed and
  // the lambda's capture empties rows.
  const size_t count = rows.size();
  *attachments = NewCollection(u"Attachments", core, count, [core, rows = std::move(rows)](size_t index, IDispatch** member) {
    return NewAttachmentObject(core, rows[index], index, member);
  });
  return *attachments != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vnoutlook

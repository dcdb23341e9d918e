// The item window's attachment line: each row of the attachment table as the window lists it,
// and the data of an attachment held by value, read as opening or saving it reads it.
#include <string>
#include <vector>

#include "object_model/host_core.h"
#include "object_model/item_window.h"

namespace vnoutlook {
namespace {

enum Column : ULONG { kNumber, kMethod, kLongName, kShortName, kDisplayName, kSize, kContentId, kColumns };

std::u16string WideText(const SPropValue& value) {
  return PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW != nullptr ? value.Value.lpszW : u"";
}

// The attachment's data when held by value; empty for any other method or when it cannot open.
std::string AttachmentBytes(IMessage* message, LONG number, LONG method) {
  if (method != ATTACH_BY_VALUE) return {};
  Held<IAttach> attach;
  if (FAILED(message->OpenAttach(static_cast<ULONG>(number), nullptr, 0, attach.out())) || attach.p == nullptr)
    return {};
  return ShownStreamBytes(attach.p, PR_ATTACH_DATA_BIN);
}

}  // namespace

void ReadShownAttachments(IMessage* message, std::vector<sim::ShownAttachment>* shown) {
  Held<IMAPITable> table;
  LPSRowSet rows = nullptr;
  SizedSPropTagArray(kColumns, columns) = {
      kColumns,
      {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W, PR_DISPLAY_NAME_W,
       PR_ATTACH_SIZE, PR_ATTACH_CONTENT_ID_W}};
  if (FAILED(message->GetAttachmentTable(MAPI_UNICODE, table.out())) || table.p == nullptr ||
      FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows)))
    return;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    const SRow& row = rows->aRow[r];
    if (row.cValues != kColumns) continue;
    const SPropValue* v = row.lpProps;
    sim::ShownAttachment attachment;
    if (v[kMethod].ulPropTag == PR_ATTACH_METHOD) attachment.method = v[kMethod].Value.l;
    for (Column name : {kLongName, kShortName, kDisplayName})
      if (attachment.name.empty()) attachment.name = WideText(v[name]);
    if (v[kSize].ulPropTag == PR_ATTACH_SIZE) attachment.size = v[kSize].Value.l;
    attachment.contentId = WideText(v[kContentId]);
    if (v[kNumber].ulPropTag == PR_ATTACH_NUM)
      attachment.bytes = AttachmentBytes(message, v[kNumber].Value.l, attachment.method);
    shown->push_back(std::move(attachment));
  }
  FreeProws(rows);
}

}  // namespace vnoutlook

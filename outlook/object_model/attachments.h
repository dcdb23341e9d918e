// Item.Attachments: Count and Item(index from 1), each an Attachment with Index (from 1),
// FileName and DisplayName, read from the message's attachment table when asked for.
#pragma once

#include <string>

#include "object_model/outlook_object.h"

namespace vnoutlook {

struct AttachmentRow {
  LONG number = 0;  // PR_ATTACH_NUM
  std::u16string fileName;
  std::u16string displayName;
};

// The message's attachments in table order.
HRESULT ReadAttachmentRows(IMessage* message, std::vector<AttachmentRow>* rows);
HRESULT NewAttachments(const HostCorePtr& core, IMessage* message, IDispatch** attachments);
// The attachment object of the row (position: from 0), as the attachment events pass it.
HRESULT NewAttachmentObject(const HostCorePtr& core, const AttachmentRow& row, size_t position, IDispatch** attachment);

}  // namespace vnoutlook

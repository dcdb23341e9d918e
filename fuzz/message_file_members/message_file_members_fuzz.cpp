// Outside bytes opened as a stored mail file, its recipients and attachments read into member
// lists as the content loader reads them: every row to the table's end, 8-bit texts through
// the file's code page. Each member must hold no 8-bit text and no error value, and each
// attachment its row id (the number its data opens by).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "inbound/message_content_loader.h"
#include "inbound/message_members.h"
#include "platform/mapi.h"
#include "fuzz/msg_input.h"

namespace {

void CheckMembers(const VNInstancePropOuterPropList& list, bool needsRowId) {
  for (size_t i = 0; i < list.Count(); ++i) {
    const MAPIPropValues* values = list.At(i).Values();
    if (values == nullptr) abort();
    for (ULONG v = 0; v < values->Count(); ++v) {
      const ULONG type = PROP_TYPE((*values)[v].ulPropTag);
      if (type == PT_STRING8 || type == PT_ERROR) abort();
    }
    if (needsRowId && list.At(i).Find(PR_ROWID) == nullptr) abort();
  }
}

void ReadMembers(IMessage* message) {
  MessageContentLoader loader(nullptr, nullptr);
  VNInstancePropOuterPropList recipients(kMemberListRecipients);
  if (SUCCEEDED(loader.AddRecipientsFromMessage(message, recipients))) CheckMembers(recipients, false);
  VNInstancePropOuterPropList attachments(kMemberListAttachments);
  if (SUCCEEDED(loader.AddAttachmentsFromMessage(message, attachments))) CheckMembers(attachments, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vnfuzz::ReadInputMessage(data, size, ReadMembers);
  return 0;
}

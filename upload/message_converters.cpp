// The converters of MessageUploader: each fills the message's server item by the kind of
// Outlook item it is. Documents take their content from the message's first attachment that
// has data; the items stored as documents take title and body. Mail has its own conversion
// (mail_conversion.cpp), posts and appointments theirs (post_appointment_conversion.cpp).
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "support/ole_holders.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/message_item_data.h"
#include "messages/message_object.h"
#include "support/interface_refs.h"
#include "support/wide_strings.h"
#include "server/object_handles.h"
#include "server/creation_types.h"
#include "upload/mail_server_values.h"
#include "upload/message_uploader.h"
#include "vnclient/item.h"

namespace {

// The Outlook classes under which the user may assign another server class to new items.
constexpr const char* kAssignDocument = "IPM.Document";
constexpr const char* kAssignInternetMail = "IPM.Note";
constexpr const char* kAssignNoteDocument = "IPM.Note.VNDocument";
constexpr const char* kAssignMessageDocument = "IPM.Message.VNDocument";
constexpr const char* kAssignTaskDocument = "IPM.Task.VNDocument";

// The change marks a document's content travels with: a new or a changed attachment.
constexpr ULONG kAttachmentContentMarks = kMsgAttachmentAdded | kMsgAttachmentChanged;
// The marks of attributes written directly onto the server item (title, expiry...).
constexpr ULONG kItemAttributeMarks = 0x7000;
// A class of documents: its Internet code page means nothing to the server.
constexpr std::string_view kDocumentClassPrefix = "IPM.Document";

bool IsDocumentClass(const std::string& messageClass) {
  return messageClass.size() >= kDocumentClassPrefix.size() &&
         std::equal(kDocumentClassPrefix.begin(), kDocumentClassPrefix.end(), messageClass.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

int MessageUploader::AssignCreationType(int defaultCode, const char* outlookClass) {
  const std::string className = outlookClass ? outlookClass : "";
  const int code = ResolveCreationType(defaultCode, WideOfAnsi(className).c_str());
  if (serverItem_) serverItem_->SetClassCode(code);
  return code;
}

void MessageUploader::DropIgnoredTags() {
  const bool document = IsDocumentClass(message_->Descriptor().GetClass());
  std::erase_if(tags_, [document](ULONG tag) {
    return tag == PR_LAST_VERB_EXECUTED || tag == PR_LAST_VERB_EXECUTION_TIME || (document && tag == PR_INTERNET_CPID);
  });
}

HRESULT MessageUploader::FillTitleAndBody(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  OwnedBstr title(message_->Descriptor().GetDisplayName().c_str());
  serverItem_->SetDisplayName(title.Get());
  const std::u16string body = PropText(cached, PR_BODY_W);
  if (!body.empty()) {
    OwnedBstr text(body.c_str());
    serverItem_->SetBodyText(text.Get());
  }
  return kConverted;
}

HRESULT MessageUploader::TakeFirstAttachment() {
  MAPIDirectory* directory = nullptr;
  HRESULT hr = message_->OpenAttachmentDirectory(1, &directory);
  // No directory of attachments: nothing to take the content from.
  if (hr == 1 || hr == STG_E_FILENOTFOUND || hr == MAPI_E_NOT_FOUND) return MAPI_E_NOT_FOUND;
  if (hr != S_OK || !directory) return FAILED(hr) ? hr : E_UNEXPECTED;
  HRESULT answer = E_UNEXPECTED;
  for (int i = 0; i < directory->Entries().GetCount(); ++i) {
    MAPIEntry* entry = directory->Entries().GetAt(i);
    if (!entry) continue;
    IAttach* attachment = nullptr;
    if (FAILED(message_->OpenAttachmentForEntry(entry, MAPI_MODIFY, &attachment)) || !attachment) break;
    IStream* data = nullptr;
    if (FAILED(attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&data))) ||
        !data) {
      attachment->Release();
      continue;
    }
    VARIANT content;
    VariantInit(&content);
    V_VT(&content) = VT_UNKNOWN;
    V_UNKNOWN(&content) = data;
    answer = serverItem_->SetContent(content);
    data->Release();
    OwnedBstr title(message_->Descriptor().GetDisplayName().c_str());
    serverItem_->SetDisplayName(title.Get());
    std::u16string fileName = PropText(attachment, PR_ATTACH_LONG_FILENAME_W);
    if (fileName.empty()) fileName = PropText(attachment, PR_ATTACH_FILENAME_W);
    if (!fileName.empty()) {
      OwnedBstr name(fileName.c_str());
      serverItem_->SetFileName(name.Get());
    }
    attachment->Release();
    break;
  }
  directory->Release();
  return answer;
}

HRESULT MessageUploader::ConvertDocument(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  AssignCreationType(kTypeDocument, kAssignDocument);
  const ULONG marks = message_->GetStateFlags();
  if (!message_->HasServerId() || (marks & kAttachmentContentMarks)) return TakeFirstAttachment();
  // Only properties changed: with none listed (a reply's last verb is no change of the
  // document), the attributes written onto the item still need the commit; with nothing at
  // all the save is done.
  DropIgnoredTags();
  if (tags_.empty()) return (marks & kItemAttributeMarks) ? kConverted : kConvertedDone;
  const HRESULT filled = FillTitleAndBody(cached);
  if (filled == kConverted) StoreChangedProps(cached);
  return filled;
}

HRESULT MessageUploader::ConvertInternetMail(IMAPIProp*) {
  if (!serverItem_) return E_UNEXPECTED;
  AssignCreationType(kTypeMailMessage, kAssignInternetMail);
  return TakeFirstAttachment();
}

HRESULT MessageUploader::ConvertNoteDocument(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  AssignCreationType(kTypeDocument, kAssignNoteDocument);
  return FillTitleAndBody(cached);
}

HRESULT MessageUploader::ConvertMessageDocument(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  AssignCreationType(kTypeDocument, kAssignMessageDocument);
  return FillTitleAndBody(cached);
}

HRESULT MessageUploader::ConvertTaskDocument(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  AssignCreationType(kTypeDocument, kAssignTaskDocument);
  return FillTitleAndBody(cached);
}

HRESULT MessageUploader::ConvertUnsupported(IMAPIProp*) { return E_FAIL; }

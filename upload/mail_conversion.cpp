// The mail conversion: an Outlook mail saved into a server collection becomes a server mail
// message. Its attachments become entries of the new item, its recipients fill the "to" and
// "cc" lists, sender, dates, subject, message id and transport headers become named server
// values, and every MAPI property of the mail, of each attachment and of each recipient is
// kept as tagged text, so that the item opens in Outlook again as it was. A stored mail can
// only change Outlook's own properties, and only after the user agreed.
#include <cstdio>
#include <string>
#include <vector>

#include "inbound/item_prop_target.h"
#include "inbound/message_content_loader.h"
#include "inbound/message_members.h"
#include "support/ole_holders.h"
#include "inbound/recipient_display_text.h"
#include "folders/edit/folder_checkin.h"
#include "folders/folder_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/message_item_data.h"
#include "messages/message_object.h"
#include "server/object_handles.h"
#include "support/interface_refs.h"
#include "support/message_boxes.h"
#include "support/wide_strings.h"
#include "upload/item_entry_lookups.h"
#include "upload/mail_server_values.h"
#include "upload/message_image_attachments.h"
#include "upload/message_uploader.h"
#include "upload/outbound_body.h"
#include "upload/store_lock_release.h"
#include "vnclient/item.h"

namespace {

// The marks of a changed body, attachment or recipient: what a stored mail cannot change.
constexpr ULONG kMailContentMarks = 0x6730000;
// The marks of a written RTF and plain body.
constexpr ULONG kMarkRtfWritten = 0x20000;
constexpr ULONG kMarkBodyWritten = 0x10000;
// An Outlook-only boolean of the provider's fixed named properties: a stored mail saves a
// change of it only when the user agrees.
constexpr ULONG kOutlookOnlyFlagTag = 0x850E000B;
// OpenAttachmentForEntry's and OpenRecipientForEntry's flag word: 0 opens for writing.
constexpr ULONG kOpenForWriting = 0;
// The class a mail item makes its attachment entries of.
constexpr const WCHAR* kAttachmentEntryClass = u"attachment";
// The named property that tells an attachment entry which attachment of the mail it was.
constexpr const WCHAR* kAttachNumberProperty = u"OLAttachNum";
// An embedded message without a name of its own nor a subject.
constexpr const WCHAR* kEmbeddedMessageName = u"Mail";
constexpr const char* kDefaultMailClass = "IPM.Note";
// An attachment's position in the body: -1 when it is not drawn there.
constexpr LONG kNotRendered = -1;

LONG ReadNumber(IMAPIProp* object, ULONG tag, LONG fallback) {
  SizedSPropTagArray(1, one) = {1, {tag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  LONG number = fallback;
  if (object && SUCCEEDED(object->GetProps(reinterpret_cast<LPSPropTagArray>(&one), 0, &count, &values)) &&
      count == 1 && values[0].ulPropTag == tag)
    number = values[0].Value.l;
  MAPIFreeBuffer(values);
  return number;
}

// The name an attachment is uploaded under when it has none: an embedded message's subject,
// else "Mail". Saved with the attachment, where the upload name and the tagged text find it.
void NameEmbeddedMessage(VNMAPIAttachment* attachment) {
  IAttach* attach = attachment;
  if (!attachment->Descriptor().GetDisplayName().empty() ||
      ReadNumber(attach, PR_ATTACH_METHOD, 0) != ATTACH_EMBEDDED_MSG)
    return;
  std::u16string name;
  IMessage* embedded = nullptr;
  if (SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, reinterpret_cast<LPUNKNOWN*>(&embedded))) &&
      embedded) {
    name = PropText(embedded, PR_SUBJECT_W);
    embedded->Release();
  }
  if (name.empty()) name = kEmbeddedMessageName;
  SPropValue value{};
  value.ulPropTag = PR_DISPLAY_NAME_W;
  value.Value.lpszW = const_cast<WCHAR*>(name.c_str());
  attachment->SetPropAndSave(value);
  attachment->Descriptor().SetDisplayName(name);
}

}  // namespace

HRESULT MessageUploader::ConvertMail(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  if (message_->Descriptor().GetClass().empty()) message_->Descriptor().SetClass(kDefaultMailClass);
  AssignCreationType(kTypeMailMessage, message_->Descriptor().GetClass().c_str());
  entryCount_ = 0;
  return message_->HasServerId() ? ConvertStoredMail(cached) : ConvertNewMail(cached);
}

HRESULT MessageUploader::ConvertStoredMail(IMAPIProp* cached) {
  // The server keeps a stored mail's body, attachments and recipients as they came.
  if (message_->GetStateFlags() & kMailContentMarks) return E_ACCESSDENIED;
  if (tags_.empty()) return kConvertedDone;
  bool outlookOnly = false;
  for (ULONG tag : tags_) outlookOnly |= tag == kOutlookOnlyFlagTag;
  // Any other property of a stored mail means nothing to the server.
  if (!outlookOnly) return kConvertedDone;
  int answer = IDNO;
  {
    StoreLockReleased unheld(message_);
    answer = AskYesNo(nullptr, IDS_ASK_SAVE_OUTLOOK_PROPS);
  }
  if (answer != IDYES) return MAPI_E_USER_CANCEL;
  const HRESULT stored = StoreChangedProps(cached);
  // The values are on the item now: they need the commit even when the item's tag list
  // already named every tag and had nothing to write.
  return FAILED(stored) ? stored : kConverted;
}

HRESULT MessageUploader::ConvertNewMail(IMAPIProp* cached) {
  // A mail of a folder move keeps a backup until its commit ended; a background message
  // writes its own when it is queued.
  const VNMAPIFolder* folder = message_->GetFolder();
  const bool background = (message_->GetAuxFlags() & kMsgAuxNewForBackground) != 0;
  if (folder && (folder->GetFolderFlags() & kFolderFlagCheckinMode) && !background && backupPath_.empty() &&
      FAILED(SaveBackupMsgFile()))
    return E_FAIL;
  preloadAttachProps_ = false;
  MemberTextWriter attachments(kMemberListAttachments);
  MemberTextWriter recipients(kMemberListRecipients);
  HRESULT hr = AddAttachmentEntries(attachments);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> to, cc;
  hr = CollectRecipients(recipients, to, cc);
  if (FAILED(hr)) return hr;

  // From here on the server values go into the item's record, handed back whole.
  ItemPropTarget target(serverItem_);
  if (FAILED(target.OpenRecord())) return E_FAIL;
  MessageContentLoader& loader = message_->ItemData().Loader();
  for (const MemberTextWriter* list : {&attachments, &recipients}) {
    if (!list->IsEmpty() && list->SaveToTarget(target) == S_OK) loader.MergeNamedTags({list->UnicodeTag()});
  }
  hr = WriteMailValues(target, cached, to, cc);
  if (FAILED(hr)) return hr;

  // The body as the item's text, under the item's title.
  HRESULT body = FillTitleAndBody(cached);
  if (FAILED(body)) return body;
  // The body as the item's content: HTML where the message yields it. Object placeholders
  // can only be where there are attachments.
  MessageBodyExtractor extractor;
  // Only a server mail message's body has its images made references to its children.
  LONG classCode = 0;
  serverItem_->GetClassCode(&classCode);
  MessageImageAttachments images(message_, serverItem_);
  if (classCode == kTypeMailMessage) extractor.SetImageAttachments(&images);
  hr = extractor.Prepare(message_, entryCount_, 0);
  if (hr == MAPI_E_NOT_FOUND) extractor.SetEmptyHtmlBody();
  else if (FAILED(hr)) return hr;
  hr = extractor.StoreMailBody(serverItem_);
  if (FAILED(hr)) return hr;
  RecordBodySize(extractor.BodySize());

  // Every written property as tagged text, the bodies included.
  const ULONG marks = message_->GetStateFlags();
  if (marks & kMarkRtfWritten) AddTagOfNewId(PR_RTF_COMPRESSED);
  if (marks & kMarkBodyWritten) AddTagOfNewId(PR_BODY_W);
  hr = StoreChangedPropsOn(target, cached);
  if (FAILED(hr)) return hr;
  // The item's tag list names the stored values and member lists; how its write went does
  // not stop the mail.
  SaveNamedTagList(target, cached);
  target.WriteRecord();
  extractor.SetAttachmentCidProps(serverItem_);
  if (preloadAttachProps_) SetPreloadAttachProps(serverItem_, true);
  return body;
}

HRESULT MessageUploader::AddAttachmentEntries(MemberTextWriter& members) {
  HeldRef<MAPIDirectory> directory;
  const HRESULT opened = message_->OpenAttachmentDirectory(1, directory.out());
  // No directory, or an empty one: nothing to add.
  if (opened != S_OK || !directory) return S_OK;
  // What a member text leaves out anyway, not read at all: the data and the entry id.
  SizedSPropTagArray(2, skipped) = {2, {PR_ATTACH_DATA_BIN, PR_ENTRYID}};
  HRESULT result = S_OK;
  for (int i = 0; i < directory->Entries().GetCapacity() && SUCCEEDED(result); ++i) {
    MAPIEntry* entry = directory->Entries().GetAt(i);
    if (!entry) continue;
    // Opened for writing: the upload name is stored on the attachment.
    IAttach* opening = nullptr;
    result = message_->OpenAttachmentForEntry(entry, kOpenForWriting, &opening);
    if (FAILED(result) || !opening) {
      result = FAILED(result) ? result : E_UNEXPECTED;
      break;
    }
    HeldRef<IAttach> attach(opening);
    // The message's own attachment object.
    auto* attachment = static_cast<VNMAPIAttachment*>(opening);
    NameEmbeddedMessage(attachment);
    IStream* data = nullptr;
    result = opening->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&data));
    if (FAILED(result) || !data) {
      if (!FAILED(result)) result = E_UNEXPECTED;
      WString text;
      text.FormatResource(IDS_ATTACHMENT_DATA_MISSING, static_cast<int>(attachment->GetAttachNumber()),
                          PropText(opening, PR_DISPLAY_NAME_W).c_str());
      message_->LastError().SetText(result, text.GetTextOrEmpty());
      break;
    }
    IItemObj* item = nullptr;
    OwnedBstr entryClass(kAttachmentEntryClass);
    result = serverItem_->CreateChild(entryClass.Get(), &item);
    if (SUCCEEDED(result) && item) {
      ++entryCount_;
      item->SetClassCode(kTypeDocument);
      const LARGE_INTEGER start{};
      data->Seek(start, STREAM_SEEK_SET, nullptr);
      VARIANT content;
      VariantInit(&content);
      V_VT(&content) = VT_UNKNOWN;
      V_UNKNOWN(&content) = data;
      result = item->SetContent(content);
      VARIANT number;
      VariantInit(&number);
      V_VT(&number) = VT_I4;
      V_I4(&number) = attachment->GetAttachNumber();
      OwnedBstr numberName(kAttachNumberProperty);
      item->SetProperty(numberName.Get(), vnclient::kKindInt, number);
      const HRESULT named = attachment->ApplyUploadName(item, nullptr);
      if (SUCCEEDED(result) && FAILED(named)) result = named;
      // An entry of a class whose attributes the user fills: the client loads them with the
      // item (the first entry stands for them all).
      if (entryCount_ == 1 && ItemHasMarkedProps(item) == S_OK) preloadAttachProps_ = true;
      item->Release();
    } else if (SUCCEEDED(result)) {
      result = E_UNEXPECTED;
    }
    data->Release();
    if (FAILED(result)) break;
    // Read after the upload name was given: the member keeps the server file name, by which
    // the attachment finds its entry's data again.
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (SUCCEEDED(attachment->GetPropsExcept(nullptr, reinterpret_cast<LPSPropTagArray>(&skipped), &count, &values)))
      members.Append(count, values);
    MAPIFreeBuffer(values);
  }
  if (SUCCEEDED(result) && entryCount_ > 0)
    message_->ItemData().SetFlagsWord(message_->ItemData().GetFlagsWord() | kItemFlagHasAttach);
  return result;
}

HRESULT MessageUploader::CollectRecipients(MemberTextWriter& members, std::vector<std::u16string>& to,
                                           std::vector<std::u16string>& cc) {
  HeldRef<MAPIDirectory> directory;
  const HRESULT opened = message_->OpenRecipientDirectory(1, directory.out());
  if (opened != S_OK || !directory) return S_OK;
  HRESULT result = S_OK;
  for (int i = 0; i < directory->Entries().GetCapacity(); ++i) {
    MAPIEntry* entry = directory->Entries().GetAt(i);
    if (!entry) continue;
    IMAPIProp* recipient = nullptr;
    result = message_->OpenRecipientForEntry(entry, kOpenForWriting, &recipient);
    if (FAILED(result) || !recipient) {
      result = FAILED(result) ? result : E_UNEXPECTED;
      break;
    }
    ULONG count = 0;
    LPSPropValue values = nullptr;
    result = recipient->GetProps(nullptr, MAPI_UNICODE, &count, &values);
    // An unreadable row is passed over, unless it is the last one.
    if (SUCCEEDED(result)) {
      members.Append(count, values);
      RecipientDisplayText text;
      text.SetFromRow(count, values);
      if (text.Type() == MAPI_TO || text.Type() == MAPI_CC) text.AddToList(text.Type() == MAPI_TO ? &to : &cc);
    }
    MAPIFreeBuffer(values);
    recipient->Release();
  }
  return FAILED(result) ? result : S_OK;
}

HRESULT MessageUploader::WriteMailValues(ItemPropTarget& target, IMAPIProp* cached, const std::vector<std::u16string>& to,
                                         const std::vector<std::u16string>& cc) {
  MailServerValues values(target);
  values.WriteList(kMailValueTo, to);
  values.WriteList(kMailValueCc, cc);
  const std::u16string unspecified = ResourceText(IDS_UNSPECIFIED);
  // "to" stands unspecified only when the item lists no one there, neither before nor now.
  if (to.empty() && NamedEntryValueCount(serverItem_, kMailValueTo) == 0) values.WriteText(kMailValueTo, unspecified);
  const std::u16string headers = PropText(cached, PR_TRANSPORT_MESSAGE_HEADERS_W);
  if (!headers.empty()) values.WriteText(kMailValueHeaders, headers);
  MailHeaderProps props;
  const HRESULT read = props.Read(cached);
  if (FAILED(read)) return read;
  values.WriteTime(kMailValuePosted, props.Find(PR_CLIENT_SUBMIT_TIME));
  values.WriteTime(kMailValueReceived, props.Find(PR_MESSAGE_DELIVERY_TIME));
  std::u16string subject = props.Text(PR_SUBJECT_W);
  if (subject.empty()) subject = unspecified;
  ClipForServer(subject);
  values.WriteText(kMailValueSubject, subject);
  const ULONG idTag = props.Find(PR_INTERNET_MESSAGE_ID_W) ? PR_INTERNET_MESSAGE_ID_W : PR_CONVERSATION_TOPIC_W;
  if (props.Find(idTag)) {
    std::u16string messageId = props.Text(idTag);
    ClipForServer(messageId);
    values.WriteText(kMailValueMessageId, messageId);
  }
  std::u16string from = SenderText(props, message_->GetSupport(), cached, unspecified);
  ClipForServer(from);
  values.WriteText(kMailValueFrom, from);
  return S_OK;
}

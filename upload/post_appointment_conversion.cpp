// The converters of discussion posts and appointments. A post becomes a server bulletin
// (title, body, and its changed properties as tagged text). An appointment becomes a server
// event: its timing through CalendarEventRecord (date, start and end minutes, repeat code
// and count), its attachments as sub-item entries (an embedded OLE object drawn as a
// picture), the sender and the To and Cc names, the title and body.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "folders/folder_store.h"
#include "inbound/calendar_event_record.h"
#include "inbound/message_content_loader.h"
#include "inbound/message_members.h"
#include "messages/attachments/attachment_data_picture.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/attachments/ole_object_rendering.h"
#include "messages/message_appointment.h"
#include "messages/message_object.h"
#include "server/creation_types.h"
#include "server/message_classes.h"
#include "server/object_handles.h"
#include "state/lib_control_data.h"
#include "store/open_object_list.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/fixed_named_props.h"
#include "storekit/properties/last_error.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "support/wide_strings.h"
#include "upload/mail_server_values.h"
#include "upload/message_uploader.h"
#include "upload/outbound_body.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace {

constexpr const char* kAssignDiscussion = "IPM.Post.VNDiscussion";
constexpr const char* kAssignAppointment = "IPM.Appointment";
// Servers from this version on keep Outlook properties as tagged text.
constexpr ULONG kServerVersionTaggedText = 0x40000;

// The change marks of a body, attachment or recipient.
constexpr ULONG kContentMarks = 0x6730000;
constexpr ULONG kAttachmentMarks = 0x700000;
constexpr ULONG kRecipientMarks = 0x6000000;
constexpr ULONG kBodyMarks = 0x30000;
// OpenAttachmentDirectory's and OpenRecipientDirectory's flag: open only what exists.
constexpr ULONG kExistingDirectory = 1;
// OpenAttachmentForEntry's and OpenRecipientForEntry's flag word: 0 opens for writing.
constexpr ULONG kOpenForWriting = 0;
// An attachment's position in the body: -1 when it is not drawn there.
constexpr LONG kNotRendered = -1;

constexpr const WCHAR* kAttachNumberProperty = u"OLAttachNum";
constexpr const WCHAR* kRenderingPositionProperty = u"OLAttachRenderingPos";
// An embedded object goes up drawn as a bitmap; one without a name of its own under this one.
constexpr const WCHAR* kDrawnObjectMimeTag = u"image/bmp";
constexpr const WCHAR* kDrawnObjectExtension = u".bmp";
constexpr const WCHAR* kUntitledDrawnObject = u"UntitledInlineImage.bmp";
constexpr const WCHAR* kSenderProperty = u"PrSender";
constexpr const WCHAR* kSenderAddressProperty = u"PrSndrAdr";
constexpr const WCHAR* kToProperty = u"PrTo";
constexpr const WCHAR* kCcProperty = u"PrCc";
constexpr const WCHAR* kRecipientSeparator = u";";
constexpr const WCHAR* kKeywordsProperty = u"OutlookPropContact";
constexpr const WCHAR* kKeywordSeparator = u"; ";

HRESULT WriteText(IItemObj* item, const WCHAR* name, const std::u16string& text) {
  OwnedBstr property(name);
  OwnedBstr value(text.c_str());
  if (!property.Get() || !value.Get()) return E_OUTOFMEMORY;
  return item->SetProperty(property.Get(), vnclient::kKindString, value.AsVariant());
}

LONG ReadLong(IMAPIProp* object, ULONG tag, LONG fallback) {
  SizedSPropTagArray(1, one) = {1, {tag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  LONG number = fallback;
  if (SUCCEEDED(object->GetProps(reinterpret_cast<LPSPropTagArray>(&one), 0, &count, &values)) && count == 1 &&
      values[0].ulPropTag == tag)
    number = values[0].Value.l;
  MAPIFreeBuffer(values);
  return number;
}

// The entries of the server item's attachment collection go: the appointment's attachments
// are written anew each time.
HRESULT EmptyCollection(IItemCollection* children) {
  std::vector<IItemObj*> present;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  HRESULT hr = children->Reset(&atEnd);
  while (SUCCEEDED(hr) && atEnd == VARIANT_FALSE) {
    IItemObj* child = nullptr;
    hr = children->Next(&atEnd, &child);
    if (SUCCEEDED(hr) && child) present.push_back(child);
  }
  for (IItemObj* child : present) {
    if (SUCCEEDED(hr)) hr = children->Remove(child);
    child->Release();
  }
  return hr;
}

HRESULT WriteNumber(IItemObj* item, const WCHAR* name, LONG number) {
  OwnedBstr property(name);
  if (!property.Get()) return E_OUTOFMEMORY;
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_I4;
  V_I4(&value) = number;
  return item->SetProperty(property.Get(), vnclient::kKindInt, value);
}

// The stream, from its start, as the entry's content.
HRESULT SetStreamContent(IItemObj* entry, IStream* data) {
  const LARGE_INTEGER start{};
  data->Seek(start, STREAM_SEEK_SET, nullptr);
  VARIANT content;
  VariantInit(&content);
  V_VT(&content) = VT_UNKNOWN;
  V_UNKNOWN(&content) = data;  // lent for the call
  return entry->SetContent(content);
}

// The embedded object drawn as a bitmap, the entry's content, named and typed as one. A
// failure leaves the entry to the attachment's data.
HRESULT DrawObjectEntry(IItemObj* entry, VNMAPIAttachment* attachment, LONG position) {
  WriteNumber(entry, kRenderingPositionProperty, position);
  entry->SetOptions(kOlePictureChildOptions);
  IUnknown* opened = nullptr;
  HRESULT hr = attachment->OpenPropertyHeld(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, &opened, nullptr);
  if (FAILED(hr)) return hr;
  if (!opened) return E_UNEXPECTED;
  HeldRef<IStorage> storage(static_cast<IStorage*>(opened));
  IStream* drawn = nullptr;
  if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, &drawn))) return hr;
  HeldRef<IStream> picture(drawn);
  DWORD flags = RENDER_BLANK_METAFILE_AT_FIXED_SIZE;
  if (FAILED(hr = RenderStorageToPicture(storage.get(), drawn, &flags))) return hr;
  if (FAILED(hr = SetStreamContent(entry, drawn))) return hr;
  VNAttachFileInfo& info = attachment->FileInfo();
  info.SetMimeTag(kDrawnObjectMimeTag);
  info.SetExtension(kDrawnObjectExtension);
  if (attachment->Descriptor().GetDisplayName().empty() && info.ServerFileName().empty())
    info.SetServerFileNameText(kUntitledDrawnObject);
  if (FAILED(hr = attachment->ApplyUploadName(entry, nullptr))) return hr;
  // The server keeps the picture's name and type with its bytes.
  OwnedBstr fileName(info.ServerFileName().c_str());
  OwnedBstr mimeTag(info.MimeTag().c_str());
  if (!fileName.Get() || !mimeTag.Get()) return E_OUTOFMEMORY;
  entry->SetFileName(fileName.Get());
  entry->SetContentType(mimeTag.Get());
  return S_OK;
}

// The attachment as a new entry of the collection: a reference to the server object it was
// taken from; an embedded object drawn at a position in the body, as a bitmap; else its bytes
// with its number and upload name. S_FALSE when it has no data (the entry stays without
// content); *drawn tells whether it went up as a drawing.
HRESULT AddAttachmentEntry(IItemCollection* children, VNMAPIAttachment* attachment, IAttach* opened, bool* drawn) {
  *drawn = false;
  IItemObj* entry = nullptr;
  HRESULT hr = children->AddNew(&entry);
  if (FAILED(hr)) return hr;
  if (!entry) return E_UNEXPECTED;
  HeldRef<IItemObj> held(entry);
  if (attachment->HasOwnServerObject()) {
    // Taken from the server: the entry refers to it rather than uploading it again.
    const char* handle = attachment->GetServerHandle();
    OwnedBstr text(WideOfAnsi(handle ? handle : "").c_str());
    return text.Get() ? entry->SetHandle(text.Get()) : E_OUTOFMEMORY;
  }
  entry->SetBaseClassCode(kTypeDocument);
  WriteNumber(entry, kAttachNumberProperty, attachment->GetAttachNumber());
  const LONG position = ReadLong(opened, PR_RENDERING_POSITION, kNotRendered);
  if (attachment->GetAttachMethod() == ATTACH_OLE && position != kNotRendered &&
      SUCCEEDED(DrawObjectEntry(entry, attachment, position))) {
    *drawn = true;
    return S_OK;
  }
  IStream* data = nullptr;
  if (FAILED(opened->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&data))) ||
      !data)
    return S_FALSE;
  HeldRef<IStream> heldData(data);
  if (FAILED(hr = SetStreamContent(entry, data))) return hr;
  return attachment->ApplyUploadName(entry, nullptr);
}


// The post's keywords (multi-valued, 8-bit or wide) joined with "; ": false when the message
// has none to read.
bool ReadKeywords(IMAPIProp* object, ULONG tag, std::u16string* joined) {
  SizedSPropTagArray(1, one) = {1, {tag}};
  ULONG count = 0;
  LPSPropValue value = nullptr;
  bool read = false;
  if (SUCCEEDED(object->GetProps(reinterpret_cast<LPSPropTagArray>(&one), 0, &count, &value)) && count == 1 &&
      PROP_ID(value[0].ulPropTag) == PROP_ID(tag)) {
    if (PROP_TYPE(value[0].ulPropTag) == PT_MV_STRING8) {
      read = true;
      for (ULONG i = 0; i < value[0].Value.MVszA.cValues; ++i) {
        if (i) *joined += kKeywordSeparator;
        *joined += WideOfAnsi(value[0].Value.MVszA.lppszA[i] ? value[0].Value.MVszA.lppszA[i] : "");
      }
    } else if (PROP_TYPE(value[0].ulPropTag) == PT_MV_UNICODE) {
      read = true;
      for (ULONG i = 0; i < value[0].Value.MVszW.cValues; ++i) {
        if (i) *joined += kKeywordSeparator;
        if (value[0].Value.MVszW.lppszW[i]) *joined += value[0].Value.MVszW.lppszW[i];
      }
    }
  }
  MAPIFreeBuffer(value);
  return read;
}

std::string ReadBinary(IMAPIProp* object, ULONG tag) {
  SizedSPropTagArray(1, one) = {1, {tag}};
  ULONG count = 0;
  LPSPropValue value = nullptr;
  std::string bytes;
  if (SUCCEEDED(object->GetProps(reinterpret_cast<LPSPropTagArray>(&one), 0, &count, &value)) && count == 1 &&
      value[0].ulPropTag == tag)
    bytes.assign(reinterpret_cast<const char*>(value[0].Value.bin.lpb), value[0].Value.bin.cb);
  MAPIFreeBuffer(value);
  return bytes;
}

// A reply of the topic's conversation: the same conversation topic, and a conversation index
// that continues the topic's (its bytes first, then more).
bool RepliesTo(IMAPIProp* candidate, const std::u16string& topic, const std::string& index) {
  if (index.empty() || PropText(candidate, PR_CONVERSATION_TOPIC_W) != topic) return false;
  const std::string own = ReadBinary(candidate, PR_CONVERSATION_INDEX);
  return own.size() > index.size() && own.compare(0, index.size(), index) == 0;
}

}  // namespace

VNMAPIMessage* MessageUploader::FindOpenReply(IMAPIProp* cached) {
  VNFolderStore* store = message_->GetFolderStore();
  OpenObjectList* open = store ? store->GetOpenMessages() : nullptr;
  if (!open || !cached) return nullptr;
  // The open messages are gathered under the process-wide lock and looked at outside it: a
  // message's properties take its store's lock, which comes before this one.
  struct Listed {
    std::vector<VNMAPICommon*> objects;
    ~Listed() {
      for (VNMAPICommon* object : objects) object->Release();
    }
  } listed;
  {
    LibControlLock lock;
    for (ULONG_PTR position = open->First(); position != 0;) {
      VNMAPICommon* object = open->GetNext(&position);
      if (object) listed.objects.push_back(object);
    }
  }
  const std::u16string topic = PropText(cached, PR_CONVERSATION_TOPIC_W);
  const std::string index = ReadBinary(cached, PR_CONVERSATION_INDEX);
  // Only a never-saved reply of this topic's conversation: the first unsaved message of the
  // store may be an unrelated draft.
  for (VNMAPICommon* object : listed.objects) {
    auto* candidate = dynamic_cast<VNMAPIMessage*>(object);
    if (!candidate || candidate == message_ || !(candidate->GetStateFlags() & kMsgNew)) continue;
    if (!RepliesTo(static_cast<IMessage*>(candidate), topic, index)) continue;
    candidate->AddRef();
    return candidate;
  }
  return nullptr;
}

HRESULT MessageUploader::ConvertDiscussionPost(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  if (!cached) return E_INVALIDARG;
  AssignCreationType(kTypeBulletin, kAssignDiscussion);
  const bool tagged = message_->ServerVersion() >= kServerVersionTaggedText;
  if (message_->HasServerId()) {
    // A topic replied to: its reply, still open, is linked to it. The reply's verb and its
    // time, and the block status, are nothing the server keeps.
    for (auto tag = tags_.rbegin(); tag != tags_.rend(); ++tag) {
      if (*tag == PR_LAST_VERB_EXECUTED) {
        HeldRef<VNMAPIMessage> reply(FindOpenReply(cached));
        if (reply) reply->AttachReplyItem(serverItem_);
        *tag = 0;
      } else if (*tag == PR_LAST_VERB_EXECUTION_TIME || *tag == PR_BLOCK_STATUS) {
        *tag = 0;
      }
    }
  }
  std::erase(tags_, 0u);
  const ULONG marks = message_->GetStateFlags();
  const ULONG keywordsTag = KeywordsPropTag();
  const bool keywordsChanged =
      keywordsTag != 0 && std::find(tags_.begin(), tags_.end(), keywordsTag) != tags_.end();
  if (!(marks & kContentMarks)) {
    if (tags_.empty()) return kConvertedDone;
    // Older servers keep no tagged text: of the properties only the keywords reach them.
    if (!tagged && !keywordsChanged) return kConvertedDone;
  }
  entryCount_ = 0;
  HRESULT answer = kConverted;
  if (marks & kAttachmentMarks) {
    HeldRef<MAPIDirectory> directory;
    const HRESULT opened = message_->OpenAttachmentDirectory(kExistingDirectory, directory.out());
    // A bulletin cannot carry attachments: the save fails rather than drop them unseen.
    if (opened == S_OK && directory && directory->Entries().GetCount() > 0) return E_FAIL;
    if (FAILED(opened)) answer = opened;
  }
  if (tagged && (marks & kRecipientMarks)) {
    // The recipients as tagged text; one that does not open ends the walk with the members
    // read so far.
    MemberTextWriter members(kMemberListRecipients);
    std::vector<std::u16string> to, cc;
    CollectRecipients(members, to, cc);
    if (!members.IsEmpty()) {
      answer = members.SaveToItem(serverItem_);
      if (answer == S_OK) message_->ItemData().Loader().MergeNamedTags({members.UnicodeTag()});
    }
  }
  if (keywordsChanged) {
    std::u16string keywords;
    if (ReadKeywords(cached, keywordsTag, &keywords)) WriteText(serverItem_, kKeywordsProperty, keywords);
    answer = kConverted;
  }
  bool bodyStored = false;
  answer = StoreTitleAndPostBody(cached, 0, 0, answer, &bodyStored);
  // A reply's topic, when its class names one: the board is refreshed on the topic's notice.
  if (bodyStored) message_->RecordTopicUpdate(serverItem_);
  if (!tagged) return answer;
  StoreChangedProps(cached);
  return answer;
}

HRESULT MessageUploader::AddEventEntries(ULONG* objects) {
  *objects = 0;
  HeldRef<MAPIDirectory> directory;
  const HRESULT opened = message_->OpenAttachmentDirectory(kExistingDirectory, directory.out());
  if (opened != S_OK || !directory || directory->Entries().GetCount() == 0) return S_OK;
  IItemCollection* children = nullptr;
  HRESULT hr = serverItem_->GetChildren(vnclient::kChildrenAttachments, &children);
  if (FAILED(hr)) return hr;
  if (!children) return E_UNEXPECTED;
  HeldRef<IItemCollection> heldChildren(children);
  if (FAILED(hr = EmptyCollection(children))) return hr;
  for (int i = 0; i < directory->Entries().GetCapacity(); ++i) {
    MAPIEntry* entry = directory->Entries().GetAt(i);
    if (!entry) continue;
    // An attachment that does not open fails the event: storing the others alone would lose
    // it on the server without a word.
    IAttach* opening = nullptr;
    hr = message_->OpenAttachmentForEntry(entry, kOpenForWriting, &opening);
    if (FAILED(hr) || !opening) return FAILED(hr) ? hr : E_UNEXPECTED;
    HeldRef<IAttach> attach(opening);
    auto* attachment = static_cast<VNMAPIAttachment*>(opening);
    ++entryCount_;
    bool drawn = false;
    if (FAILED(hr = AddAttachmentEntry(children, attachment, opening, &drawn))) return hr;
    if (drawn) ++*objects;
  }
  message_->ItemData().SetFlagsWord(message_->ItemData().GetFlagsWord() | kItemFlagHasAttach);
  return S_OK;
}

HRESULT MessageUploader::WriteEventPeople(IMAPIProp* cached) {
  SizedSPropTagArray(2, senderTags) = {2, {PR_SENDER_NAME_W, PR_SENDER_EMAIL_ADDRESS_W}};
  ULONG count = 0;
  LPSPropValue sender = nullptr;
  if (SUCCEEDED(cached->GetProps(reinterpret_cast<LPSPropTagArray>(&senderTags), 0, &count, &sender)) && count == 2) {
    if (sender[0].ulPropTag == PR_SENDER_NAME_W) WriteText(serverItem_, kSenderProperty, sender[0].Value.lpszW);
    if (sender[1].ulPropTag == PR_SENDER_EMAIL_ADDRESS_W)
      WriteText(serverItem_, kSenderAddressProperty, sender[1].Value.lpszW);
  }
  MAPIFreeBuffer(sender);
  if (!(message_->GetStateFlags() & kRecipientMarks)) return S_OK;
  HeldRef<MAPIDirectory> directory;
  if (message_->OpenRecipientDirectory(kExistingDirectory, directory.out()) != S_OK || !directory ||
      directory->Entries().GetCount() == 0)
    return S_OK;
  std::u16string to, cc;
  for (int i = 0; i < directory->Entries().GetCapacity(); ++i) {
    MAPIEntry* entry = directory->Entries().GetAt(i);
    if (!entry) continue;
    IMAPIProp* recipient = nullptr;
    if (FAILED(message_->OpenRecipientForEntry(entry, kOpenForWriting, &recipient)) || !recipient) break;
    HeldRef<IMAPIProp> held(recipient);
    const LONG type = ReadLong(recipient, PR_RECIPIENT_TYPE, 0);
    std::u16string* list = type == MAPI_TO ? &to : type == MAPI_CC ? &cc : nullptr;
    if (!list) continue;
    if (!list->empty()) *list += kRecipientSeparator;
    *list += PropText(recipient, PR_DISPLAY_NAME_W);
  }
  WriteText(serverItem_, kToProperty, to);
  WriteText(serverItem_, kCcProperty, cc);
  return S_OK;
}

HRESULT MessageUploader::ConvertAppointment(IMAPIProp* cached) {
  if (!serverItem_) return E_UNEXPECTED;
  if (!cached) return E_INVALIDARG;
  AssignCreationType(kTypeEvent, kAssignAppointment);
  const ULONG marks = message_->GetStateFlags();
  const bool existing = message_->HasServerId() && !(marks & kMsgNew);
  // An existing event without content changes: a new title is the commit's; otherwise only
  // timing changes reach the server. A new appointment always goes through the record, so
  // that one without a start fails visibly rather than stays on this machine alone.
  const bool timing = std::any_of(tags_.begin(), tags_.end(), [](ULONG tag) {
    return std::find(std::begin(kAppointmentTimingTags), std::end(kAppointmentTimingTags), tag) !=
           std::end(kAppointmentTimingTags);
  });
  if (existing && !(marks & kContentMarks)) {
    if (marks & kMsgSubjectWritten) return kConverted;
    if (!timing) return kConvertedDone;
  }
  entryCount_ = 0;
  ULONG objects = 0;
  if (marks & kAttachmentMarks) {
    const HRESULT added = AddEventEntries(&objects);
    if (FAILED(added)) return message_->RecordError(added, IDS_INTERNAL_ERROR);
  }
  WriteEventPeople(cached);
  bool bodyStored = false;
  // An event the server has answers its timing through the message (what the server holds,
  // with the user's changes); a new one from what Outlook wrote.
  // An event the server has whose timing the user did not change keeps the server's: the
  // message may not answer it while a table holds its row, and there is nothing to send.
  if (existing && !timing)
    return StoreTitleAndPostBody(cached, objects, entryCount_ - objects, kConverted, &bodyStored);
  CalendarEventRecord record;
  const HRESULT loaded = existing ? ReadCalendarRecordFromMessage(record, message_, cached) : record.LoadFromMessage(cached);
  if (loaded != S_OK) return message_->RecordError(FAILED(loaded) ? loaded : E_FAIL, IDS_INTERNAL_ERROR);
  const HRESULT saved = record.SaveToItem(serverItem_);
  if (FAILED(saved)) return saved;
  return StoreTitleAndPostBody(cached, objects, entryCount_ - objects, saved, &bodyStored);
}

HRESULT MessageUploader::StoreTitleAndPostBody(IMAPIProp* cached, ULONG objectAttachments, ULONG otherAttachments,
                                               HRESULT answer, bool* stored) {
  *stored = false;
  OwnedBstr title(message_->Descriptor().GetDisplayName().c_str());
  serverItem_->SetDisplayName(title.Get());
  if (!(message_->GetStateFlags() & kBodyMarks)) return answer;
  MessageBodyExtractor extractor;
  const HRESULT prepared = extractor.Prepare(cached, objectAttachments, otherAttachments);
  // A body written away to nothing (or an empty RTF) leaves the item without one: the save
  // goes on rather than fail or drop the item's other changes.
  if (prepared == MAPI_E_NOT_FOUND || (SUCCEEDED(prepared) && prepared != S_OK)) return answer;
  if (FAILED(prepared)) return prepared;
  const HRESULT hr = extractor.StorePostBody(serverItem_);
  if (FAILED(hr)) return hr;
  *stored = true;
  RecordBodySize(extractor.BodySize());
  return hr;
}

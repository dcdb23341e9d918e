/*
 * Plays an Outlook item over an open MAPI message. Late-bound calls enter through Member, which
 * reads the message, changes it through PutText, or hands over to Save, SaveAs, Reply and
 * AppointmentMember. PutText changes only the open message; Save writes it to the store. Reply
 * wraps a new unsaved message in a second Item and, for a post, leaves the original in that item's
 * repliedPost_, which its Save uses to mark the original. Sinks can cancel Save and Reply, which
 * then return S_FALSE.
 */
#include "object_model/item.h"

#include <new>

#include "object_model/attachments.h"
#include "object_model/entry_id_text.h"
#include "object_model/folder.h"
#include "object_model/item_window.h"
#include "object_model/mapi_entry.h"
#include "object_model/msg_save_as.h"
#include "object_model/reply_fields.h"
#include "object_model/reply_recipients.h"
#include "object_model/simulation_state.h"
#include "platform/win32.h"
#include "vnoutlook/object_model_ids.h"

namespace vnoutlook {
namespace {

constexpr DISPID kItemEntryId = 1;
constexpr DISPID kItemStoreId = 2;
constexpr DISPID kItemDisplay = 3;
constexpr DISPID kItemMapiObject = 4;
constexpr DISPID kItemMessageClass = 5;
constexpr DISPID kItemSubject = 6;
constexpr DISPID kItemBody = 7;
constexpr DISPID kItemHtmlBody = 8;
constexpr DISPID kItemAttachments = 9;
constexpr DISPID kItemSave = 10;
constexpr DISPID kItemReply = 11;
constexpr DISPID kItemSaveAs = 12;

// OlSaveAsType: the only format SaveAs writes; an omitted type means it too.
constexpr LONG kOlMsgUnicode = 9;
constexpr UINT kSaveAsPath = 0;
constexpr UINT kSaveAsType = 1;

const vnp::DispatchMember kItemMembers[] = {
    {u"EntryID", kItemEntryId},   {u"StoreID", kItemStoreId}, {u"Display", kItemDisplay},   {u"MAPIOBJECT", kItemMapiObject},
    {u"MessageClass", kItemMessageClass}, {u"Subject", kItemSubject}, {u"Body", kItemBody}, {u"HTMLBody", kItemHtmlBody},
    {u"Attachments", kItemAttachments},   {u"Save", kItemSave},       {u"Reply", kItemReply},
    {u"SaveAs", kItemSaveAs},
    {u"Start", Item::kItemStart}, {u"End", Item::kItemEnd}, {u"AllDayEvent", Item::kItemAllDayEvent},
    {u"Duration", Item::kItemDuration}, {u"Location", Item::kItemLocation}, {u"ReminderSet", Item::kItemReminderSet},
    {u"ReminderMinutesBeforeStart", Item::kItemReminderMinutes}, {u"IsRecurring", Item::kItemIsRecurring},
    {u"GetRecurrencePattern", Item::kItemGetRecurrencePattern},
};
const vnp::DispatchMembers kItemMemberTable(kItemMembers);

constexpr const char16_t* kReplyPrefix = u"RE: ";
constexpr const char16_t* kPostClass = u"IPM.Post";
constexpr const char16_t* kNoteClass = u"IPM.Note";

struct TypedInterface {
  unsigned bit;  // sim::TypedItem
  const IID* iid;
};
const TypedInterface kTypedInterfaces[] = {
    {sim::kMailItem, &IID_MailItem},
    {sim::kDocumentItem, &IID_DocumentItem},
    {sim::kPostItem, &IID_PostItem},
    {sim::kAppointmentItem, &IID_AppointmentItem},
};

// The first call only measures, the second converts. The size is passed, so no terminator is
// counted: the two bytes C3 A9 give a length of 1. Empty input returns early because
// MultiByteToWideChar treats a size of 0 as an error.
std::u16string Utf8ToText(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return {};
  std::u16string text(static_cast<size_t>(length), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
  return text;
}

}  // namespace

// An empty entryId belongs to a message not yet saved, as Reply passes it; an empty folderId makes
// Reply look up the parent. Held takes a pointer without adding a reference, so the body adds the
// item's own and the caller keeps the one it has.
Item::Item(HostCorePtr core, IMessage* message, const Bytes& entryId, const Bytes& storeId, const Bytes& folderId)
    : SourceObject(u"Item", kItemMemberTable, std::move(core), DIID_ItemEvents10),
      message_(message),
      entryIdHex_(BytesToHex(entryId)),
      storeIdHex_(BytesToHex(storeId)),
      storeId_(storeId),
      folderId_(folderId) {
  message_.p->AddRef();
}

std::u16string Item::Subject() const { return TextProperty(message_.p, PR_SUBJECT_W); }

std::u16string Item::MessageClass() const { return TextProperty(message_.p, PR_MESSAGE_CLASS_W); }

// The class is read at each query, so a changed message class can change which typed interfaces
// are answered. Each of them is answered with the item's one IDispatch pointer.
void* Item::OtherInterface(REFIID riid) {
  if (void* source = SourceObject::OtherInterface(riid); source != nullptr) return source;
  const unsigned answered = sim_state::TypedItemInterfaces(MessageClass());
  for (const TypedInterface& typed : kTypedInterfaces)
    if ((answered & typed.bit) != 0 && IsEqualIID(riid, *typed.iid)) return static_cast<IDispatch*>(this);
  return nullptr;
}

HRESULT Item::Save() {
  // A cancelled write stops before anything is touched, so a reply keeps its repliedPost_ for the
  // next Save. S_FALSE is a success code, and Member answers S_OK for it.
  if (FireCancellable(DISPID_ItemWrite, {})) return S_FALSE;
  if (repliedPost_.p != nullptr) {
    // The post replied to is marked before the reply goes, once; its store links the reply,
    // still unsaved, to it. A post that cannot be marked does not keep the reply back.
    Held<IMessage> original(repliedPost_.p);
    // The reference now belongs to original, which releases it at the end of the block. Clearing
    // the field is what keeps a later Save from marking the post again, even when the save below
    // fails.
    repliedPost_.p = nullptr;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    sim_state::RecordMapiCall(u"IMessage::SaveChanges");
    MarkRepliedToFolder(original.p, now);
  }
  sim_state::RecordMapiCall(u"IMessage::SaveChanges");
  const HRESULT hr = message_.p->SaveChanges(KEEP_OPEN_READWRITE);
  if (FAILED(hr)) return hr;
  // A new message has its identifier once saved.
  Bytes entryId;
  // Updated before the event, so a sink that reads EntryID gets the new identifier; when it cannot
  // be read, the old text stays.
  if (BinaryProperty(message_.p, PR_ENTRYID, &entryId) == S_OK) entryIdHex_ = BytesToHex(entryId);
  AddRef();
  Events().Fire(DISPID_ItemAfterWrite, nullptr, 0);
  Release();
  return S_OK;
}

// Creates the reply in the original's folder, fills it, wraps it in an Item and only then offers
// it to the sinks. The opening steps share hr, and each runs only while the earlier ones
// succeeded. The new message is not saved here, so on failure or cancellation it is simply
// released and *response stays null.
HRESULT Item::Reply(IDispatch** response) {
  *response = nullptr;
  Held<IMsgStore> store;
  HRESULT hr = OpenSessionStore(Core(), storeId_, store.out());
  Bytes parentId = folderId_;
  if (SUCCEEDED(hr) && parentId.empty()) hr = BinaryProperty(message_.p, PR_PARENT_ENTRYID, &parentId);
  // S_FALSE passes SUCCEEDED, so it is turned into a failure here; otherwise the next step would
  // try to open a folder by an identifier that was not read.
  if (hr == S_FALSE) hr = MAPI_E_NOT_FOUND;
  ULONG type = 0;
  Held<IUnknown> parent;
  if (SUCCEEDED(hr)) hr = OpenStoreEntry(store.p, parentId, MAPI_BEST_ACCESS, &type, parent.out());
  // The casts to IMAPIFolder below are valid only for a folder, so another type must stop here.
  if (SUCCEEDED(hr) && type != MAPI_FOLDER) hr = MAPI_E_NOT_FOUND;
  if (FAILED(hr)) return hr;
  sim_state::RecordMapiCall(u"IMAPIFolder::CreateMessage");
  Held<IMessage> made;
  if (FAILED(hr = static_cast<IMAPIFolder*>(parent.p)->CreateMessage(nullptr, 0, made.out()))) return hr;
  // The simulation's setting for the original's class decides the kind of reply: a class answered
  // as a post gets an IPM.Post, another an IPM.Note with recipients.
  const bool post = (sim_state::TypedItemInterfaces(MessageClass()) & sim::kPostItem) != 0;
  // The conversation goes on: the original's topic (its subject when it has none) and an
  // index that continues the original's.
  std::u16string topic = TextProperty(message_.p, PR_CONVERSATION_TOPIC_W);
  if (topic.empty()) topic = Subject();
  Bytes originalIndex;
  BinaryProperty(message_.p, PR_CONVERSATION_INDEX, &originalIndex);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  Bytes index = ReplyConversationIndex(originalIndex, now);
  SPropValue indexValue{};
  indexValue.ulPropTag = PR_CONVERSATION_INDEX;
  indexValue.Value.bin.cb = static_cast<ULONG>(index.size());
  // Points into index, which must stay alive and unchanged until SetProps has returned.
  indexValue.Value.bin.lpb = index.data();
  // An original with the subject "Plan" and no topic gives a reply with the subject "RE: Plan" and
  // the topic "Plan".
  if (FAILED(hr = SetTextProperty(made.p, PR_MESSAGE_CLASS_W, post ? kPostClass : kNoteClass)) ||
      FAILED(hr = SetTextProperty(made.p, PR_SUBJECT_W, kReplyPrefix + Subject())) ||
      FAILED(hr = SetTextProperty(made.p, PR_CONVERSATION_TOPIC_W, topic)) ||
      FAILED(hr = made.p->SetProps(1, &indexValue, nullptr)))
    return hr;
  if (!post && FAILED(hr = AddReplyRecipients(message_.p, made.p))) return hr;
  // A post reply quotes the post; posting it marks the post as replied to.
  if (post && FAILED(hr = SetTextProperty(made.p, PR_BODY_W,
                                          PostReplyBody(message_.p, TextProperty(static_cast<IMAPIFolder*>(parent.p), PR_DISPLAY_NAME_W)))))
    return hr;
  // The identifier is empty until the reply is saved. parentId becomes its folder, so replying to
  // the reply needs no PR_PARENT_ENTRYID.
  Item* reply = new (std::nothrow) Item(Core(), made.p, {}, storeId_, parentId);
  if (reply == nullptr) return E_OUTOFMEMORY;
  Held<IDispatch> held(reply);
  // The added reference belongs to the reply and keeps the original message open until the reply
  // is saved or goes away.
  if (post) {
    message_.p->AddRef();
    reply->repliedPost_.p = message_.p;
  }
  if (FireCancellable(DISPID_ItemReply, {DispatchArgument(reply)})) return S_FALSE;
  reply->AddRef();
  *response = reply;
  return S_OK;
}

// Builds the attachment object for the sinks from a new reading of the rows. position counts from
// 0: with two rows, 0 and 1 are valid and 2 returns MAPI_E_NOT_FOUND. *cancelled is false on
// failure too, so the result must be checked first.
HRESULT Item::FireAttachmentEvent(DISPID event, size_t position, bool* cancelled) {
  *cancelled = false;
  std::vector<AttachmentRow> rows;
  HRESULT hr = ReadAttachmentRows(message_.p, &rows);
  if (FAILED(hr)) return hr;
  if (position >= rows.size()) return MAPI_E_NOT_FOUND;
  IDispatch* attachment = nullptr;
  if (FAILED(hr = NewAttachmentObject(Core(), rows[position], position, &attachment))) return hr;
  Held<IDispatch> held(attachment);
  *cancelled = FireCancellable(event, {DispatchArgument(attachment)});
  return S_OK;
}

HRESULT Item::PutText(vnp::DispatchCall& call, ULONG tag) {
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = call.GetPutValue(VT_BSTR, &value);
  if (FAILED(hr)) return hr;
  // A null BSTR is a valid empty string, for which SysStringLen gives 0. The text is copied by
  // length, which keeps embedded null characters, and before VariantClear frees the BSTR.
  const std::u16string text(value.bstrVal != nullptr ? value.bstrVal : u"", SysStringLen(value.bstrVal));
  VariantClear(&value);
  if (FAILED(hr = SetTextProperty(message_.p, tag, text))) return Raise(call, hr);
  return S_OK;
}

HRESULT Item::SaveAs(vnp::DispatchCall& call) {
  HRESULT hr = call.ExpectArguments(1, 2);
  if (FAILED(hr)) return hr;
  LONG type = kOlMsgUnicode;
  // The type is settled before the path is fetched, so these early returns have no BSTR to free.
  if (call.HasArgument(kSaveAsType) && FAILED(hr = call.GetLong(kSaveAsType, &type))) return hr;
  if (type != kOlMsgUnicode) return Raise(call, E_INVALIDARG);
  BSTR path = nullptr;
  if (FAILED(hr = call.GetString(kSaveAsPath, &path))) return hr;
  const std::u16string windowsPath(path != nullptr ? path : u"", SysStringLen(path));
  SysFreeString(path);
  if (windowsPath.empty()) return Raise(call, E_INVALIDARG);
  hr = SaveAsMsgFile(message_.p, windowsPath);
  return FAILED(hr) ? Raise(call, hr) : S_OK;
}

// Works in two switches. The first serves the methods, the puts and the appointment members; its
// default lets only property gets through to the second. A put of Subject thus returns from
// PutText, a get of Subject breaks out and is answered below, and a put of EntryID ends at the
// default with DISP_E_MEMBERNOTFOUND.
HRESULT Item::Member(DISPID member, vnp::DispatchCall& call) {
  switch (member) {
    case kItemMessageClass:
    case kItemSubject:
    case kItemBody: {
      const ULONG tag = member == kItemMessageClass ? PR_MESSAGE_CLASS_W : member == kItemSubject ? PR_SUBJECT_W : PR_BODY_W;
      if (call.IsPropertyPut()) return PutText(call, tag);
      if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
      if (member == kItemMessageClass) return call.ReturnString(MessageClass().c_str());
      break;  // the subject and text as the item window reads them, below
    }
    case kItemDisplay: {
      if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      sim::DisplayedItem shown;
      shown.entryIdHex = entryIdHex_;
      shown.storeIdHex = storeIdHex_;
      ReadShownMessage(message_.p, &shown);
      sim_state::RecordItemDisplay(std::move(shown));
      return S_OK;
    }
    case kItemSave: {
      if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      const HRESULT hr = Save();
      return FAILED(hr) ? Raise(call, hr) : S_OK;
    }
    case kItemSaveAs:
      if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      return SaveAs(call);
    case kItemReply: {
      if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      IDispatch* response = nullptr;
      // A cancelled reply comes back as S_FALSE, which is no failure, so the null response goes to
      // ReturnDispatch.
      const HRESULT hr = Reply(&response);
      if (FAILED(hr)) return Raise(call, hr);
      Held<IDispatch> held(response);
      return call.ReturnDispatch(response);
    }
    case kItemStart:
    case kItemEnd:
    case kItemAllDayEvent:
    case kItemDuration:
    case kItemLocation:
    case kItemReminderSet:
    case kItemReminderMinutes:
    case kItemIsRecurring:
    case kItemGetRecurrencePattern:
      return AppointmentMember(member, call);
    default:
      if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
  }
  switch (member) {
    case kItemEntryId:
      return call.ReturnString(entryIdHex_.c_str());
    case kItemStoreId:
      return call.ReturnString(storeIdHex_.c_str());
    case kItemMapiObject:
      // This is the item's own open message, so changes made through it and through the item meet
      // in the same object.
      return call.ReturnUnknown(message_.p);
    case kItemSubject:
    case kItemBody:
    case kItemHtmlBody: {
      sim::DisplayedItem shown;
      ReadShownMessage(message_.p, &shown);
      const std::u16string text = member == kItemSubject ? shown.subject : member == kItemBody ? shown.body : Utf8ToText(shown.html);
      return call.ReturnString(text.c_str());
    }
    case kItemAttachments: {
      IDispatch* attachments = nullptr;
      const HRESULT hr = NewAttachments(Core(), message_.p, &attachments);
      if (FAILED(hr)) return Raise(call, hr);
      Held<IDispatch> held(attachments);
      return call.ReturnDispatch(attachments);
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

// The folder is not used for opening; the item keeps it so that Reply can find the parent without
// asking the message. The new Item adds its own reference to the message, and the local one goes
// at return.
HRESULT OpenOutlookItem(const HostCorePtr& core, const Bytes& entryId, const Bytes& storeId, IDispatch** item,
                        const Bytes& folderId) {
  *item = nullptr;
  Held<IMsgStore> store;
  HRESULT hr = OpenSessionStore(core, storeId, store.out());
  if (FAILED(hr)) return hr;
  ULONG type = 0;
  Held<IUnknown> opened;
  if (FAILED(hr = OpenStoreEntry(store.p, entryId, MAPI_BEST_ACCESS, &type, opened.out()))) return hr;
  if (type != MAPI_MESSAGE) return MAPI_E_NOT_FOUND;
  Held<IMessage> message;
  if (FAILED(opened.p->QueryInterface(IID_IMessage, reinterpret_cast<void**>(message.out())))) return MAPI_E_NOT_FOUND;
  // The message's own identifier, as Outlook shows it, rather than the one it was asked by.
  Bytes ownId;
  if (BinaryProperty(message.p, PR_ENTRYID, &ownId) != S_OK) ownId = entryId;
  *item = new (std::nothrow) Item(core, message.p, ownId, storeId, folderId);
  return *item != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vnoutlook

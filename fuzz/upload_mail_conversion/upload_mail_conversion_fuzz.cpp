// Outside bytes as a mail the user saved into a server collection (a .msg file), read the way
// the upload's mail conversion reads it: each attachment's values (data and entry id left
// out) and each recipient row as a member of the tagged-text lists, the recipients' "to" and
// "cc" texts, the header values (times, subject, message id, sender) and the plain body, all
// written through a property target onto a fresh client item.
// Every member written must read back from the list text: a member lost there is a part of
// the mail the item no longer has when it opens again. A clipped text must fit the server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fuzz/lock_bytes.h"
#include "fuzz/msg_session.h"
#include "inbound/item_prop_target.h"
#include "inbound/message_members.h"
#include "inbound/recipient_display_text.h"
#include "platform/storage.h"
#include "upload/mail_server_values.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"

namespace {

constexpr DWORD kOpenMode = STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ;
// Rows read of each table: a mail of outside bytes may claim any number.
constexpr LONG kMaxRows = 64;
constexpr const WCHAR* kUnspecified = u"(Unspecified)";

// A text clipped for the server stays under its limit.
void Clip(std::u16string& text) {
  ClipForServer(text);
  if (text.size() >= kServerTextLimit) abort();
}

// The member list text as the item stores it must give back every member.
void CheckMembers(const VNInstancePropOuterPropList& list) {
  std::u16string text;
  if (list.WriteMembers(text) != S_OK) return;
  VNInstancePropOuterPropList again(list.GetTag());
  if (again.ParseMembers(text) != S_OK || again.Count() != list.Count()) abort();
}

void AppendMember(VNInstancePropOuterPropList& list, ULONG count, const SPropValue* values) {
  auto member = std::unique_ptr<VNInstancePropInnerPropCollection>(new (std::nothrow)
                                                                       VNInstancePropInnerPropCollection());
  if (!member || FAILED(member->AppendPropsAsText(count, values))) return;
  list.Append(std::move(member));
}

// The rows of a table, at most kMaxRows, every column.
LPSRowSet ReadRows(IMAPITable* table) {
  LPSRowSet rows = nullptr;
  if (FAILED(table->QueryRows(kMaxRows, 0, &rows))) return nullptr;
  return rows;
}

void ReadAttachments(IMessage* mail, VNInstancePropOuterPropList& members) {
  IMAPITable* table = nullptr;
  if (FAILED(mail->GetAttachmentTable(MAPI_UNICODE, &table))) return;
  LPSRowSet rows = ReadRows(table);
  table->Release();
  if (!rows) return;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    const SRow& row = rows->aRow[r];
    LONG number = -1;
    for (ULONG c = 0; c < row.cValues; ++c)
      if (row.lpProps[c].ulPropTag == PR_ATTACH_NUM) number = row.lpProps[c].Value.l;
    IAttach* attach = nullptr;
    if (number < 0 || FAILED(mail->OpenAttach(static_cast<ULONG>(number), nullptr, 0, &attach))) continue;
    // An embedded message without a name is uploaded under its subject.
    IMessage* embedded = nullptr;
    if (SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                       reinterpret_cast<LPUNKNOWN*>(&embedded))) &&
        embedded) {
      PropText(embedded, PR_SUBJECT_W);
      embedded->Release();
    }
    IStream* data = nullptr;
    if (SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&data))) &&
        data)
      data->Release();
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (SUCCEEDED(attach->GetProps(nullptr, MAPI_UNICODE, &count, &values)) && values) {
      // What the conversion does not read: the data and the entry id.
      std::vector<SPropValue> kept;
      for (ULONG i = 0; i < count; ++i)
        if (values[i].ulPropTag != PR_ATTACH_DATA_BIN && values[i].ulPropTag != PR_ENTRYID) kept.push_back(values[i]);
      AppendMember(members, static_cast<ULONG>(kept.size()), kept.data());
    }
    MAPIFreeBuffer(values);
    attach->Release();
  }
  FreeProws(rows);
}

void ReadRecipients(IMessage* mail, VNInstancePropOuterPropList& members, std::vector<std::u16string>& to,
                    std::vector<std::u16string>& cc) {
  IMAPITable* table = nullptr;
  if (FAILED(mail->GetRecipientTable(MAPI_UNICODE, &table))) return;
  LPSRowSet rows = ReadRows(table);
  table->Release();
  if (!rows) return;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    const SRow& row = rows->aRow[r];
    AppendMember(members, row.cValues, row.lpProps);
    RecipientDisplayText text;
    text.SetFromRow(row.cValues, row.lpProps);
    if (text.Type() == MAPI_TO || text.Type() == MAPI_CC) text.AddToList(text.Type() == MAPI_TO ? &to : &cc);
  }
  FreeProws(rows);
}

// The server values, written onto the item as the conversion writes them.
void WriteValues(IMessage* mail, IItemObj* item, const VNInstancePropOuterPropList& attachments,
                 const VNInstancePropOuterPropList& recipients, const std::vector<std::u16string>& to,
                 const std::vector<std::u16string>& cc) {
  ItemPropTarget target(item);
  target.OpenRecord();
  for (const VNInstancePropOuterPropList* list : {&attachments, &recipients})
    if (!list->IsEmpty()) list->SaveToTarget(target);
  MailServerValues values(target);
  values.WriteList(kMailValueTo, to);
  values.WriteList(kMailValueCc, cc);
  const std::u16string headers = PropText(mail, PR_TRANSPORT_MESSAGE_HEADERS_W);
  if (!headers.empty()) values.WriteText(kMailValueHeaders, headers);
  MailHeaderProps props;
  if (SUCCEEDED(props.Read(mail))) {
    values.WriteTime(kMailValuePosted, props.Find(PR_CLIENT_SUBMIT_TIME));
    values.WriteTime(kMailValueReceived, props.Find(PR_MESSAGE_DELIVERY_TIME));
    std::u16string subject = props.Text(PR_SUBJECT_W);
    Clip(subject);
    values.WriteText(kMailValueSubject, subject);
    std::u16string messageId = props.Text(PR_INTERNET_MESSAGE_ID_W);
    Clip(messageId);
    values.WriteText(kMailValueMessageId, messageId);
    std::u16string from = SenderText(props, nullptr, mail, kUnspecified);
    Clip(from);
    values.WriteText(kMailValueFrom, from);
  }
  const std::u16string body = PropText(mail, PR_BODY_W);
  if (!body.empty()) {
    BSTR text = SysAllocStringLen(body.data(), static_cast<UINT>(body.size()));
    item->SetBodyText(text);
    SysFreeString(text);
  }
  target.WriteRecord();
}

void Convert(IMessage* mail, IItemObj* item) {
  VNInstancePropOuterPropList attachments(kMemberListAttachments);
  VNInstancePropOuterPropList recipients(kMemberListRecipients);
  std::vector<std::u16string> to, cc;
  ReadAttachments(mail, attachments);
  ReadRecipients(mail, recipients, to, cc);
  CheckMembers(attachments);
  CheckMembers(recipients);
  WriteValues(mail, item, attachments, recipients, to, cc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    CoInitializeEx(nullptr, 0);
    return SUCCEEDED(vnclient::RegisterClientClasses());
  }();
  if (!registered) __builtin_trap();
  if (size == 0) return 0;
  ILockBytes* medium = vnfuzz::LockBytesOf(data, size);
  if (medium == nullptr) return 0;
  IStorage* storage = nullptr;
  if (SUCCEEDED(StgOpenStorageOnILockBytes(medium, nullptr, kOpenMode, nullptr, 0, &storage))) {
    const vnfuzz::MsgSession& session = vnfuzz::TheMsgSession();
    IMessage* mail = nullptr;
    IItemObj* item = nullptr;
    if (SUCCEEDED(OpenIMsgOnIStg(session.session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                 session.malloc, nullptr, storage, nullptr, 0, MAPI_UNICODE, &mail)) &&
        SUCCEEDED(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                   reinterpret_cast<void**>(&item))) &&
        item)
      Convert(mail, item);
    if (item) item->Release();
    if (mail) mail->Release();
    storage->Release();
  }
  medium->Release();
  return 0;
}

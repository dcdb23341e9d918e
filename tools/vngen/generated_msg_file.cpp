/*
 * Writes one generated mail to a .msg file through MAPI. WriteGeneratedMsgFile opens a session,
 * creates the message, sets its properties, adds the recipient and any attachment, and saves last.
 * Once the message exists, a failed step skips those after it, but the message is still released
 * and the session closed. Property arrays only point at the converted UTF-16 texts, so these have
 * to live until the call that uses them returns.
 */
#include "tools/vngen/generated_msg_file.h"

#include <vector>

#include "platform/win32/kernel/utf.h"
#include "storekit/cache/standalone_messages.h"
#include "win32/kernel/path_names.h"

namespace vngen {
namespace {

constexpr const WCHAR* kSmtp = u"SMTP";

std::u16string Wide(const std::string& text) { return vnp::Utf8ToUtf16(text); }

HRESULT AddRecipient(IMessage* message, const std::u16string& name, const std::u16string& address) {
  SPropValue row[4] = {};
  row[0].ulPropTag = PR_DISPLAY_NAME_W;
  row[0].Value.lpszW = const_cast<WCHAR*>(name.c_str());
  row[1].ulPropTag = PR_EMAIL_ADDRESS_W;
  row[1].Value.lpszW = const_cast<WCHAR*>(address.c_str());
  row[2].ulPropTag = PR_ADDRTYPE_W;
  row[2].Value.lpszW = const_cast<WCHAR*>(kSmtp);
  row[3].ulPropTag = PR_RECIPIENT_TYPE;
  row[3].Value.l = MAPI_TO;
  // The list is a structure of variable length, so it is laid out in a zeroed byte block sized for
  // one entry. The block and the row it points to belong to this function and are gone when it
  // returns.
  std::vector<BYTE> block(CbNewADRLIST(1), 0);
  auto* list = reinterpret_cast<LPADRLIST>(block.data());
  list->cEntries = 1;
  list->aEntries[0].cValues = 4;
  list->aEntries[0].rgPropVals = row;
  return message->ModifyRecipients(MODRECIP_ADD, list);
}

HRESULT AddAttachment(IMessage* message, const std::u16string& name, const std::string& bytes) {
  IAttach* attach = nullptr;
  ULONG number = 0;
  HRESULT result = message->CreateAttach(nullptr, 0, &number, &attach);
  if (FAILED(result)) return result;
  SPropValue values[4] = {};
  values[0].ulPropTag = PR_ATTACH_METHOD;
  values[0].Value.l = ATTACH_BY_VALUE;
  values[1].ulPropTag = PR_DISPLAY_NAME_W;
  values[1].Value.lpszW = const_cast<WCHAR*>(name.c_str());
  values[2].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
  values[2].Value.lpszW = const_cast<WCHAR*>(name.c_str());
  values[3].ulPropTag = PR_ATTACH_DATA_BIN;
  values[3].Value.bin.cb = static_cast<ULONG>(bytes.size());
  values[3].Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  result = attach->SetProps(4, values, nullptr);
  // An attachment has its own save, which must come before the message's; without it the
  // attachment would not become part of the saved message.
  if (SUCCEEDED(result)) result = attach->SaveChanges(0);
  attach->Release();
  return result;
}

}  // namespace

bool WriteGeneratedMsgFile(const std::string& path, const MsgFileMail& mail) {
  SYSTEMTIME moment{};
  moment.wYear = static_cast<WORD>(mail.year);
  moment.wMonth = static_cast<WORD>(mail.month);
  moment.wDay = static_cast<WORD>(mail.day);
  moment.wHour = static_cast<WORD>(mail.hour);
  FILETIME time{};
  // Fails for a month or day of 0, so a mail whose moment was never set is refused before any file
  // is created.
  if (!SystemTimeToFileTime(&moment, &time)) return false;
  MAPIMsgSession session;
  if (FAILED(session.Open(nullptr))) return false;
  IMessage* message = nullptr;
  HRESULT result = session.CreateMessageFile(vnp::HostToWindowsPath(path).c_str(), &message);
  if (SUCCEEDED(result)) {
    const std::u16string subject = Wide(mail.subject), sender = Wide(mail.senderName),
                         senderAddress = Wide(mail.senderAddress), body = Wide(mail.body);
    SPropValue values[9] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = const_cast<WCHAR*>(subject.c_str());
    values[2].ulPropTag = PR_BODY_W;
    values[2].Value.lpszW = const_cast<WCHAR*>(body.c_str());
    values[3].ulPropTag = PR_SENDER_NAME_W;
    values[3].Value.lpszW = const_cast<WCHAR*>(sender.c_str());
    values[4].ulPropTag = PR_SENDER_EMAIL_ADDRESS_W;
    values[4].Value.lpszW = const_cast<WCHAR*>(senderAddress.c_str());
    values[5].ulPropTag = PR_SENDER_ADDRTYPE_W;
    values[5].Value.lpszW = const_cast<WCHAR*>(kSmtp);
    values[6].ulPropTag = PR_SENT_REPRESENTING_NAME_W;
    values[6].Value.lpszW = const_cast<WCHAR*>(sender.c_str());
    // Submit and delivery time are the same moment, which is also the one the objects file records
    // for this mail.
    values[7].ulPropTag = PR_CLIENT_SUBMIT_TIME;
    values[7].Value.ft = time;
    values[8].ulPropTag = PR_MESSAGE_DELIVERY_TIME;
    values[8].Value.ft = time;
    result = message->SetProps(9, values, nullptr);
    // The converted names are temporaries that last until the end of this statement, and so
    // through the whole call.
    if (SUCCEEDED(result)) result = AddRecipient(message, Wide(mail.recipientName), Wide(mail.recipientAddress));
    if (SUCCEEDED(result) && !mail.attachmentName.empty())
      result = AddAttachment(message, Wide(mail.attachmentName), mail.attachmentBytes);
    // Comes after the recipient and the attachment, because it is this save that commits them to
    // the file.
    if (SUCCEEDED(result)) result = message->SaveChanges(0);
    // The message comes from the session, so it is released before the session closes.
    message->Release();
  }
  session.Close();
  return SUCCEEDED(result);
}

}  // namespace vngen

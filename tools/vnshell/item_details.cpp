/*
 * Reads a MAPI message into plain strings and numbers and formats those as console lines.
 * ReadItemDetails copies what it needs out of MAPI's buffers, so ItemDetailLines works without the
 * message and needs no particular thread for MAPI's sake. Missing properties keep their defaults,
 * which the formatting turns into "unknown" or a left-out line. The details keep the server's text
 * as it came, and escaping happens when the lines are built.
 */
#include "tools/vnshell/item_details.h"

#include "tools/vnshell/console_text.h"
#include "tools/vnshell/held_interface.h"

namespace vnshell {
namespace {

// A string property of the message, empty when it has none.
std::u16string TextProperty(IMAPIProp* object, ULONG tag) {
  LPSPropValue value = nullptr;
  std::u16string text;
  // Value is a union, so the type is checked before lpszW is read as a pointer. The text is copied
  // before the buffer is freed.
  if (HrGetOneProp(object, tag, &value) == S_OK && PROP_TYPE(value->ulPropTag) == PT_UNICODE) text = value->Value.lpszW;
  MAPIFreeBuffer(value);
  return text;
}

// The body's start on one line: every run of blanks and line breaks one blank.
std::u16string BodyStart(const std::u16string& body, bool* cut) {
  std::u16string start;
  bool blank = false;
  size_t i = 0;
  // The limit applies to the shortened text, not to the characters read. `i` outlives the loop
  // because the search for more text starts where reading stopped; blanks alone after that point
  // do not count as a cut.
  for (; i < body.size() && start.size() < kBodyStartCharacters; ++i) {
    const char16_t c = body[i];
    const bool isBlank = c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
    if (isBlank) {
      // A blank is only remembered here and written when a visible character follows, so none
      // stands at the start or end: "  Hi \r\n there " becomes "Hi there".
      blank = !start.empty();
      continue;
    }
    if (blank) start.push_back(u' ');
    blank = false;
    start.push_back(c);
  }
  *cut = body.find_first_not_of(u" \t\r\n", i) != std::u16string::npos;
  return start;
}

// Each row's columns of a table, read whole.
template <typename RowVisitor>
HRESULT ReadRows(IMAPITable* table, const SPropTagArray* columns, RowVisitor visit) {
  LPSRowSet rows = nullptr;
  const HRESULT hr = HrQueryAllRows(table, const_cast<LPSPropTagArray>(columns), nullptr, nullptr, 0, &rows);
  if (FAILED(hr)) return hr;
  // FreeProws takes the strings along with the rows, so a visitor must copy whatever it keeps.
  for (ULONG i = 0; i < rows->cRows; ++i) visit(rows->aRow[i]);
  FreeProws(rows);
  return S_OK;
}

std::u16string RowText(const SRow& row, ULONG column, ULONG tag) {
  // MAPI returns columns in the order asked for and puts an error tag in place of a missing value.
  // Comparing the whole tag keeps that error from being read as a string pointer.
  return row.cValues > column && row.lpProps[column].ulPropTag == tag ? std::u16string(row.lpProps[column].Value.lpszW)
                                                                      : std::u16string();
}

std::string RecipientList(const std::vector<ItemRecipient>& recipients, ULONG type) {
  std::string list;
  for (const ItemRecipient& recipient : recipients) {
    if (recipient.type != type) continue;
    if (!list.empty()) list += "; ";
    list += Shown(recipient.name);
    // The address is dropped when it merely repeats the name.
    if (!recipient.address.empty() && recipient.address != recipient.name) list += " <" + Shown(recipient.address) + ">";
  }
  return list;
}

}  // namespace

// A recipient or attachment table that cannot be opened is passed over, but a failure while
// reading its rows is returned, with *details filled up to that point.
HRESULT ReadItemDetails(IMessage* message, ItemDetails* details) {
  *details = ItemDetails();
  details->subject = TextProperty(message, PR_SUBJECT_W);
  details->messageClass = TextProperty(message, PR_MESSAGE_CLASS_W);
  LPSPropValue size = nullptr;
  if (HrGetOneProp(message, PR_MESSAGE_SIZE, &size) == S_OK) details->size = size->Value.l;
  MAPIFreeBuffer(size);
  details->senderName = TextProperty(message, PR_SENDER_NAME_W);
  details->senderAddress = TextProperty(message, PR_SENDER_EMAIL_ADDRESS_W);
  details->bodyStart = BodyStart(TextProperty(message, PR_BODY_W), &details->bodyCut);

  Held<IMAPITable> recipients;
  if (SUCCEEDED(message->GetRecipientTable(MAPI_UNICODE, recipients.out()))) {
    // The macro declares a structure with room for three tags and the layout of SPropTagArray,
    // which is why it is cast for the call.
    SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_RECIPIENT_TYPE}};
    const HRESULT hr = ReadRows(recipients.p, reinterpret_cast<const SPropTagArray*>(&columns), [&](const SRow& row) {
      ItemRecipient recipient{RowText(row, 0, PR_DISPLAY_NAME_W), RowText(row, 1, PR_EMAIL_ADDRESS_W), MAPI_TO};
      if (row.cValues > 2 && row.lpProps[2].ulPropTag == PR_RECIPIENT_TYPE) recipient.type = row.lpProps[2].Value.l;
      details->recipients.push_back(std::move(recipient));
    });
    if (FAILED(hr)) return hr;
  }
  Held<IMAPITable> attachments;
  if (SUCCEEDED(message->GetAttachmentTable(MAPI_UNICODE, attachments.out()))) {
    SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_LONG_FILENAME_W, PR_DISPLAY_NAME_W}};
    const HRESULT hr = ReadRows(attachments.p, reinterpret_cast<const SPropTagArray*>(&columns), [&](const SRow& row) {
      std::u16string name = RowText(row, 0, PR_ATTACH_LONG_FILENAME_W);
      // The display name stands in for a missing file name, and a placeholder for both, so an
      // attachment is listed even when it is nameless.
      if (name.empty()) name = RowText(row, 1, PR_DISPLAY_NAME_W);
      details->attachments.push_back(name.empty() ? u"(no name)" : name);
    });
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ReadItemDetails(IMsgStore* store, const std::vector<BYTE>& entryId, ItemDetails* details) {
  Held<IMessage> message;
  ULONG type = 0;
  HRESULT hr = store->OpenEntry(static_cast<ULONG>(entryId.size()),
                                reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entryId.data())), nullptr,
                                MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(message.out()));
  if (FAILED(hr)) return hr;
  // The pointer is used as a message only after the reported type confirms it; on a mismatch Held
  // releases the object.
  return type == MAPI_MESSAGE ? ReadItemDetails(message.p, details) : MAPI_E_INVALID_OBJECT;
}

std::vector<std::string> ItemDetailLines(const ItemDetails& details) {
  std::vector<std::string> lines = {"Subject: " + Shown(details.subject), "Class: " + Shown(details.messageClass),
                                    "Size: " + (details.size < 0 ? std::string("unknown")
                                                                 : std::to_string(details.size) + " bytes")};
  // Only the start of the class is compared, so "IPM.Document.txt" counts as a document too.
  const bool document = details.messageClass.rfind(kDocumentClassPrefix, 0) == 0;
  if (!document && (!details.senderName.empty() || !details.senderAddress.empty())) {
    // With both parts the line reads "From: name <address>"; with one of them, that one stands
    // alone.
    std::string from = Shown(details.senderName.empty() ? details.senderAddress : details.senderName);
    if (!details.senderName.empty() && !details.senderAddress.empty()) from += " <" + Shown(details.senderAddress) + ">";
    lines.push_back("From: " + from);
  }
  // Recipients of another type, such as MAPI_BCC, get no line.
  for (const auto& [type, label] : {std::pair<ULONG, const char*>{MAPI_TO, "To: "}, {MAPI_CC, "Cc: "}}) {
    const std::string list = document ? std::string() : RecipientList(details.recipients, type);
    if (!list.empty()) lines.push_back(label + list);
  }
  if (!details.bodyStart.empty()) lines.push_back("Body: " + Shown(details.bodyStart) + (details.bodyCut ? " ..." : ""));
  if (!details.attachments.empty()) {
    std::string names;
    for (const std::u16string& name : details.attachments) names += (names.empty() ? "" : ", ") + Shown(name);
    lines.push_back("Attachments: " + names);
  }
  return lines;
}

}  // namespace vnshell

/*
 * Copies what a message holds into a DisplayedItem through MAPI reads. ReadShownMessage drives the
 * sequence: header fields, the three body streams, the property list, the recipients, the
 * attachments and last the bodies derived from those streams. The helpers above it each read one
 * part and copy the values out before freeing the MAPI buffers. A read that fails leaves its part
 * empty or at a default, and no error reaches the caller.
 */
#include "object_model/item_window.h"

#include <cstring>
#include <string>
#include <vector>

#include "object_model/host_core.h"

namespace vnoutlook {
namespace {

constexpr ULONG kReadPiece = 4096;

// Any type but PT_UNICODE is read as an 8-bit string, so callers pass string values only. The
// 8-bit text is widened byte by byte with no code page applied: 0xE9 becomes U+00E9. The cast to
// unsigned char stops a signed char from turning it into U+FFE9.
std::u16string TextOf(const SPropValue& value) {
  if (PROP_TYPE(value.ulPropTag) == PT_UNICODE) return value.Value.lpszW != nullptr ? value.Value.lpszW : u"";
  std::u16string text;
  if (value.Value.lpszA != nullptr)
    for (const char* at = value.Value.lpszA; *at != 0; ++at) text.push_back(static_cast<unsigned char>(*at));
  return text;
}

// The property type picks the one field that is filled: text, number, real or bytes. A type not
// listed, such as a multi-valued one, is still recorded, by its tag alone.
sim::ShownValue ShownValueOf(const SPropValue& value) {
  sim::ShownValue shown;
  shown.tag = value.ulPropTag;
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE:
    case PT_STRING8: shown.text = TextOf(value); break;
    case PT_I2: shown.number = value.Value.i; break;
    case PT_LONG: shown.number = value.Value.l; break;
    case PT_BOOLEAN: shown.number = value.Value.b != 0 ? 1 : 0; break;
    case PT_I8: shown.number = value.Value.li.QuadPart; break;
    case PT_SYSTIME:
      // A FILETIME is two 32-bit halves. The high one is widened before the shift, since shifting
      // a 32-bit value by 32 is undefined; high 1 and low 0 give 4294967296.
      shown.number = static_cast<long long>((static_cast<ULONGLONG>(value.Value.ft.dwHighDateTime) << 32) |
                                            value.Value.ft.dwLowDateTime);
      break;
    case PT_DOUBLE: shown.real = value.Value.dbl; break;
    case PT_FLOAT: shown.real = value.Value.flt; break;
    case PT_BINARY:
      if (value.Value.bin.lpb != nullptr)
        shown.bytes.assign(reinterpret_cast<const char*>(value.Value.bin.lpb), value.Value.bin.cb);
      break;
    default: break;
  }
  return shown;
}

void ReadProperties(IMessage* message, std::vector<sim::ShownValue>* shown) {
  LPSPropTagArray tags = nullptr;
  if (FAILED(message->GetPropList(MAPI_UNICODE, &tags)) || tags == nullptr) return;
  ULONG kept = 0;
  // Squeezes the object tags out in place. kept never passes i, so no tag is overwritten before it
  // is read: {text, object, long} becomes {text, long} with kept at 2.
  for (ULONG i = 0; i < tags->cValues; ++i)
    if (PROP_TYPE(tags->aulPropTag[i]) != PT_OBJECT) tags->aulPropTag[kept++] = tags->aulPropTag[i];
  tags->cValues = kept;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // GetProps answers with a success code even when some values are refused, and marks each of
  // those PT_ERROR. Hence the test for SUCCEEDED rather than S_OK, and the check of each value's
  // type.
  if (kept != 0 && SUCCEEDED(message->GetProps(tags, MAPI_UNICODE, &count, &values)) && values != nullptr)
    for (ULONG i = 0; i < count; ++i)
      if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR) shown->push_back(ShownValueOf(values[i]));
  MAPIFreeBuffer(values);
  MAPIFreeBuffer(tags);
}

// Each row becomes one recipient, and without a table or rows the list stays as it was.
void ReadRecipients(IMessage* message, std::vector<sim::ShownRecipient>* shown) {
  Held<IMAPITable> table;
  LPSRowSet rows = nullptr;
  SizedSPropTagArray(5, columns) = {5, {PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W, PR_ENTRYID}};
  if (FAILED(message->GetRecipientTable(MAPI_UNICODE, table.out())) || table.p == nullptr ||
      FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows)))
    return;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    sim::ShownRecipient recipient;
    for (ULONG v = 0; v < rows->aRow[r].cValues; ++v) {
      const SPropValue& value = rows->aRow[r].lpProps[v];
      // The whole tag is compared, type included. A column the row lacks comes back with type
      // PT_ERROR, matches no case and leaves its field at the default, so the union is read only
      // as the type asked for.
      switch (value.ulPropTag) {
        case PR_RECIPIENT_TYPE: recipient.type = value.Value.l; break;
        case PR_DISPLAY_NAME_W: recipient.name = TextOf(value); break;
        case PR_EMAIL_ADDRESS_W: recipient.address = TextOf(value); break;
        case PR_ADDRTYPE_W: recipient.addressType = TextOf(value); break;
        case PR_ENTRYID:
          if (value.Value.bin.lpb != nullptr)
            recipient.entryId.assign(reinterpret_cast<const char*>(value.Value.bin.lpb), value.Value.bin.cb);
          break;
        default: break;
      }
    }
    shown->push_back(std::move(recipient));
  }
  FreeProws(rows);
}

// One Unicode text of the message as the window's header reads it; empty without one.
std::u16string HeaderText(IMessage* message, ULONG tag) {
  LPSPropValue value = nullptr;
  std::u16string text;
  if (HrGetOneProp(message, tag, &value) == S_OK && value->Value.lpszW != nullptr) text = value->Value.lpszW;
  MAPIFreeBuffer(value);
  return text;
}

// One number of the message (a PT_LONG, or a PT_SYSTIME's FILETIME); `absent` without it.
long long HeaderNumber(IMessage* message, ULONG tag, long long absent) {
  LPSPropValue value = nullptr;
  long long number = absent;
  if (HrGetOneProp(message, tag, &value) == S_OK) {
    if (PROP_TYPE(tag) == PT_SYSTIME)
      number = static_cast<long long>((static_cast<ULONGLONG>(value->Value.ft.dwHighDateTime) << 32) |
                                      value->Value.ft.dwLowDateTime);
    else
      number = value->Value.l;
  }
  MAPIFreeBuffer(value);
  return number;
}

}  // namespace

// Reads until a piece comes back empty. A Read that fails ends the loop just as the end of the
// stream does, so the bytes gathered up to then are returned.
std::string ShownStreamBytes(IMAPIProp* object, ULONG tag) {
  Held<IStream> stream;
  if (FAILED(object->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(stream.out()))) ||
      stream.p == nullptr)
    return {};
  std::string bytes;
  char piece[kReadPiece];
  ULONG read = 0;
  while (SUCCEEDED(stream.p->Read(piece, kReadPiece, &read)) && read != 0) bytes.append(piece, read);
  return bytes;
}

void ReadShownMessage(IMessage* message, sim::DisplayedItem* shown) {
  if (message == nullptr) return;
  shown->subject = HeaderText(message, PR_SUBJECT_W);
  shown->sender = HeaderText(message, PR_SENDER_NAME_W);
  shown->displayTo = HeaderText(message, PR_DISPLAY_TO_W);
  shown->displayCc = HeaderText(message, PR_DISPLAY_CC_W);
  // Read apart from HeaderNumber so that a message without a size leaves the field as it was.
  LPSPropValue size = nullptr;
  if (HrGetOneProp(message, PR_MESSAGE_SIZE, &size) == S_OK) shown->size = size->Value.l;
  MAPIFreeBuffer(size);
  constexpr long long kNone = -1;
  shown->codePage = static_cast<long>(HeaderNumber(message, PR_INTERNET_CPID, kNone));
  // The internet code page wins, and the message code page is asked for only without one. If both
  // are missing the field stays -1, as importance does, while the two times fall back to 0.
  if (shown->codePage == kNone) shown->codePage = static_cast<long>(HeaderNumber(message, PR_MESSAGE_CODEPAGE, kNone));
  shown->importance = static_cast<long>(HeaderNumber(message, PR_IMPORTANCE, kNone));
  shown->sentTime = HeaderNumber(message, PR_CLIENT_SUBMIT_TIME, 0);
  shown->receivedTime = HeaderNumber(message, PR_MESSAGE_DELIVERY_TIME, 0);
  shown->html = ShownStreamBytes(message, PR_HTML);
  shown->compressedRtf = ShownStreamBytes(message, PR_RTF_COMPRESSED);
  // A MAPI Unicode stream is UTF-16 without a terminator.
  const std::string text = ShownStreamBytes(message, PR_BODY_W);
  // Bytes to UTF-16 units, rounding down: 10 bytes make 5 units, and an odd last byte is dropped.
  // The bytes are copied with memcpy because a char buffer may not be read through a char16_t
  // pointer.
  shown->body.resize(text.size() / sizeof(char16_t));
  if (!shown->body.empty()) std::memcpy(shown->body.data(), text.data(), shown->body.size() * sizeof(char16_t));
  ReadProperties(message, &shown->properties);
  ReadRecipients(message, &shown->recipients);
  ReadShownAttachments(message, &shown->attachments);
  // Must come after the three streams are stored, because it derives the item's bodies from html,
  // compressedRtf and body.
  ReadShownBodies(message, shown);
}

}  // namespace vnoutlook

// The reply recipients: the values put together, and the answers of the item record and the
// content loader, which hold the two sources of a server mail's sender.
#include "inbound/reply_recipients.h"

#include "inbound/message_content_loader.h"
#include "inbound/message_item_record.h"
#include "inbound/message_members_addresses.h"
#include "server/item_prop_record.h"
#include "server/object_descriptor.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/server_object_base.h"

namespace {

constexpr const WCHAR* kNameSeparator = u"; ";
// The record's address text of the mail's sender ("Name <address>").
constexpr const WCHAR* kRecordSender = u"from";

// A person's tags: name, address, address type (Unicode forms).
using PersonTags = ULONG[3];
// The order matters: ReadPerson and AddReplyRecipientsOfFile take index 0 as the name, 1 as the
// address and 2 as the address type.
constexpr PersonTags kSentRepresentingTags = {PR_SENT_REPRESENTING_NAME_W, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W,
                                              PR_SENT_REPRESENTING_ADDRTYPE_W};
constexpr PersonTags kSenderTags = {PR_SENDER_NAME_W, PR_SENDER_EMAIL_ADDRESS_W, PR_SENDER_ADDRTYPE_W};

// Any other type, PT_ERROR included, reads as empty text, so a missing address or address type
// makes the person incomplete instead of failing the call.
std::u16string PersonValueText(const SPropValue& value) {
  if (PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW) return value.Value.lpszW;
  if (PROP_TYPE(value.ulPropTag) == PT_STRING8 && value.Value.lpszA) return WideOfAnsi(value.Value.lpszA);
  return {};
}

// One text of a person: the loader's value in either width, else the cached object's.
std::u16string PersonText(const MessageContentLoader& loader, ULONG tag, MAPIObject* cached) {
  const SPropValue* loaded = loader.FindLoaded(tag);
  if (!loaded) loaded = loader.FindLoaded(CHANGE_PROP_TYPE(tag, PT_STRING8));
  // A loaded value decides even when its text is empty; the cached object is asked only when the
  // loader holds neither width.
  if (loaded) return PersonValueText(*loaded);
  if (!cached) return {};
  SizedSPropTagArray(1, asked) = {1, {tag}};
  MAPIPropValues read(1);
  if (FAILED(cached->ReadProps(reinterpret_cast<const SPropTagArray*>(&asked), read)) || read.Count() == 0) return {};
  return PersonValueText(read[0]);
}

// Overwrites all three fields whatever the result, so the same person can be passed again for the
// next set of tags without keeping parts of the first.
bool ReadPerson(const MessageContentLoader& loader, const PersonTags& tags, MAPIObject* cached, ReplyPerson& person) {
  person.name = PersonText(loader, tags[0], cached);
  person.address = PersonText(loader, tags[1], cached);
  person.type = PersonText(loader, tags[2], cached);
  return person.Complete();
}

}  // namespace

// Compares whole tags, so the right property id with another type, such as PT_UNSPECIFIED, does
// not match.
bool IsReplyRecipientTag(ULONG tag) {
  return tag == PR_REPLY_RECIPIENT_ENTRIES || tag == PR_REPLY_RECIPIENT_NAMES_A || tag == PR_REPLY_RECIPIENT_NAMES_W;
}

HRESULT ReplyRecipientValues::Add(LPMAPISUP support, const ReplyPerson& person) {
  if (!support || !person.Complete()) return E_FAIL;
  // With no name, the address serves as both the one-off entry's display name and the text in the
  // names list.
  const std::u16string& name = person.name.empty() ? person.address : person.name;
  ULONG bytes = 0;
  LPENTRYID entryId = nullptr;
  // MAPI_UNICODE tells the support object that the three strings are wide, whatever LPTSTR means
  // in this build.
  const HRESULT made = support->CreateOneOff(reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(name.c_str())),
                                             reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(person.type.c_str())),
                                             reinterpret_cast<LPTSTR>(const_cast<WCHAR*>(person.address.c_str())),
                                             MAPI_UNICODE, &bytes, &entryId);
  if (FAILED(made) || !entryId) {
    MAPIFreeBuffer(entryId);
    return E_FAIL;
  }
  SBinary entry{};
  entry.cb = bytes;
  entry.lpb = reinterpret_cast<BYTE*>(entryId);
  // The identifier is freed right after this call, so the list has to hold its own copy of the
  // bytes.
  const HRESULT added = entries_.AddEntry(entry);
  MAPIFreeBuffer(entryId);
  if (FAILED(added)) return added;
  // Names and count change only once the entry is in the list, which keeps the two values in step:
  // a failed person appears in neither. Adding Ann and then Bob gives "Ann; Bob".
  if (!names_.empty()) names_ += kNameSeparator;
  names_ += name;
  ++count_;
  return S_OK;
}

HRESULT ReplyRecipientValues::AddValue(ULONG tag, MAPIPropValues& out) {
  if (count_ == 0) return out.AddErrorValue(tag);
  if (tag == PR_REPLY_RECIPIENT_ENTRIES) {
    // The list has to be built before its pointer and size are read.
    const HRESULT built = entries_.Build();
    if (FAILED(built)) return built;
    return out.AddBinary(tag, entries_.List(), entries_.Size());
  }
  if (tag == PR_REPLY_RECIPIENT_NAMES_W) return out.AddStringW(tag, names_.c_str());
  return out.AddStringA(tag, AnsiOfWide(names_).c_str());
}

HRESULT AddReplyRecipientsOfFile(IMessage* file, LPMAPISUP support, ULONG tag, MAPIPropValues& out) {
  if (!file || !IsReplyRecipientTag(tag)) return E_INVALIDARG;
  // Sent-representing comes first; a failed read or an incomplete person moves on to the sender
  // tags. Once a person is complete, a failure to add it ends the search.
  for (const PersonTags* tags : {&kSentRepresentingTags, &kSenderTags}) {
    SizedSPropTagArray(3, asked) = {3, {(*tags)[0], (*tags)[1], (*tags)[2]}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (FAILED(file->GetProps(reinterpret_cast<LPSPropTagArray>(&asked), MAPI_UNICODE, &count, &values)) || !values) {
      MAPIFreeBuffer(values);
      continue;
    }
    ReplyPerson person;
    // GetProps answers in the order of the asked tags and puts a PT_ERROR value where a property
    // is missing, so the three positions can be read directly.
    if (count == 3) person = {PersonValueText(values[0]), PersonValueText(values[1]), PersonValueText(values[2])};
    // The texts were copied into the person above, so the buffer is no longer needed.
    MAPIFreeBuffer(values);
    if (!person.Complete()) continue;
    ReplyRecipientValues reply;
    const HRESULT added = reply.Add(support, person);
    if (FAILED(added)) return added;
    return reply.AddValue(tag, out);
  }
  return MAPI_E_NOT_FOUND;
}

// Answers from the record's "from" text. A result of 1 means that there is nothing to answer:
// another tag, no record, an empty text or an incomplete address. Once the sender is complete, a
// missing support object gives E_FAIL instead.
HRESULT MessageItemRecord::GetReplyRecipientProps(ULONG tag, LPMAPISUP support, MAPIPropValues& out) const {
  const BYTE* record = IsReplyRecipientTag(tag) ? OwnedRecord() : nullptr;
  if (!record) return 1;
  const WCHAR* from = nullptr;
  if (ItemPropRecord::GetNamedString(record, kRecordSender, &from) != S_OK || !from || !*from) return 1;
  const ParsedAddress parsed = ParseAddressText(from);
  const ReplyPerson sender{parsed.name, parsed.address, parsed.type};
  if (!sender.Complete()) return 1;
  ReplyRecipientValues reply;
  const HRESULT added = reply.Add(support, sender);
  if (FAILED(added)) return added;
  return reply.AddValue(tag, out);
}

// Tries the sources in a fixed order and stops at the first that applies: the loaded value, a
// value the item lists, the sender from loaded or cached properties, and last the record's "from"
// text.
HRESULT MessageContentLoader::GetReplyRecipientProps(ULONG tag, MAPIPropValues& out, MAPIObject* cached) {
  if (!IsReplyRecipientTag(tag)) return 1;
  if (const SPropValue* loaded = FindLoaded(tag)) return out.AddValueCopy(*loaded);
  // A value stored with the item (Outlook's own, kept by the upload) answers as it stands:
  // from the cache when it holds it, else from the record or the server.
  if (LoadNamedPropTags() == S_OK && NamedTagsContain(tag)) {
    // Returning 1 appends nothing and leaves the answer to the cached object, which already has
    // the property.
    if (cached && cached->HasPropId(tag)) return 1;
    bool pending = false;
    return GetProp(tag, nullptr, out, kRecordOptionPlain, &pending);
  }
  // Else the sender alone: the one the mail was sent for, else the one who sent it.
  LPMAPISUP support = owner_ ? owner_->GetSupport() : nullptr;
  ReplyPerson sender;
  // The sender tags are read only when the sent-representing person is incomplete; the two are
  // never mixed into one person.
  if (ReadPerson(*this, kSentRepresentingTags, cached, sender) || ReadPerson(*this, kSenderTags, cached, sender)) {
    ReplyRecipientValues reply;
    const HRESULT added = reply.Add(support, sender);
    if (FAILED(added)) return added;
    return reply.AddValue(tag, out);
  }
  return record_ ? record_->GetReplyRecipientProps(tag, support, out) : 1;
}

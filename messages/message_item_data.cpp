// MessageItemData: its loads from a reply object, an item record and a server item, the
// values written to a message, the uploader, the copy into another message and the texts
// built from the server's address.
#include "messages/message_item_data.h"

#include <cctype>
#include <cstring>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "folders/server_item_row_record.h"
#include "inbound/message_item_record.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "support/time_values.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "messages/message_object.h"
#include "messages/message_upload.h"
#include "server/folder_descriptor.h"
#include "messages/message_urls.h"
#include "messages/pages/page_values.h"
#include "state/global_options.h"
#include "store/server_uploads.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_format.h"
#include "server/object_handles.h"
#include "server/propfind_dates.h"
#include "server/reply_objects.h"
#include "support/wide_strings.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/server.h"

// The order carries meaning: IsComputedTagList accepts the first kAlwaysComputedCount entries for
// any message, the rest just for documents that are not in server-document mode. 0x0E080003 stands
// in both parts, and AddTagIfNew keeps it from being listed twice.
const ULONG kMessageComputedTags[27] = {
    0x0E170003, 0x0E070003, 0x0E080003, 0x0037001F, 0x0049001F, 0x30070040, 0x30080040, 0x00150040, 0x0E060040,
    0x00390040, 0x0C1A001F, 0x005A001F, 0x0042001F, 0x0C190102, 0x00410102, 0x0E04001F, 0x0074001F, 0x0E03001F,
    0x0073001F, 0x0070001F, 0x0E080003, 0x004F0102, 0x0050001F, 0x0E1B000B, 0x0E1F000B, 0x10090102, 0x1000001F};
// IsComputedTagList accepts these whatever the base type is.
const ULONG kMessageIdentityTags[15] = {0x0FFE0003, 0x0FFF0102, 0x0FF90102, 0x300B0102, 0x001A001E,
                                        0x3001001F, 0x0FF60102, 0x0FF70003, 0x0FF40003, 0x0FF50003,
                                        0x30000003, 0x30050003, 0x0E090102, 0x0E05001F, 0x36010003};

namespace {

// Covers the entries up to and including 0x0E060040; 0x00390040 at index 9 is the first that
// depends on the document test.
constexpr ULONG kAlwaysComputedCount = 9;
// Stands in for the length of summaries and notifications, whatever length the server gives.
constexpr LONG kSummaryContentLength = 4096;
constexpr const WCHAR* kClientDataSmartNoAttach = u"PrSmartNoAttach";
constexpr const WCHAR* kClientDataSecureAttach = u"PrSecureAttach";
constexpr const WCHAR* kClientDataSender = u"PrSender";
constexpr const WCHAR* kNameAttachmentCount = u"getattachmentcount";
constexpr const WCHAR* kNameSize = u"size";
constexpr const char* kClassNotePrefix = "IPM.Note";
// Owner names the server writes for nobody.
constexpr const WCHAR* kOwnerBlank = u" ";
// Compared as a whole, leading space included; the number is the largest unsigned 32-bit value.
constexpr const WCHAR* kOwnerUnknownUser = u" (User-4294967295)";
// Date reads are bracketed by these options.
constexpr ULONG kDateOptionsBefore = vnclient::kOptionsSet | vnclient::kOptionDateForm;
constexpr ULONG kDateOptionsAfter = vnclient::kOptionsClear | vnclient::kOptionDateForm;
// Texts of the sender of links, posts and wikis.
constexpr UINT IDS_SENDER_CARE_OF_CONTAINER = 1102;
constexpr UINT IDS_SENDER_CONTAINER = 1098;
constexpr UINT IDS_SENDER_CARE_OF = 1101;
constexpr ULONG kNewMessageFlags = MSGFLAG_READ | MSGFLAG_UNSENT;
// The slots of the kept file times of the item's dates.
constexpr size_t kKnownCreation = 0;
constexpr size_t kKnownModification = 1;

// A null text from WString becomes an empty string, because building a u16string from a null
// pointer is undefined.
std::u16string DecodeUtf8Text(std::string_view text) {
  WString wide;
  wide.AssignCodePage(CP_UTF8, text.data(), static_cast<int64_t>(text.size()));
  return wide.GetText() ? std::u16string(wide.GetText()) : std::u16string();
}

// A decimal number of a reply property; false when absent or not a number.
bool ReplyNumber(const VnXmlObject& reply, std::string_view name, LONG* value) {
  std::string_view text;
  if (!reply.FindProp(name, &text)) return false;
  return ParseServerDecimal(DecodeUtf8Text(text), value);
}

// Works on a copy because SystemTimeToVariantTime takes a non-const pointer. The result 0 means
// "no date" throughout this class, so a failed conversion looks like an absent date.
DATE SystemTimeToDate(const SYSTEMTIME& time) {
  SYSTEMTIME copy = time;
  DATE date = 0;
  return SystemTimeToVariantTime(&copy, &date) ? date : 0;
}

// Gives 0 both for a missing property and for a text the parser does not accept.
DATE ReplyIsoDate(const VnXmlObject& reply, std::string_view name) {
  std::string_view text;
  if (!reply.FindProp(name, &text)) return 0;
  PropfindDateParser parser(text.data(), static_cast<int32_t>(text.size()));
  return parser.ParseIso8601() == 1 ? SystemTimeToDate(parser.Time()) : 0;
}

// Accepts a second result besides 1: a date with a numeric zone in place of a zone name is still
// used.
DATE ReplyHttpDate(const VnXmlObject& reply, std::string_view name) {
  std::string_view text;
  if (!reply.FindProp(name, &text)) return 0;
  PropfindDateParser parser(text.data(), static_cast<int32_t>(text.size()));
  const HRESULT parsed = parser.ParseRfc1123();
  return parsed == 1 || parsed == kDateHasNumericZone ? SystemTimeToDate(parser.Time()) : 0;
}

// The client_data number of a key in a reply's "client_data" text.
bool ReplyClientNumber(const VnXmlObject& reply, const WCHAR* key, LONG* number) {
  std::string_view text;
  if (!reply.FindProp("client_data", &text)) return false;
  return FindClientDataNumberInText(DecodeUtf8Text(text), key, number) == S_OK;
}

// Raises a to z and leaves other characters as they are, so the result does not depend on the
// locale.
std::u16string UpperCase(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

}  // namespace

// ---- Free rules -----------------------------------------------------------------------------

int IsFetchableMessageTag(ULONG tag) {
  // Must come first, since this block lies inside the range 0x10000000 to 0x5FFFFFFF accepted
  // below. For example 0x340D0003 gives 0 here, while 0x3007 0040 written as 0x30070040 passes on
  // and gives 1.
  if (tag >= 0x3400000B && tag <= 0x35E70102) return 0;
  if (tag < 0x0E000000) return 1;
  if (tag >= 0x80000000) return 1;
  if (tag >= 0x10000000 && tag < 0x60000000) return 1;
  if (tag >= 0x68000000 && tag < 0x7C000000) return 1;
  // What is left are the gaps between the ranges: 0x0E000000 to 0x0FFFFFFF, 0x60000000 to
  // 0x67FFFFFF and 0x7C000000 to 0x7FFFFFFF.
  return 0;
}

// ---- Construction ---------------------------------------------------------------------------

MessageItemData::MessageItemData(MessageRuleSubject* message, VNMAPICommon* owner)
    : message_(message), descriptor_(message->Descriptor()), record_(owner), loader_(owner, &record_) {}

// The uploader goes first, while the calendar, the record and the loader still exist; the members'
// own destruction follows this body.
MessageItemData::~MessageItemData() {
  uploader_.reset();
  calendar_.reset();
}

bool MessageItemData::ClassBeginsWith(const char* prefix) const {
  return descriptor_.ClassBeginsWith(prefix) == 1;
}

bool MessageItemData::IsMail() const { return descriptor_.GetBaseTypeCode() == kTypeMailMessage; }
bool MessageItemData::IsEvent() const { return descriptor_.GetBaseTypeCode() == kTypeEvent; }
bool MessageItemData::IsServerView() const { return descriptor_.IsServerItemView() != 0; }
bool MessageItemData::HasId() const { return descriptor_.GetObjectId() != 0; }

// With a count of 0 or less neither the attachment flag nor smartNoAttach_ changes. With
// attachments the flag is set for each class, and for the S/MIME class smartNoAttach_ is decided
// anew: 0 when a nonzero secure mark was found, 1 when the mark is 0 or missing. Callers therefore
// read their own smart mark before calling this.
void MessageItemData::ApplyAttachmentRule(LONG count, bool secureAttach, bool secureAttachFound) {
  attachmentCount_ = count;
  if (count <= 0) return;
  if (ClassBeginsWith(kClassSmime)) {
    if (secureAttachFound && secureAttach) {
      flagsWord_ |= kItemFlagHasAttach;
      smartNoAttach_ = 0;
    } else {
      smartNoAttach_ = 1;
      flagsWord_ |= kItemFlagHasAttach;
    }
  } else {
    flagsWord_ |= kItemFlagHasAttach;
  }
}

// Takes the owner, and the last modifier when the owner is blank or one of the placeholder names.
// Overwrites senderText_ even with an empty text when neither name is known.
void MessageItemData::TakeOwnerName(IItemObj* item) {
  OwnedBstr owner;
  item->GetOwner(owner.Out());
  std::u16string name = owner.Text();
  if (name == kOwnerBlank || name == kOwnerUnknownUser) name.clear();
  if (name.empty()) {
    OwnedBstr modifier;
    item->GetLastModifier(modifier.Out());
    name = modifier.Text();
  }
  senderText_ = name;
}

// ---- Loads ------------------------------------------------------------------------------------

HRESULT MessageItemData::LoadFromXmlObject(const VnXmlObject& reply) {
  // Assigned, not merged, so flags of an earlier load are dropped before the cases below add
  // theirs.
  flagsWord_ = kItemFlagsLoaded;
  LONG length = -1;
  // The second name is tried when the first is absent or no number; -1 stands for an unknown
  // length.
  if (!ReplyNumber(reply, "getcontentlength", &length) && !ReplyNumber(reply, "size", &length)) length = -1;
  contentLength_ = length;
  creationDate_ = ReplyIsoDate(reply, "creationdate");
  modificationDate_ = ReplyHttpDate(reply, "getlastmodified");
  expirationDate_ = ReplyIsoDate(reply, "expiration_date");

  // Searches the successful properties for a reference with a nonempty display name. An element
  // without one does not end the search, and the output is written just on success.
  auto referenceName = [&reply](std::string_view property, std::u16string* out) {
    const VnXmlPropertySet* set = reply.SuccessfulSet();
    if (!set) return false;
    for (const VnXmlElement& element : *set) {
      if (!element.Is(property)) continue;
      std::string_view name;
      if (element.GetRefDisplayName(&name) && !name.empty()) {
        *out = DecodeUtf8Text(name);
        return true;
      }
    }
    return false;
  };
  // The last modifier wins over the owner; when neither has a name, senderText_ keeps its value.
  auto ownerSender = [&]() {
    std::u16string name;
    if (referenceName("modified_by", &name) || referenceName("entityowner", &name)) senderText_ = name;
  };

  const ULONG messageFlags = message_->GetStateFlags();
  // Summaries and notifications leave before the switch, so they get dates and a sender but no
  // attachment state and no calendar record.
  if (messageFlags & kMsgSummaryOrNotification) {
    if (messageFlags & kMsgNotification) flagsWord_ &= ~MSGFLAG_READ;
    contentLength_ = kSummaryContentLength;
    ownerSender();
    return S_OK;
  }
  switch (descriptor_.GetBaseTypeCode()) {
    case kTypeDocument:
      ownerSender();
      break;
    case kTypeEvent:
      // An event gets a fresh calendar record and then shares the sender lookup of links, posts
      // and wikis.
      calendar_ = std::make_unique<CalendarEventRecord>();
      [[fallthrough]];
    case kTypeURL:
    case kTypeBulletin:
    case kTypeWiki: {
      std::string_view text;
      if (reply.FindProp("client_data", &text)) {
        // "PrSender" of the client data, when it carries one.
        const std::u16string data = DecodeUtf8Text(text);
        const size_t at = data.find(kClientDataSender);
        if (at != std::u16string::npos) {
          // Takes the text between the brackets that follow the key. In PrSender({Ann}) the key is
          // at 0, open is 8 and close is 13, so 13 - 8 - 2 = 3 characters are taken from position
          // 10. Without a complete pair senderText_ is left alone.
          const size_t open = data.find(u"({", at);
          const size_t close = data.find(u"})", at);
          if (open != std::u16string::npos && close != std::u16string::npos && close > open)
            senderText_ = data.substr(open + 2, close - open - 2);
        }
      }
      break;
    }
    case kTypeMailMessage: {
      LONG flag = 0;
      // Read before ApplyAttachmentRule, which may replace the mark for an S/MIME message.
      if (ReplyClientNumber(reply, kClientDataSmartNoAttach, &flag) && flag != 0) smartNoAttach_ = 1;
      LONG count = 0;
      if (!ReplyNumber(reply, "getattachmentcount", &count)) count = 0;
      LONG secure = 0;
      const bool secureFound = ReplyClientNumber(reply, kClientDataSecureAttach, &secure);
      ApplyAttachmentRule(count, secure != 0, secureFound);
      break;
    }
    default:
      break;
  }
  return S_OK;
}

// Prefers the size in the record's header. A header value of 0 or -1 counts as not given, and the
// named size is asked instead; -1 comes back when that is missing too.
LONG MessageItemData::RecordContentLength(const BYTE* record) {
  const int32_t headerLength = static_cast<int32_t>(item_record::ReadU32(record + item_record::kContentSizeOffset));
  if (headerLength != 0 && headerLength != -1) return headerLength;
  int32_t named = -1;
  return ItemPropRecord::GetNamedInt(record, kNameSize, &named) == S_OK ? named : -1;
}

// The full load of a mail message, also used by LoadFromServerItem. It leaves senderText_ as it
// is, and a date missing from the record becomes 0, replacing a date held before.
HRESULT MessageItemData::LoadFromPropRecord(const BYTE* record) {
  if (!record) return E_INVALIDARG;
  flagsWord_ = kItemFlagsLoaded;
  contentLength_ = RecordContentLength(record);
  LONG flag = 0;
  if (FindClientDataNumber(record, kClientDataSmartNoAttach, &flag) == S_OK && flag == 1) smartNoAttach_ = 1;
  int32_t count = 0;
  // A missing count is taken as no attachments, which makes ApplyAttachmentRule leave the flags
  // alone.
  if (ItemPropRecord::GetNamedInt(record, kNameAttachmentCount, &count) != S_OK) count = 0;
  LONG secure = 0;
  const bool secureFound = FindClientDataNumber(record, kClientDataSecureAttach, &secure) == S_OK;
  ApplyAttachmentRule(count, secure != 0, secureFound);
  DATE date = 0;
  creationDate_ = ItemPropRecord::GetVariantDateById(record, kItemPropCreated, &date) == S_OK ? date : 0;
  date = 0;
  modificationDate_ = ItemPropRecord::GetVariantDateById(record, kItemPropModified, &date) == S_OK ? date : 0;
  date = 0;
  expirationDate_ = ItemPropRecord::GetVariantDateById(record, kItemPropExpiration, &date) == S_OK ? date : 0;
  return S_OK;
}

HRESULT MessageItemData::LoadFromServerItem(IItemObj* item) {
  if (!item) return E_INVALIDARG;
  // The extra reference goes to heldItem, which gives it back on each way out, the early returns
  // included.
  item->AddRef();
  HeldRef<IItemObj> heldItem(item);
  flagsWord_ = kItemFlagsLoaded;
  const ULONG messageFlags = message_->GetStateFlags();
  // Switches the date form on for one read at a time and clears it straight after, so that other
  // calls on the item do not run with it. A failed read leaves the member as it was.
  auto readDates = [&](bool withExpiry) {
    DATE date = 0;
    item->SetOptions(kDateOptionsBefore);
    if (SUCCEEDED(item->GetCreationDate(&date))) creationDate_ = date;
    item->SetOptions(kDateOptionsAfter);
    date = 0;
    item->SetOptions(kDateOptionsBefore);
    if (SUCCEEDED(item->GetModificationDate(&date))) modificationDate_ = date;
    item->SetOptions(kDateOptionsAfter);
    if (!withExpiry) return;
    date = 0;
    item->SetOptions(kDateOptionsBefore);
    if (SUCCEEDED(item->GetExpiryDate(&date))) expirationDate_ = date;
    item->SetOptions(kDateOptionsAfter);
  };

  if (messageFlags & kMsgSummaryOrNotification) {
    // Replaces the whole flag word, so the loaded flags set above are gone for a notification.
    if (messageFlags & kMsgNotification) flagsWord_ = MSGFLAG_UNMODIFIED;
    contentLength_ = kSummaryContentLength;
    TakeOwnerName(item);
    readDates(false);
    return S_OK;
  }
  const int base = descriptor_.GetBaseTypeCode();
  if (base == kTypeMailMessage) {
    VARIANT record;
    VariantInit(&record);
    HRESULT hr = item->GetPropRecord(&record);
    // Accepts a record given by reference to bytes and nothing else. The variant owns no memory in
    // that form, so it needs no clearing.
    if (SUCCEEDED(hr)) hr = V_VT(&record) == (VT_UI1 | VT_BYREF) ? LoadFromPropRecord(record.pbVal) : E_UNEXPECTED;
    // Mail ends here: its dates came from the record, and ApplyItemDates is not run for it.
    return hr;
  }
  if (base == kTypeDocument) {
    LONG size = -1;
    if (SUCCEEDED(item->GetSize(&size))) contentLength_ = size;
    if (ClassBeginsWith(kClassNotePrefix)) {
      IItemCollection* children = nullptr;
      LONG count = 0;
      // A document with a mail class counts real children. When the children can't be had, count
      // stays 0 and the flag is not set.
      if (SUCCEEDED(item->GetChildren(vnclient::kChildrenAttachments, &children)) && children) {
        children->GetCount(&count);
        children->Release();
      }
      if (count != 0) flagsWord_ |= kItemFlagHasAttach;
    } else if (descriptor_.GetFamily() == kFamilyDocument && descriptor_.GetTypeCode() == kTypeDocument) {
      // The content is the document's one attachment; a custom class lists none.
      flagsWord_ |= kItemFlagHasAttach;
    }
    TakeOwnerName(item);
  } else if (base == kTypeEvent || base == kTypeURL || base == kTypeBulletin || base == kTypeWiki) {
    if (base == kTypeEvent) {
      calendar_ = std::make_unique<CalendarEventRecord>();
      calendar_->LoadFromItem(item);
    }
    std::u16string label;
    std::u16string containerName;
    IItemObj* container = nullptr;
    // The container's class name and display name are wanted for the composed sender below;
    // without a container both stay empty.
    if (SUCCEEDED(item->GetContainer(&container)) && container) {
      OwnedBstr text;
      container->GetClassNameText(text.Out());
      label = text.Text();
      container->GetDisplayName(text.Out());
      containerName = text.Text();
      container->Release();
    }
    OwnedBstr senderName(kClientDataSender);
    OwnedVariant sender;
    // A sender stored with the item is used word for word; otherwise one is composed from the
    // owner and the container.
    if (item->GetProperty(senderName.Get(), vnclient::kKindText, sender.Out()) == S_OK &&
        V_VT(&sender.Get()) == VT_BSTR && sender.Get().bstrVal) {
      senderText_ = sender.Get().bstrVal;
    } else {
      TakeOwnerName(item);
      // Copied first because senderText_ is replaced by the composed text below.
      const std::u16string owner = senderText_;
      WString text;
      // Three forms: owner with container, container alone when no owner is known, and owner alone
      // when the container has no name. The last is also used when both are missing.
      if (!containerName.empty() && !owner.empty()) {
        text.FormatResource(IDS_SENDER_CARE_OF_CONTAINER, owner.c_str(), label.c_str(), containerName.c_str());
      } else if (!containerName.empty()) {
        text.FormatResource(IDS_SENDER_CONTAINER, label.c_str(), containerName.c_str());
      } else {
        text.FormatResource(IDS_SENDER_CARE_OF, owner.c_str());
      }
      senderText_ = text.GetText() ? text.GetText() : u"";
    }
  } else if (IsWeblogEntryTypeCode(descriptor_.GetTypeCode(), GetWeblogEntryTypeCode())) {
    TakeOwnerName(item);
  }
  // The dates have to be read before ApplyItemDates, which derives the delivery time from the
  // modification date.
  readDates(true);
  ApplyItemDates();
  return S_OK;
}

HRESULT MessageItemData::LoadFromDocumentRecord(const ServerItemRowRecord& read, const std::u16string& sender) {
  // Refuses what needs more than the row record: summaries, other base types, and documents with a
  // mail class, whose attachments must be counted on the item. Nothing has been changed at this
  // point.
  if ((message_->GetStateFlags() & kMsgSummaryOrNotification) || descriptor_.GetBaseTypeCode() != kTypeDocument ||
      ClassBeginsWith(kClassNotePrefix))
    return E_INVALIDARG;
  flagsWord_ = kItemFlagsLoaded;
  contentLength_ = read.contentSize;
  // The content is the document's one attachment; a custom class lists none.
  if (descriptor_.GetFamily() == kFamilyDocument && descriptor_.GetTypeCode() == kTypeDocument)
    flagsWord_ |= kItemFlagHasAttach;
  senderText_ = sender;
  creationDate_ = FileTimeToOleDate(read.created);
  modificationDate_ = FileTimeToOleDate(read.modified);
  // Keeps the file times next to the dates, so that AddDate can answer without converting the date
  // back.
  KnowDateTime(kKnownCreation, creationDate_, read.created);
  KnowDateTime(kKnownModification, modificationDate_, read.modified);
  // A file time with both halves zero means no expiry and becomes date 0.
  expirationDate_ = read.expiry.dwLowDateTime || read.expiry.dwHighDateTime ? FileTimeToOleDate(read.expiry) : 0;
  ApplyItemDates(&read.modified);
  return S_OK;
}

HRESULT MessageItemData::LoadDocumentRow(VNMAPIFolder& folder, const BYTE* record, ULONG length) {
  // The marks a row asks for are found in the same pass over the record as the document.
  item_record::EntryView marks[std::size(kRecordMarkTags)];
  // One read collects the document's fields and the extra entries; extraFound points at the local
  // array above, which is handed on once the load has succeeded.
  ServerItemRowRecord read;
  read.extraQueries = MessageItemRecord::MarkQueries();
  read.extraCount = std::size(kRecordMarkTags);
  read.extraFound = marks;
  std::u16string sender;
  std::string handleClass;
  // S_FALSE tells the caller to load the message another way. The descriptor may already have been
  // filled from the record by then, so that other load has to set it again.
  if (folder.ReadDocumentRowRecord(record, length, &read, &sender, &handleClass) != S_OK ||
      descriptor_.InitFromDocumentRecord(message_->DescriptorOwner(), read.classCode, read.objectId,
                                                    handleClass, read.name, read.fileName, read.messageClass) != S_OK)
    return S_FALSE;
  // A document the descriptor took for another kind is read from the client's item.
  if (FAILED(LoadFromDocumentRecord(read, sender))) return S_FALSE;
  // Comes last, so that a row given up above leaves no marks in record_.
  record_.TakeMarkEntries(marks);
  return S_OK;
}

void MessageItemData::KnowDateTime(size_t slot, DATE date, const FILETIME& time) {
  // The shortcut gives what the trip through the date gives, and nothing where it gives none.
  KnownDateTime& known = knownTimes_[slot];
  // Cleared first, so a date that can't be converted does not leave an older file time in the
  // slot.
  known = KnownDateTime{};
  FILETIME through{};
  if (date != 0 && FileTimeThroughOleDate(time, &through)) known = KnownDateTime{date, through};
}

// Fills in what follows from the dates. The optional file time replaces modificationDate_ as the
// source of the delivery time and goes through the same rounding as a date would.
void MessageItemData::ApplyItemDates(const FILETIME* modified) {
  const bool asViews = (CurrentOptions()->OptionWord3 & kOptions3ServerItemsAsViews) != 0;
  // Server documents shown as views are treated like ordinary items.
  if (!(message_->GetStateFlags() & kMsgServerDocument) || asViews) {
    FILETIME delivery{};
    const bool dated = modified ? FileTimeThroughOleDate(*modified, &delivery)
                                : modificationDate_ != 0 && OleDateToFileTime(modificationDate_, &delivery);
    // Without a usable modification time the descriptor keeps the delivery time it has.
    if (dated) descriptor_.SetDeliveryTime(delivery);
    // An unknown creation date falls back to the modification date, so both show the same moment.
    if (creationDate_ == 0) creationDate_ = modificationDate_;
  } else {
    // A server document gets no delivery time, and one of the note family also loses its display
    // name.
    if (descriptor_.GetFamily() == kFamilyNote) descriptor_.SetDisplayName(u"");
    descriptor_.SetDeliveryTime(FILETIME{});
  }
}

// Restores the members from values already cached. Nothing is marked as written and no server item
// is told, unlike in AbsorbWrittenProp.
void MessageItemData::TakeCachedValues(const SPropValue* values, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    const SPropValue& value = values[i];
    switch (value.ulPropTag) {
      case PR_MESSAGE_FLAGS:
        flagsWord_ = static_cast<ULONG>(value.Value.l);
        break;
      case PR_MSG_STATUS:
        status_ = static_cast<ULONG>(value.Value.l);
        break;
      case PR_CREATION_TIME:
        creationDate_ = FileTimeToOleDate(value.Value.ft);
        break;
      case PR_LAST_MODIFICATION_TIME:
        modificationDate_ = FileTimeToOleDate(value.Value.ft);
        break;
      case PR_SENDER_NAME_W:
        // The sender is kept here for server item views alone; for other messages the cached value
        // is passed over.
        if (value.Value.lpszW && IsServerView()) senderText_ = value.Value.lpszW;
        break;
      default:
        break;
    }
  }
}

HRESULT MessageItemData::InitForNewMessage() {
  flagsWord_ = kNewMessageFlags;
  const HRESULT hr = CreateUploader();
  // MAPI_E_NOT_FOUND is no failure here: a new message may go on without a server item. Other
  // errors, such as MAPI_E_NO_SUPPORT from a store without uploads, are returned.
  return FAILED(hr) && hr != MAPI_E_NOT_FOUND ? hr : S_OK;
}

// ---- Tags -------------------------------------------------------------------------------------

HRESULT MessageItemData::AddComputedTags(MAPIPropTagArray2& tags) {
  // Collects the descriptor's tags, the computed tags and the loader's named tags, in that order.
  // After the first failure the remaining loops add nothing and that failure is returned.
  MAPIPropTagList served(static_cast<ULONG>(std::size(kMessageComputedTags)));
  HRESULT hr = VNObjectDescriptorMessage::AddServedTags(served);
  for (ULONG i = 0; SUCCEEDED(hr) && i < served.Count(); ++i) hr = tags.AddTagIfNew(served.TagAt(i));
  for (ULONG tag : kMessageComputedTags)
    if (SUCCEEDED(hr)) hr = tags.AddTagIfNew(tag);
  // When the named tags can't be loaded the list simply goes without them; this is not an error.
  if (SUCCEEDED(hr) && loader_.LoadNamedPropTags() == S_OK)
    for (ULONG tag : loader_.NamedTags())
      if (SUCCEEDED(hr)) hr = tags.AddTagIfNew(tag);
  return hr;
}

// Answers 1 when no tag of the list needs the stored message. One unknown tag is enough for 0, a
// null list gives 0, and an empty list gives 1. Tags are compared whole, so 0x0037001E does not
// match the table's 0x0037001F and passes just when the loader holds its value.
int MessageItemData::IsComputedTagList(const SPropTagArray* tags) {
  if (!tags) return 0;
  const int base = descriptor_.GetBaseTypeCode();
  // The document entries do not apply in server-document mode.
  const bool document = base == kTypeDocument && !(message_->GetStateFlags() & kMsgServerDocument);
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    bool computed = false;
    for (ULONG k = 0; k < kAlwaysComputedCount && !computed; ++k) computed = kMessageComputedTags[k] == tag;
    if (!computed && (base == kTypeMailMessage || base == kTypeEvent))
      computed = tag == 0x820D0040 || tag == 0x820E0040 || tag == 0x8223000B;
    if (!computed && document)
      for (ULONG k = kAlwaysComputedCount; k < std::size(kMessageComputedTags) && !computed; ++k)
        computed = kMessageComputedTags[k] == tag;
    for (ULONG identity : kMessageIdentityTags) computed = computed || identity == tag;
    // Asked last, after the fixed tables have failed to match.
    if (!computed) computed = loader_.HoldsValue(tag);
    if (!computed) return 0;
  }
  return 1;
}

// Queues the tag with the loader and still reports "not handled", so the request does not end the
// caller's own handling.
HRESULT MessageItemData::RequestMissingProp(ULONG tag) {
  // A message without an object id has nothing to fetch from. In server-document mode any tag may
  // be queued, otherwise just those the loader names.
  if (HasId() && ((message_->GetStateFlags() & kMsgServerDocument) ||
                  (loader_.LoadNamedPropTags() == S_OK && loader_.NamedTagsContain(tag))))
    loader_.RequestTag(tag);
  return kRuleNotHandled;
}

// ---- Written values -------------------------------------------------------------------------

HRESULT MessageItemData::AbsorbWrittenProp(const SPropValue& value) {
  // Brings the members, the descriptor, the upload list and the server item in line with one
  // written value. The cases that return early change members only; expiry and unlisted tags go on
  // to the tracking part below.
  const ULONG tag = value.ulPropTag;
  // An error value carries no data; taking it would overwrite a member with a status code.
  if (PROP_TYPE(tag) == PT_ERROR) return kRuleNotHandled;
  // The written value answers from now on, not the one loaded from the server before.
  loader_.ForgetLoadedId(tag);
  switch (tag) {
    case PR_SENDER_NAME_A:
      if (IsServerView() && HasId() && value.Value.lpszA)
        senderText_ = std::u16string(value.Value.lpszA, value.Value.lpszA + std::strlen(value.Value.lpszA));
      return kRuleNotHandled;
    case PR_SENDER_NAME_W:
      if (IsServerView() && HasId() && value.Value.lpszW) senderText_ = value.Value.lpszW;
      return kRuleNotHandled;
    case PR_MESSAGE_FLAGS:
      flagsWord_ = static_cast<ULONG>(value.Value.l);
      return kRuleNotHandled;
    case PR_MSG_STATUS:
      status_ = static_cast<ULONG>(value.Value.l);
      return kRuleNotHandled;
    case PR_CREATION_TIME:
      creationDate_ = FileTimeToOleDate(value.Value.ft);
      return kRuleNotHandled;
    case PR_LAST_MODIFICATION_TIME:
      modificationDate_ = FileTimeToOleDate(value.Value.ft);
      return kRuleNotHandled;
    case PR_EXPIRY_TIME:
      expirationDate_ = FileTimeToOleDate(value.Value.ft);
      // Unlike the other dates, the expiry continues below, because the server item has to be told
      // of it.
      break;
    default:
      break;
  }
  // Without tracking the value is not entered for upload and the server item is not told.
  if (!(descriptor_.GetFlags() & kDescriptorTracking)) return kRuleNotHandled;
  descriptor_.AbsorbProp(value, message_->DescriptorOwner());
  // The result is ignored: when no uploader can be had, serverItem below is null and the
  // descriptor still keeps the value.
  MarkPropWritten(tag);
  IItemObj* serverItem = uploader_ ? uploader_->GetServerItem() : nullptr;
  // Read after AbsorbProp, so that a change mark set by this very write is seen.
  const ULONG descriptorFlags = descriptor_.GetFlags();
  if (serverItem) {
    bool told = false;
    if (tag == PR_EXPIRY_TIME) {
      serverItem->SetExpiryDate(expirationDate_);
      told = true;
    } else if (PROP_ID(tag) == PROP_ID(PR_MESSAGE_CLASS_A) && (descriptorFlags & kDescriptorClassChanged)) {
      OwnedBstr name(u"OutlookMessageClass");
      const std::string& text = descriptor_.GetClass();
      OwnedBstr classText(std::u16string(text.begin(), text.end()).c_str());
      VARIANT valueText;
      VariantInit(&valueText);
      V_VT(&valueText) = VT_BSTR;
      // The variant borrows the string from classText, which frees it; clearing the variant as
      // well would free it twice.
      valueText.bstrVal = classText.Get();
      serverItem->SetProperty(name.Get(), vnclient::kKindString, valueText);
      told = true;
    } else if ((PROP_ID(tag) == PROP_ID(PR_SUBJECT_W) || PROP_ID(tag) == PROP_ID(PR_DISPLAY_NAME_W)) &&
               (descriptorFlags & kDescriptorNameChanged)) {
      // Remembers that the name came from the subject and not from the display name, as both end
      // in SetDisplayName.
      if (PROP_ID(tag) == PROP_ID(PR_SUBJECT_W)) message_->AddStateFlags(kMsgSubjectWritten);
      OwnedBstr name(descriptor_.GetDisplayName().c_str());
      serverItem->SetDisplayName(name.Get());
      told = true;
    }
    if (told) message_->AddStateFlags(kMsgServerItemValues);
  }
  // The change marks are used up here even without a server item, so a later write of another tag
  // does not report the same change again.
  descriptor_.SetFlags(descriptorFlags & ~(kDescriptorClassChanged | kDescriptorNameChanged));
  return kRuleNotHandled;
}

// Stops at the first failure; the values before it stay absorbed.
HRESULT MessageItemData::AbsorbWrittenProps(const SPropValue* values, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    const HRESULT hr = AbsorbWrittenProp(values[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Enters a tag for upload and notes what kind of content was written. Returns 1, which is a
// success code, when AddTag answers 1; the state flags are then left alone.
HRESULT MessageItemData::MarkPropWritten(ULONG tag) {
  const HRESULT ensured = EnsureUploader();
  if (FAILED(ensured)) return ensured;
  if (uploader_->AddTag(tag) == 1) return 1;
  // Both text types count as the body. BodyWrittenHere later reads this flag and the RTF one to
  // keep server text from replacing what was written.
  if (tag == PR_BODY_A || tag == PR_BODY_W) {
    message_->AddStateFlags(kMsgWrittenBody);
  } else if (tag == PR_RTF_COMPRESSED) {
    message_->AddStateFlags(kMsgWrittenRtf);
  } else {
    message_->AddStateFlags(kMsgWrittenOther);
  }
  return S_OK;
}

HRESULT MessageItemData::MarkPropsWritten(const SPropTagArray* tags) {
  for (ULONG i = 0; tags && i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    // Set ahead of MarkPropWritten, which sets no flag when the uploader can't be made or already
    // has the tag. This way the written marks are there in those cases too.
    message_->AddStateFlags(tag == PR_BODY_A || tag == PR_BODY_W ? kMsgWrittenBody
                            : tag == PR_RTF_COMPRESSED          ? kMsgWrittenRtf
                                                                : kMsgWrittenOther);
    const HRESULT hr = MarkPropWritten(tag);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Returns 1 for an uploader already present, so callers test with FAILED and not against S_OK.
HRESULT MessageItemData::EnsureUploader() {
  if (uploader_) return 1;
  // Tested here as well because CreateUploader answers S_OK for these folder kinds without making
  // anything, and MarkPropWritten would then use a null uploader.
  if (message_->GetFolderKind() <= kFolderKindIpmSubtree) return MAPI_E_NOT_FOUND;
  return CreateUploader();
}

HRESULT MessageItemData::CreateUploader() {
  if (message_->GetFolderKind() <= kFolderKindIpmSubtree) return S_OK;
  // The store's uploads make it: a store made without them uploads nothing.
  VNFolderStore* store = message_->GetFolderStore();
  // Both the store's uploads and an opened message are needed; lacking either gives
  // MAPI_E_NO_SUPPORT and leaves uploader_ unchanged.
  ServerUploads* uploads = store ? store->GetServerUploads() : nullptr;
  VNMAPIMessage* opened = message_->OpenedMessage();
  if (!uploads || !opened) return MAPI_E_NO_SUPPORT;
  std::unique_ptr<MessageUpload> uploader = uploads->NewMessageUpload(opened);
  const HRESULT hr = uploader->FetchServerItem();
  // Kept even when fetching the server item failed. The caller sees the error once, and the next
  // EnsureUploader finds this uploader and returns 1.
  uploader_ = std::move(uploader);
  return hr;
}

void MessageItemData::DropUploader() { uploader_.reset(); }

// Copies the shown values and the record, then passes on to the destination's server item what
// this message shows. The second part runs just when this message has an uploader itself and the
// destination has a server item; otherwise the copy of the members is the whole result.
HRESULT MessageItemData::CopyTo(MessageItemData& other) {
  if (&other == this) return S_OK;
  other.flagsWord_ = flagsWord_;
  other.contentLength_ = contentLength_;
  other.status_ = status_;
  other.senderText_ = senderText_;
  other.creationDate_ = creationDate_;
  other.modificationDate_ = modificationDate_;
  other.expirationDate_ = expirationDate_;
  record_.CopyRecordTo(other.record_);
  if (!uploader_ || FAILED(other.EnsureUploader()) || !other.uploader_ || !other.uploader_->GetServerItem())
    return S_OK;
  // The destination's server item gets what this message shows; it is the destination whose
  // server item received values.
  IItemObj* target = other.uploader_->GetServerItem();
  bool told = false;
  if (!descriptor_.GetClass().empty()) {
    OwnedBstr name(u"OutlookMessageClass");
    const std::string& text = descriptor_.GetClass();
    OwnedBstr classText(std::u16string(text.begin(), text.end()).c_str());
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_BSTR;
    value.bstrVal = classText.Get();
    // The call stands before "|| told" on purpose: the other way round, an earlier success would
    // skip it. Failures are not returned, they merely leave told unchanged.
    told = SUCCEEDED(target->SetProperty(name.Get(), vnclient::kKindString, value)) || told;
  }
  if (!descriptor_.GetDisplayName().empty()) {
    OwnedBstr name(descriptor_.GetDisplayName().c_str());
    told = SUCCEEDED(target->SetDisplayName(name.Get())) || told;
  }
  if (!descriptor_.GetDocumentFileName().empty()) {
    OwnedBstr file(descriptor_.GetDocumentFileName().c_str());
    told = SUCCEEDED(target->SetContentFile(file.Get())) || told;
  }
  if (!descriptor_.GetContentType().empty()) {
    OwnedBstr type(descriptor_.GetContentType().c_str());
    told = SUCCEEDED(target->SetContentType(type.Get())) || told;
  }
  // Date 0 means no expiry, so nothing is sent and the destination's item keeps its own.
  if (expirationDate_ != 0) told = SUCCEEDED(target->SetExpiryDate(expirationDate_)) || told;
  // Set when at least one value was accepted by the item.
  if (told) other.message_->AddStateFlags(kMsgServerItemValues);
  return S_OK;
}

HRESULT MessageItemData::OpenBodyStream(ULONG tag, const IID* iid, MAPIObject* cached) {
  // A null interface id is taken as a stream. Without an object id there is no server body, and
  // without a cached object there is no place to put one.
  if ((iid && !IsEqualIID(*iid, IID_IStream)) || !HasId() || !cached) return kRuleNotHandled;
  MAPIPropValues found(1);
  HRESULT answer = kRuleNotHandled;
  const bool appointment = descriptor_.GetFamily() == kFamilyAppointment;
  // Holds for each tag of an appointment, so a locally written body also keeps the other values
  // from being fetched.
  if (appointment && BodyWrittenHere()) return kRuleNotHandled;
  const bool itemBody = tag == PR_RTF_COMPRESSED || PROP_ID(tag) == PROP_ID(PR_BODY_W);
  if (itemBody && !IsMail() && descriptor_.GetFamily() != kFamilyDocument) {
    // A server item's bodies come from its record as GetProps answers them: a reader that
    // streams the body sees the same text, RTF and all.
    if (BodyWrittenHere()) return kRuleNotHandled;
    // An appointment's body is asked for anew even when the cached object holds one.
    if (!appointment && cached->HasPropId(tag)) return kBodyAlreadyHeld;
    answer = ItemBody(tag, found);
  } else if (appointment) {
    // Body tags get here for appointments whose base type is mail; for the others the branch above
    // has answered.
    if (PROP_ID(tag) == PROP_ID(PR_BODY_W) || tag == PR_RTF_COMPRESSED) {
      answer = LoaderFetch(tag, u"description", kFetchKindPlainBody, found);
    } else if (PROP_ID(tag) == 0x1013) {
      answer = LoaderLookup(tag, u"description", kFetchKindPlainBody, found);
    } else if (loader_.LoadNamedPropTags() == S_OK && loader_.NamedTagsContain(tag)) {
      answer = LoaderLookup(tag, nullptr, 0, found);
    }
  } else if (tag == PR_RTF_COMPRESSED) {
    if (cached->HasPropId(tag)) return kBodyAlreadyHeld;
    answer = LoaderLookup(tag, u"body", kFetchKindSummary, found);
  } else if (PROP_ID(tag) == PROP_ID(PR_BODY_W)) {
    // A body already in the cached object is reported as held before the loader is asked, so no
    // second fetch takes place.
    if (cached->HasPropId(tag)) return kBodyAlreadyHeld;
    answer = LoaderLookup(tag, u"body", kFetchKindPlainBody, found);
  } else if (PROP_ID(tag) == 0x1013) {
    if (cached->HasPropId(tag)) return kBodyAlreadyHeld;
    answer = LoaderLookup(tag, u"body", kFetchKindHtmlBody, found);
  } else if (loader_.LoadNamedPropTags() == S_OK && loader_.NamedTagsContain(tag)) {
    answer = LoaderLookup(tag, nullptr, 0, found);
  }
  if (answer != kRuleAnswered || found.Count() == 0) return answer;
  // A real value is written to the cached object and committed at once. The answer is then "not
  // handled", which leaves opening the stream to the caller, now with the value in place.
  if (PROP_TYPE(found[0].ulPropTag) != PT_ERROR) {
    VNMAPIMessage* opened = message_->OpenedMessage();
    // Without an opened message nothing is written, since nobody could commit it.
    HRESULT hr = opened ? cached->WriteProp(found[0]) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = opened->CommitCached(cached);
    return FAILED(hr) ? hr : kRuleNotHandled;
  }
  // Queued only: load it now into the cached object.
  SizedSPropTagArray(1, one) = {1, {tag}};
  MAPIPropValues values(1);
  // The error entry marks the tag as still missing, the state in which AfterGetProps gets it after
  // an ordinary read.
  values.AddErrorValue(tag);
  VNMAPIMessage* opened = message_->OpenedMessage();
  if (!opened) return E_UNEXPECTED;
  const HRESULT loaded = opened->AfterGetProps(reinterpret_cast<const SPropTagArray*>(&one), values, cached);
  return FAILED(loaded) ? loaded : kRuleNotHandled;
}

// ---- Texts ------------------------------------------------------------------------------------

HRESULT MessageItemData::GetMessageUrl(std::u16string& url) {
  IServerObject* server = nullptr;
  if (FAILED(message_->GetServerObject(&server)) || !server) return E_FAIL;
  OwnedBstr base;
  server->GetUrl(base.Out());
  server->Release();
  // The reference is widened character by character, with no code page involved.
  const std::string& handle = descriptor_.GetServerReference();
  url = MakeMessageUrl(base.Text(), message_->GetParentHandleW(), std::u16string(handle.begin(), handle.end()));
  return S_OK;
}

HRESULT MessageItemData::GetSearchKeyText(std::u16string& key) {
  std::u16string url;
  if (FAILED(GetMessageUrl(url))) return E_FAIL;
  // An empty address gives an empty key and not the bare prefix, which different messages would
  // share. The address abc/1 gives VNCMSG:ABC/1.
  key = url.empty() ? std::u16string() : UpperCase(u"VNCMSG:" + url);
  return S_OK;
}

// True once a plain or RTF body was written through this object; OpenBodyStream then leaves the
// server's text out.
bool MessageItemData::BodyWrittenHere() const {
  return (message_->GetStateFlags() & (kMsgWrittenBody | kMsgWrittenRtf)) != 0;
}

// In server-document mode the answer is 0 or 1, telling whether there are attachments and not how
// many. Otherwise it is the number in the record. missingOut becomes 1 when the record or its
// count is absent, which sets that 0 apart from a counted 0; failures in server-document mode do
// not set it.
LONG MessageItemData::GetAttachmentCount(int* missingOut) {
  if (missingOut) *missingOut = 0;
  const ULONG messageFlags = message_->GetStateFlags();
  if (messageFlags & kMsgServerDocument) {
    if (messageFlags & kMsgStoredMailFile) {
      // The message file says whether it has attachments; it is read once.
      loader_.SetStoredMailFile(true, (messageFlags & kMsgInternetMail) != 0);
      const SPropValue* has = nullptr;
      if (FAILED(loader_.GetContentMessageValue(PR_HASATTACH, &has)) || !has) return 0;
      // A value of error type counts as no attachments.
      return PROP_TYPE(has->ulPropTag) == PT_BOOLEAN && has->Value.b ? 1 : 0;
    }
    IItemObj* item = nullptr;
    if (FAILED(record_.GetItemObj(&item)) || !item) return 0;
    VARIANT request;
    VariantInit(&request);
    V_VT(&request) = VT_I4;
    request.lVal = static_cast<LONG>(vnclient::kStatusBitsRequest | vnclient::kStatusHasAttachments);
    // Starts at 0, so a status call that fills nothing in reads as no attachments.
    ULONG bits = 0;
    item->GetStatusBits(request, &bits);
    item->Release();
    return (bits & vnclient::kStatusHasAttachments) ? 1 : 0;
  }
  int32_t count = 0;
  if (!record_.GetRecord() || ItemPropRecord::GetNamedInt(record_.GetRecord(), kNameAttachmentCount, &count) != S_OK) {
    if (missingOut) *missingOut = 1;
    return 0;
  }
  return count;
}

// Adds one entry for the tag in each case: a file time, or an error value when the date is 0 or
// can't be converted.
HRESULT MessageItemData::AddDate(MAPIPropValues& out, ULONG tag, DATE date) const {
  if (date == 0) return out.AddErrorValue(tag);
  // An empty slot holds date 0, which was turned away above, so it can't match. A date changed
  // since KnowDateTime no longer equals the slot's and is converted below, so the slots need no
  // clearing when a date is written.
  for (const KnownDateTime& known : knownTimes_)
    if (known.date == date) return out.AddFileTime(tag, known.time);
  FILETIME time{};
  if (!OleDateToFileTime(date, &time)) return out.AddErrorValue(tag);
  return out.AddFileTime(tag, time);
}

/*
 * Fills a message descriptor from a propfind reply, a property record, an item object or a
 * document row, and then answers property requests from it. The name, and the content type where
 * the source gives one, are read before SetClassByBaseType, which consults and may rewrite both.
 * ClassifyMessageClass derives the family from the class, and MarkDocumentMessage reads that
 * family, so they run in that order. InitNewIdentity builds the entry id and keys from the parent
 * folder; sources that take `newIdentity` skip it when the caller keeps an existing identity.
 */
#include "server/message_descriptor.h"

#include <cstring>

#include "support/time_values.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "platform/ole/variant.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/text.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_format.h"
#include "server/object_handles.h"
#include "server/object_numbers.h"
#include "server/propfind_dates.h"
#include "server/reply_objects.h"
#include "server/reply_scanner.h"
#include "support/file_name_text.h"
#include "vnclient/item.h"

namespace {

// A stored mail file's extensions, whose documents are messages of their own classes.
bool IsStoredMailExtension(const WCHAR* extension) {
  return extension && (_wcsicmp(extension, u".msg") == 0 || _wcsicmp(extension, u".eml") == 0);
}

constexpr ULONG kMsgOnDocFlags = 0x60000000;
constexpr ULONG kMsgOnIMailFlags = 0x60080000;
constexpr LONG kMessageAccessReadOnly = MAPI_ACCESS_READ;
constexpr LONG kMessageAccess = MAPI_ACCESS_READ | MAPI_ACCESS_DELETE;
constexpr int kHandleTextChars = 96;

constexpr ULONG kServedMessageTags[] = {
    PR_OBJECT_TYPE, PR_ENTRYID,   PR_RECORD_KEY,       PR_SEARCH_KEY, PR_MESSAGE_CLASS_A,
    PR_DISPLAY_NAME_W, PR_INSTANCE_KEY, PR_ACCESS_LEVEL, PR_ACCESS,  PR_ROW_TYPE,
    PR_ROWID,       PR_DEPTH,     PR_PARENT_ENTRYID,   PR_PARENT_DISPLAY_W, PR_FOLDER_TYPE,
};

// Reply property names: looked up exactly.
constexpr const char* kReplyLastModified = "getlastmodified";
constexpr const char* kReplyCreated = "creationdate";
constexpr const char* kReplyDisplayName = "displayname";
constexpr const char* kReplyContentType = "getcontenttype";
constexpr const char* kReplyDocument = "document";
constexpr const char* kReplySubject = "subject";
constexpr const char* kReplyMailContentType = "contentType";
constexpr const char* kReplyReceived = "received";
constexpr const char* kClientDataMessageClass = "OutlookMessageClass";

constexpr const WCHAR* kRecordSubject = u"subject";
constexpr const WCHAR* kItemMessageClass = u"OutlookMessageClass";

// Returns false only when the property is absent, and then leaves `text` as it was. A property
// that is present but empty or undecodable returns true, so a caller's fallback to another
// property does not run.
bool ReplyText(const VnXmlObject& reply, const char* name, std::u16string* text) {
  std::string_view value;
  if (!reply.FindProp(name, &value)) return false;
  // A value that is not UTF-8 reads as empty text.
  if (!CopyUtf8ValueToWide(value, *text)) text->clear();
  return true;
}

bool ToFileTime(const SYSTEMTIME& time, FILETIME* fileTime) { return SystemTimeToFileTime(&time, fileTime) != 0; }

// A date of a reply, in the form the property uses.
bool ReplyDate(const VnXmlObject& reply, const char* name, bool rfc1123, FILETIME* fileTime) {
  std::string_view value;
  if (!reply.FindProp(name, &value)) return false;
  // The value is a view with no promised terminator, so the parser is given its length.
  PropfindDateParser parser(value.data(), static_cast<int32_t>(value.size()));
  if (rfc1123) {
    const HRESULT parsed = parser.ParseRfc1123();
    // The RFC 1123 form may also end in a numeric zone, which the parser reports with its own
    // code; both results count as a date. The ISO form accepts 1 alone.
    if (parsed != 1 && parsed != kDateHasNumericZone) return false;
  } else if (parser.ParseIso8601() != 1) {
    return false;
  }
  return ToFileTime(parser.Time(), fileTime);
}


// A null BSTR stands for an empty string, and building a std::u16string from a null pointer would
// be undefined.
std::u16string ItemBstrText(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

bool IsWeblogEntryCode(int typeCode) { return IsWeblogEntryTypeCode(typeCode, GetWeblogEntryTypeCode()); }

bool IsContainerBase(int base) {
  return base == kTypeCollection || base == kTypeCalendar || base == kTypeBulletinBoard || base == kTypeWorkspace ||
         base == kTypeWeblog;
}

// The record's received date: a stored date through the OLE date form (whole seconds), else
// a text in ISO form.
bool RecordReceivedTime(const BYTE* record, FILETIME* fileTime) {
  DATE date = 0;
  SYSTEMTIME time = {};
  // A stored date that does not convert is not final: control falls through to the text form.
  if (ItemPropRecord::GetReceivedVariantTime(record, &date) == S_OK && VariantTimeToSystemTime(date, &time))
    return ToFileTime(time, fileTime);
  const WCHAR* text = nullptr;
  if (ItemPropRecord::GetNamedString(record, kItemNameReceived, &text) != S_OK || !text) return false;
  VnsupGMT3 parsed;
  // The parser writes its result through `output`, so this must point at `time` before ParseISO
  // runs and ToFileTime reads it.
  parsed.output = &time;
  return parsed.ParseISO(text) == 1 && ToFileTime(time, fileTime);
}

}  // namespace

// extra_ is owned by the descriptor and stays null until SetExtraProp first needs it; deleting
// null does nothing.
VNObjectDescriptorMessage::~VNObjectDescriptorMessage() { delete extra_; }

std::string VNObjectDescriptorMessage::ContentTypeA() const { return AnsiOfWide(contentType_); }

// Picks class_ from baseTypeCode_ and the extension. The caller must have set baseTypeCode_ and
// displayName_, and contentType_ if known, because stored mail has its name normalized here and
// documents may be matched by content type. `extension` includes its dot, and null means there is
// none.
void VNObjectDescriptorMessage::SetClassByBaseType(const WCHAR* extension, bool fromReply) {
  switch (baseTypeCode_) {
    case kTypeDocument: {
      fileExtension_ = extension ? extension : u"";
      const std::string contentType = ContentTypeA();
      // ".msg" is tested before the content type, so a ".msg" file labelled "message/rfc822" still
      // becomes kClassMsgOnDoc.
      if (extension && _wcsicmp(extension, u".msg") == 0) {
        class_ = kClassMsgOnDoc;
        linkFlag_ = 1;
        displayName_ = NormalizeDocumentSubject(displayName_);
      } else if ((extension && _wcsicmp(extension, u".eml") == 0) || MatchTextNoCase(contentType.c_str(), kContentTypeMail, 0)) {
        class_ = kClassMsgOnIMail;
        linkFlag_ = 1;
        // A file recognised by ".eml" alone gets the mail content type too, so later tests of
        // contentType_ see it like one the server labelled.
        contentType_ = u"message/rfc822";
        displayName_ = NormalizeDocumentSubject(displayName_);
      } else if (extension || fromReply) {
        // Without an extension the content type is consulted only for replies: "application/pdf"
        // from a reply gives "IPM.Document.AcroExch.Document", while the same item from another
        // source gets plain "IPM.Document" below.
        class_ = DocumentClassFor(extension, contentType.c_str(), fromReply);
      } else {
        class_ = kClassDocument;
      }
      return;
    }
    case kTypeURL:
    case kTypeWiki:
    case kTypeWeblog:
      linkFlag_ = 1;
      class_ = kClassLink;
      return;
    case kTypeBulletin:
      class_ = kClassDiscussion;
      return;
    case kTypeEvent:
      class_ = kClassAppointment;
      return;
    default:
      // The test uses typeCode_, not the base type, because the weblog entry is a custom class
      // with a code of its own.
      class_ = IsWeblogEntryCode(typeCode_) ? kClassWeblogEntry : kClassNote;
      return;
  }
}

// Mail prefers its received date, other items their last modification, and both fall back to the
// creation date. The fallback also runs when the first date is present but cannot be parsed. The
// third argument picks RFC 1123 (true) or ISO 8601 (false).
bool VNObjectDescriptorMessage::ReplyDeliveryTime(const VnXmlObject& reply, bool mail, FILETIME* time) {
  if (mail) return ReplyDate(reply, kReplyReceived, false, time) || ReplyDate(reply, kReplyCreated, false, time);
  return ReplyDate(reply, kReplyLastModified, true, time) || ReplyDate(reply, kReplyCreated, false, time);
}

// baseTypeCode_ must already be set, since it is read here to choose the mail path and later the
// class, but never assigned.
HRESULT VNObjectDescriptorMessage::InitFromPropfindItem(VNDescriptorOwner* message, const VnXmlObject& reply) {
  if (baseTypeCode_ == kTypeMailMessage) return InitFromPropfindMail(message, reply);
  typeCode_ = reply.ClassCode();
  objectId_ = static_cast<ULONG>(reply.ObjectId());
  serverReference_ = std::string(reply.Handle());
  // A local is filled first, so a reply without a usable date leaves deliveryTime_ as it was.
  FILETIME time = {};
  if (ReplyDeliveryTime(reply, false, &time)) deliveryTime_ = time;
  ReplyText(reply, kReplyDisplayName, &displayName_);
  ReplyText(reply, kReplyContentType, &contentType_);
  std::u16string extension;
  std::u16string document;
  // A "document" property settles the extension even when its name has no dot: with document
  // "report" and display name "a.doc" the extension stays empty. The display name is searched only
  // when the property is absent.
  if (ReplyText(reply, kReplyDocument, &document)) {
    const size_t dot = document.rfind(u'.');
    if (dot != std::u16string::npos) extension = document.substr(dot);
  } else if (const WCHAR* found = FindFileExtension(displayName_.c_str())) {
    extension = found;
  }
  SetClassByBaseType(extension.empty() ? nullptr : extension.c_str(), true);
  const HRESULT hr = InitNewIdentity(message);
  // Classification runs even if making the identity failed; the caller gets that failure along
  // with a filled descriptor.
  ClassifyMessageClass(message);
  MarkDocumentMessage(message);
  return hr;
}

HRESULT VNObjectDescriptorMessage::InitFromPropfindMail(VNDescriptorOwner* message, const VnXmlObject& reply) {
  typeCode_ = reply.ClassCode();
  objectId_ = static_cast<ULONG>(reply.ObjectId());
  serverReference_ = std::string(reply.Handle());
  std::string_view hint;
  class_ = kClassNote;
  // The hint replaces the default "IPM.Note" only when it is found and not empty, so class_ never
  // ends up blank here.
  if (SUCCEEDED(reply.GetClientDataValue(kClientDataMessageClass, &hint)) && !hint.empty()) class_ = std::string(hint);
  // The display name stands in only when the reply has no subject property; an empty subject is
  // kept.
  if (!ReplyText(reply, kReplySubject, &displayName_)) ReplyText(reply, kReplyDisplayName, &displayName_);
  ReplyText(reply, kReplyMailContentType, &contentType_);
  FILETIME time = {};
  if (ReplyDeliveryTime(reply, true, &time)) deliveryTime_ = time;
  const HRESULT hr = InitNewIdentity(message);
  ClassifyMessageClass(message);
  MarkDocumentMessage(message);
  return hr;
}

// Overwrites only the fields whose texts the record holds, so values the caller set before the
// call serve as defaults.
void VNObjectDescriptorMessage::ReadRecordHeaderTexts(const BYTE* record) {
  const WCHAR* text = nullptr;
  if (ItemPropRecord::GetNamedString(record, kRecordSubject, &text) == S_OK && text) displayName_ = text;
  text = nullptr;
  if (ItemPropRecord::GetNamedString(record, kItemNameContentType, &text) == S_OK && text) contentType_ = text;
  FILETIME time = {};
  if (RecordReceivedTime(record, &time)) deliveryTime_ = time;
}

HRESULT VNObjectDescriptorMessage::InitFromPropRecord(VNDescriptorOwner* message, const BYTE* record,
                                                      bool newIdentity) {
  // The readability check must come before the reads below, which take the type code and object id
  // from fixed offsets.
  if (!record || !ItemPropRecord::IsReadable(record)) return E_INVALIDARG;
  typeCode_ = item_record::ReadU16(record + item_record::kClassCodeOffset);
  objectId_ = static_cast<ULONG>(item_record::ReadI32(record + item_record::kObjectIdOffset));
  // A type code of zero gives no handle to format, so serverReference_ keeps its value.
  if (typeCode_ != 0) {
    VNXITEM_NumericHandleOfCustomClass handle(typeCode_, objectId_);
    WCHAR text[kHandleTextChars];
    handle.FormatHandleText(text, kHandleTextChars);
    serverReference_ = AnsiOfWide(std::u16string(text));
  }
  std::string hint;
  // S_OK is compared exactly because GetClientDataMessageClass answers 1, also a success code,
  // when there is no text.
  class_ = GetClientDataMessageClass(record, &hint) == S_OK && !hint.empty() ? hint : kClassNote;
  const WCHAR* name = nullptr;
  // The display name is set first, and ReadRecordHeaderTexts then replaces it with the subject
  // when the record has one.
  displayName_ = ItemPropRecord::GetStringById(record, kItemPropDisplayName, &name) == S_OK && name ? name : u"";
  ReadRecordHeaderTexts(record);
  HRESULT hr = S_OK;
  if (newIdentity) hr = InitNewIdentity(message);
  ClassifyMessageClass(message);
  MarkDocumentMessage(message);
  return hr;
}

HRESULT VNObjectDescriptorMessage::InitFromItemObject(VNDescriptorOwner* message, IItemObj* item, bool newIdentity) {
  if (!item) return E_INVALIDARG;
  LONG base = 0;
  item->GetBaseClassCode(&base);
  baseTypeCode_ = base;
  if (base == kTypeMailMessage) {
    VARIANT record;
    VariantInit(&record);
    // Mail is read from the item's raw record, so anything but a byte pointer is refused before
    // pbVal is used.
    if (FAILED(item->GetPropRecord(&record)) || V_VT(&record) != (VT_UI1 | VT_BYREF)) return E_UNEXPECTED;
    return InitFromPropRecord(message, record.pbVal, newIdentity);
  }
  LONG type = 0;
  item->GetClassCode(&type);
  typeCode_ = type;
  item->GetObjectId(&objectId_);
  BSTR text = nullptr;
  if (SUCCEEDED(item->GetDisplayName(&text))) displayName_ = ItemBstrText(text);
  // Runs whether or not the call succeeded: `text` started as null, and SysFreeString accepts
  // null.
  SysFreeString(text);
  if (typeCode_ != 0) {
    // The string was freed just above; without this reset a failing GetHandle could lead to
    // freeing it twice.
    text = nullptr;
    if (SUCCEEDED(item->GetHandle(&text))) serverReference_ = AnsiOfWide(ItemBstrText(text));
    SysFreeString(text);
  }
  const ULONG flags = message ? message->GetOwnerFlags() : 0;
  VARIANT hint;
  VariantInit(&hint);
  BSTR hintName = SysAllocString(kItemMessageClass);
  // A hint of plain "IPM.Note" counts as no hint, which lets the file name decide the class below.
  const bool hinted = item->GetProperty(hintName, vnclient::kKindText, &hint) == S_OK && V_VT(&hint) == VT_BSTR &&
                      hint.bstrVal && *hint.bstrVal && _wcsicmp(hint.bstrVal, u"IPM.Note") != 0;
  SysFreeString(hintName);
  // An owner showing items as links overrides both the hint and the file type.
  if (flags & kMessageFlagLinkViews) {
    class_ = kClassLink;
  } else if (hinted) {
    class_ = AnsiOfWide(std::u16string(hint.bstrVal));
    // For a hinted item the record's subject, content type and received date take precedence over
    // what the item object answered.
    VARIANT record;
    VariantInit(&record);
    if (SUCCEEDED(item->GetPropRecord(&record)) && V_VT(&record) == (VT_UI1 | VT_BYREF) && record.pbVal)
      ReadRecordHeaderTexts(record.pbVal);
  } else {
    text = nullptr;
    std::u16string fileName;
    if (SUCCEEDED(item->GetFileName(&text))) fileName = ItemBstrText(text);
    SysFreeString(text);
    const WCHAR* extension = fileName.empty() ? nullptr : FindFileExtension(fileName.c_str());
    std::u16string ownExtension = extension ? extension : u"";
    // The file name is kept for documents alone, though it is read for other types too.
    if (baseTypeCode_ == kTypeDocument) documentFileName_ = fileName;
    if (baseTypeCode_ == kTypeDocument && fileName.empty()) {
      // A weblog entry's custom class is based on the document type but it holds no file.
      class_ = IsWeblogEntryCode(typeCode_) ? kClassWeblogEntry : kClassDocument;
    } else {
      SetClassByBaseType(ownExtension.empty() ? nullptr : ownExtension.c_str(), false);
      if (class_.empty()) class_ = kClassDocument;
    }
  }
  // hint.bstrVal is read while class_ is set above, so the variant can be cleared only now.
  VariantClear(&hint);
  HRESULT hr = S_OK;
  if (newIdentity) hr = InitNewIdentity(message);
  ClassifyMessageClass(message);
  MarkDocumentMessage(message);
  return hr;
}

HRESULT VNObjectDescriptorMessage::InitFromDocumentRecord(VNDescriptorOwner* message, int typeCode, ULONG objectId,
                                                          const std::string& handleClass, const WCHAR* name,
                                                          const WCHAR* fileName, const char* fileClass) {
  if (!name || !fileName || !*fileName || handleClass.empty()) return E_INVALIDARG;
  // S_FALSE is a success code, yet nothing has been filled in; callers must tell it from S_OK.
  // Past this point no identity is made here either.
  if (message && (message->GetOwnerFlags() & kMessageFlagLinkViews)) return S_FALSE;
  baseTypeCode_ = kTypeDocument;
  typeCode_ = typeCode;
  objectId_ = objectId;
  displayName_ = name;
  // The handle as the client's item answers it: its name of the class, a dash, the number.
  if (typeCode_ != 0) serverReference_ = handleClass + "-" + std::to_string(objectId_);
  documentFileName_ = fileName;
  const WCHAR* extension = FindFileExtension(fileName);
  // The shortcut needs an empty content type, since a known one could select a different table
  // row. Stored mail is kept out because it needs its link flag, normalized name and owner flags
  // from the longer path.
  if (fileClass && *fileClass && contentType_.empty() && !IsStoredMailExtension(extension)) {
    // A page read makes a message per row: the folder's class for the extension spares the
    // search of the table of document classes and the class's family, a document's there.
    fileExtension_ = extension ? extension : u"";
    class_ = fileClass;
    // The family is set without looking at the class, so `fileClass` must be a document class.
    // Returning early loses nothing for such a class: MarkDocumentMessage does nothing for this
    // family.
    family_ = kFamilyDocument;
    return S_OK;
  }
  SetClassByBaseType(extension && *extension ? extension : nullptr, false);
  if (class_.empty()) class_ = kClassDocument;
  ClassifyMessageClass(message);
  MarkDocumentMessage(message);
  return S_OK;
}

HRESULT VNObjectDescriptorMessage::InitNewIdentity(VNDescriptorOwner* message) {
  // The new entry id is built under the parent folder's path, so a message without a parent or a
  // parent without a descriptor cannot get one.
  if (!message || !message->GetParentOwner() || !message->GetParentOwner()->GetDescriptor()) return E_INVALIDARG;
  VNDescriptorStore* store = message->GetDescriptorStore();
  MAPIObjectStorePath folderPath(message->GetParentOwner()->GetDescriptor()->EntryId());
  ULONG number = 0;
  const HRESULT hr = NewMessageEntryId(store, folderPath.GetPath(), message->IsUnsavedMessage(), entryId_, &number);
  // entryId_ was written directly as an output buffer, so the descriptor is told about it before
  // anything else uses it.
  NoteEntryIdWritten();
  // A failure ends the work only if no path was written. When the first path character is set, the
  // keys and access are still filled in and the failure is returned at the end.
  if (FAILED(hr) && reinterpret_cast<const char*>(entryId_ + kEntryIdPathOffset)[0] == 0) return hr;
  recordKey_.SetValue(number);
  instanceKey_.AssignNewUid(store ? store->GetSupport() : nullptr);
  rowId_ = static_cast<LONG>(number);
  // Access starts as read-only and is raised below only if the owner is not marked read-only.
  SetAccess(0, kMessageAccessReadOnly);
  if (!(message->GetOwnerFlags() & kMessageFlagReadOnly)) {
    access_ = kMessageAccess;
    GrantModifyWhenEditable();
  }
  return hr;
}

// Takes over an existing entry id instead of making one, so no parent is needed. A null `message`
// is allowed and gets the access of a writable one.
void VNObjectDescriptorMessage::InitWithEntryId(VNDescriptorOwner* message, const BYTE* entryId) {
  SetEntryId(entryId);
  rowId_ = static_cast<LONG>(GetRecordNumber());
  const bool readOnly = message && (message->GetOwnerFlags() & kMessageFlagReadOnly);
  SetAccess(0, readOnly ? kMessageAccessReadOnly : kMessageAccess);
  VNDescriptorStore* store = message ? message->GetDescriptorStore() : nullptr;
  instanceKey_.AssignNewUid(store ? store->GetSupport() : nullptr);
}

HRESULT VNObjectDescriptorMessage::AbsorbProps(VNDescriptorOwner* message, const SPropValue* values, ULONG count) {
  for (ULONG i = 0; i < count; ++i) AbsorbProp(values[i], message);
  // Runs after the whole array is absorbed, since the class may stand anywhere in it, and with the
  // message, which AbsorbProp does not pass when it reclassifies.
  ClassifyMessageClass(message);
  MarkDocumentMessage(message);
  if (IsContainerBase(baseTypeCode_)) {
    // A container is not a message: the object type is cleared and the call fails before modify
    // access is granted, though the values stay absorbed.
    objectType_ = 0;
    return E_UNEXPECTED;
  }
  GrantModifyWhenEditable();
  return S_OK;
}

// The folder's class matters only when the message class matches no prefix: "IPM.Foo" in an
// "IPF.Task" folder becomes kFamilyTask, but kFamilyUnknown when `message` is null. Flags are
// added to the owner here and never taken away.
void VNObjectDescriptorMessage::ClassifyMessageClass(VNDescriptorOwner* message) {
  VNDescriptorOwner* folder = message ? message->GetParentOwner() : nullptr;
  const VNObjectDescriptor* folderDescriptor = folder ? folder->GetDescriptor() : nullptr;
  family_ = MessageClassFamilyOf(class_.c_str(), folderDescriptor ? folderDescriptor->GetClass().c_str() : nullptr);
  if (!message) return;
  if (MatchTextNoCase(class_.c_str(), kClassMsgOnDoc, 0)) message->AddOwnerFlags(kMsgOnDocFlags);
  if (MatchTextNoCase(class_.c_str(), kClassMsgOnIMail, 0)) message->AddOwnerFlags(kMsgOnIMailFlags);
}

void VNObjectDescriptorMessage::MarkDocumentMessage(VNDescriptorOwner* message) {
  // family_ must be current, as it separates a plain file from a document that holds a message;
  // the former is left unmarked.
  if (!message || baseTypeCode_ != kTypeDocument || family_ == kFamilyDocument) return;
  // Either flag means the owner is already marked, so repeated calls change nothing.
  if (message->GetOwnerFlags() & (kMessageFlagStoredMessage | kMessageFlagInternetMail)) return;
  if (MatchTextNoCase(ContentTypeA().c_str(), kContentTypeMail, 0)) message->AddOwnerFlags(kMessageFlagInternetMail);
  message->AddOwnerFlags(kMessageFlagStoredMessage);
}

int VNObjectDescriptorMessage::IsServerItemView() const {
  // The family covers files and links, the base types below cover the built-in items, and the last
  // test covers weblog entries, which are known by their custom code.
  if (family_ == kFamilyDocument || family_ == kFamilyLink) return 1;
  if (baseTypeCode_ == kTypeURL || baseTypeCode_ == kTypeBulletin || baseTypeCode_ == kTypeEvent ||
      baseTypeCode_ == kTypeWiki)
    return 1;
  return IsWeblogEntryCode(typeCode_) ? 1 : 0;
}

int VNObjectDescriptorMessage::GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                                               VNDescriptorOwner* owner) {
  // A null `values` asks only whether the property is available; nothing is added then.
  const bool query = values == nullptr;
  const ULONG id = PROP_ID(tag);
  const bool stringType = PROP_TYPE(tag) == PT_STRING8 || PROP_TYPE(tag) == PT_UNICODE;
  // Comparing ids rather than whole tags lets one branch serve both the 8-bit and the Unicode
  // form.
  if ((id == PROP_ID(PR_MESSAGE_CLASS_A) || id == PROP_ID(PR_ORIG_MESSAGE_CLASS_A)) && stringType) {
    if (query) return class_.empty() ? kNotHandled : kHandled;
    AddNarrowText(*values, tag, class_);
    return kHandled;
  }
  // An all-zero time means none is known, and the request goes on to ComputeOrAskParent.
  if (tag == PR_MESSAGE_DELIVERY_TIME && (deliveryTime_.dwLowDateTime || deliveryTime_.dwHighDateTime)) {
    if (!query) values->AddFileTime(tag, deliveryTime_);
    return kHandled;
  }
  if (tag == PR_ROWID) {
    if (!query) values->AddValue(PR_ROWID, PT_LONG, GetRecordNumber());
    return kHandled;
  }
  return ComputeOrAskParent(tag, values, caller, owner);
}

int VNObjectDescriptorMessage::AbsorbProp(const SPropValue& value, VNDescriptorOwner* folder) {
  const int answer = VNObjectDescriptor::AbsorbProp(value, folder);
  if (answer == kHandled) {
    const ULONG id = PROP_ID(value.ulPropTag);
    // The base has already stored the class, so only the family needs refreshing. Passing null
    // leaves owner flags alone; AbsorbProps applies them afterwards.
    if (id == PROP_ID(PR_MESSAGE_CLASS_A) && (flags_ & kDescriptorClassChanged)) ClassifyMessageClass(nullptr);
    return answer;
  }
  // The whole tag is compared, type included, which guarantees that the `ft` member of the union
  // is the one filled.
  if (value.ulPropTag == PR_MESSAGE_DELIVERY_TIME) {
    deliveryTime_ = value.Value.ft;
    return kHandled;
  }
  return answer;
}

void VNObjectDescriptorMessage::CopyTo(VNObjectDescriptor& target, bool withIdentity) {
  VNObjectDescriptor::CopyTo(target, withIdentity);
  auto* message = dynamic_cast<VNObjectDescriptorMessage*>(&target);
  // A target of another descriptor kind keeps just what the base copied.
  if (!message) return;
  message->family_ = family_;
  message->documentFileName_ = documentFileName_;
  message->fileExtension_ = fileExtension_;
  // Access level and content type travel only with the identity. extra_ is not copied here, so
  // each list keeps a single owner.
  if (withIdentity) {
    message->accessLevel_ = accessLevel_;
    message->contentType_ = contentType_;
  }
}

HRESULT VNObjectDescriptorMessage::SaveOrLoadIdentity(IMAPIProp* cached, ULONG flags) {
  // Saving goes to the base before the null check below, which applies to the other flags only.
  if (flags & kIdentitySave) return VNObjectDescriptor::SaveOrLoadIdentity(cached, flags);
  if (!cached) return E_INVALIDARG;
  if (flags & kIdentityLoad) {
    // Loading is limited to the class and subject. The sized array has the layout of
    // SPropTagArray, which makes the cast below work.
    static const SizedSPropTagArray(2, kLoadTags) = {2, {PR_MESSAGE_CLASS_A, PR_SUBJECT_W}};
    LoadIdentityProps(cached, reinterpret_cast<const SPropTagArray*>(&kLoadTags), nullptr);
  }
  return S_OK;
}

// Works on a local count that is stored back at the end. No capacity is passed along, so the
// caller must have sized `row` for all the columns appended here.
void VNObjectDescriptorMessage::AppendContentsRowProps(ULONG* count, SPropValue* row) {
  ULONG n = *count;
  AppendRowIdentity(n, row);
  AppendRowSearchKey(n, row);
  AppendRowClass(n, row, PR_MESSAGE_CLASS_A);
  AppendRowDisplayName(n, row);
  AppendRowServerReference(n, row);
  *count = n;
}

HRESULT VNObjectDescriptorMessage::AddServedTags(MAPIPropTagList& tags) {
  for (ULONG tag : kServedMessageTags) {
    // Stops at the first failure; tags appended before it stay in the list.
    if (HRESULT hr = tags.Append(tag); FAILED(hr)) return hr;
  }
  return S_OK;
}

const SPropValue* VNObjectDescriptorMessage::FindExtraProp(ULONG tag) const {
  if (!extra_) return nullptr;
  const int index = extra_->FindTag(tag);
  // The result points into the list this descriptor owns, so callers must neither free it nor keep
  // it beyond the descriptor's life.
  return index < 0 ? nullptr : &(*extra_)[static_cast<ULONG>(index)];
}

HRESULT VNObjectDescriptorMessage::SetExtraProp(const SPropValue& value) {
  if (!extra_) {
    extra_ = new (std::nothrow) MAPIPropValues(kExtraValues);
    if (!extra_ || FAILED(extra_->Allocate(kExtraValues))) {
      delete extra_;
      // Reset to null so that FindExtraProp and the destructor do not touch the deleted list, and
      // a later call can try again.
      extra_ = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  return extra_->PutValue(value);
}

std::u16string VNObjectDescriptorMessage::GetNormalizedSubject() const {
  std::u16string normalized;
  // Worked out from displayName_ on each call, so it follows a changed name: with "RE:"
  // configured, "RE: Plan" gives "Plan".
  SplitSubjectPrefix(displayName_, &normalized, nullptr);
  return normalized;
}

HRESULT VNObjectDescriptorMessage::AddNormalizedSubjectProp(ULONG tag, MAPIPropValues& values) const {
  const std::u16string subject = GetNormalizedSubject();
  // The tag's type picks the text form, and the value is stored under the tag that was asked for.
  if (PROP_TYPE(tag) == PT_STRING8) return values.AddWideAsString(tag, subject.c_str());
  return values.AddStringW(tag, subject.c_str());
}

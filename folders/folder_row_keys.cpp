// The sort keys of a contents row read from its entry's item record, without the message the
// row stands for: what the message made from that record would answer for its class,
// subject, normalized subject, delivery time and size. A stored mail takes them from the
// record as the message does. A document, event or post takes them from the record as the
// sync wrote it from the folder's reply (name, file name, modification time and size as the
// server gave them) and the base of its class as the client's registry maps it, asked once
// per class; anything the message would read only from the server's stored item (a record
// without a name or modification time, a class hint, a stored mail file) is left to the
// message.
#include "folders/folder_object.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "folders/folder_store.h"
#include "folders/server_item_row_record.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/tables/message_row_keys.h"
#include "messages/message_item_data.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_format.h"
#include "server/message_classes.h"
#include "server/message_descriptor.h"
#include "server/object_handles.h"
#include "server/reply_prop_record.h"
#include "store/open_object_list.h"
#include "support/file_name_text.h"
#include "support/time_values.h"
#include "vnclient/item.h"
#include "vnclient/server.h"

namespace {

// The record's named class hint: a message with one takes its class and texts from the
// server's stored item.
constexpr const WCHAR* kRecordClassHint = u"OutlookMessageClass";
// The handle of a blank item, whose class code the registry is asked about.
constexpr const WCHAR* kBlankItemHandle = u"MailMessage";
// How many extensions' row classes a folder keeps; a folder of more asks again for the rest.
constexpr size_t kKeptRowKeyExtensions = 64;
// What the base of a class is while the registry cannot be asked.
constexpr LONG kUnknownBase = -1;

bool IsRowKeyBase(LONG base) { return base == kTypeDocument || base == kTypeEvent || base == kTypeBulletin; }

int32_t ReadI32(const BYTE* at) { return static_cast<int32_t>(item_record::ReadU32(at)); }

constexpr ULONGLONG kTicksPerSecond = 10000000;

ULONGLONG TicksOf(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTimeOf(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

ULONGLONG TicksOfYear(WORD year) {
  SYSTEMTIME start{};
  start.wYear = year;
  start.wMonth = 1;
  start.wDay = 1;
  FILETIME time{};
  return SystemTimeToFileTime(&start, &time) ? TicksOf(time) : 0;
}

// How a record's date reads: absent, as whole seconds, or only the long way.
enum class RecordDate { kNone, kSeconds, kOther };

// A stored date read as an OLE date and turned back into a FILETIME (what the message
// answers) is the date cut to its whole second. Between these years that is exact and needs
// no calendar arithmetic; the zero date and dates outside them are read the long way.
constexpr WORD kFirstPlainYear = 1900;
constexpr WORD kEndPlainYear = 9000;

RecordDate ReadDateSeconds(const item_record::EntryView& entry, ULONGLONG* seconds) {
  static const ULONGLONG first = TicksOfYear(kFirstPlainYear);
  static const ULONGLONG end = TicksOfYear(kEndPlainYear);
  FILETIME stored{};
  if (ItemPropRecord::FileTimeOfEntry(entry, &stored) != S_OK) return RecordDate::kNone;
  const ULONGLONG ticks = TicksOf(stored);
  if (first == 0 || ticks < first || ticks >= end) return RecordDate::kOther;
  *seconds = ticks - ticks % kTicksPerSecond;
  return RecordDate::kSeconds;
}

}  // namespace

bool VNMAPIFolder::IsHeldOpen(MAPIEntry* entry) {
  OpenObjectList* list = store_ ? store_->GetOpenMessages() : nullptr;
  if (!list || list->GetCount() == 0) return false;
  // Within a sort, an entry whose number names none of the open messages of this folder is
  // not held open: only the few that do are looked up by their identifier.
  if (!contentsRowSorts_.empty()) {
    const std::vector<ULONG>& numbers = HeldOpenNumbers(*list);
    if (!std::binary_search(numbers.begin(), numbers.end(), entry->GetNumber())) return false;
  }
  BYTE* entryId = nullptr;
  if (FAILED(NewChildEntryId(entry->GetName(), &entryId))) return true;
  VNMAPICommon* open = nullptr;
  const HRESULT found = FindOpenChildMessage(entryId, &open);
  MAPIFreeBuffer(entryId);
  if (open) open->Release();
  return found == S_OK;
}

const std::vector<ULONG>& VNMAPIFolder::HeldOpenNumbers(OpenObjectList& list) {
  // Messages made for rows during the sort come and go: the count tells when to look again.
  if (heldOpenNumbersRead_ && heldOpenNumbersCount_ == list.GetCount()) return heldOpenNumbers_;
  heldOpenNumbers_.clear();
  heldOpenNumbersCount_ = list.GetCount();
  // A child message's path is its entry's number, '-', this folder's path up to its dot and
  // an extension (NewChildEntryId): an open object of another form is no row's message.
  const char* ownPath = GetObjectPath();
  const char* ownDot = std::strchr(ownPath, '.');
  const std::string_view ownStem(ownPath, ownDot ? static_cast<size_t>(ownDot - ownPath) : std::strlen(ownPath));
  // Every object is held while its path is read, so none leaves the list on the way.
  std::vector<VNMAPICommon*> listed;
  for (ULONG_PTR position = list.First(); position;)
    if (VNMAPICommon* object = list.GetNext(&position)) listed.push_back(object);
  for (VNMAPICommon* object : listed) {
    const char* text = object->GetObjectPath();
    const std::string_view path = text ? text : "";
    const size_t dash = path.find('-');
    const size_t dot = dash + 1 + ownStem.size();
    ULONG number = 0;
    if (dash != std::string_view::npos && dash > 0 && path.size() > dot && path[dot] == '.' &&
        path.substr(dash + 1, ownStem.size()) == ownStem) {
      const auto [end, error] = std::from_chars(path.data(), path.data() + dash, number);
      if (error == std::errc() && end == path.data() + dash) heldOpenNumbers_.push_back(number);
    }
    object->Release();
  }
  std::sort(heldOpenNumbers_.begin(), heldOpenNumbers_.end());
  heldOpenNumbersRead_ = true;
  return heldOpenNumbers_;
}

LONG VNMAPIFolder::BaseCodeOfClass(int classCode) {
  if (const auto known = rowKeyBaseCodes_.find(classCode); known != rowKeyBaseCodes_.end()) return known->second;
  // A blank item of the class answers its base as an item made from a record of it does.
  LONG base = kUnknownBase;
  IServerObject* server = nullptr;
  if (SUCCEEDED(GetServerObject(&server)) && server) {
    BSTR handle = SysAllocString(kBlankItemHandle);
    IItemObj* item = nullptr;
    if (handle && SUCCEEDED(server->OpenItem(handle, &item)) && item) {
      item->SetBaseClassCode(0);
      LONG answered = 0;
      if (SUCCEEDED(item->SetClassCode(classCode)) && SUCCEEDED(item->GetBaseClassCode(&answered))) base = answered;
      item->Release();
    }
    SysFreeString(handle);
    server->Release();
  }
  // An answer that could not be had is not kept: the next row asks again.
  if (base != kUnknownBase) rowKeyBaseCodes_.emplace(classCode, base);
  return base;
}

const char* VNMAPIFolder::DocumentRowClass(const WCHAR* extension) {
  if (extension && !*extension) extension = nullptr;
  const std::u16string_view asked = extension ? std::u16string_view(extension) : std::u16string_view();
  const std::string& folderClass = descriptor_.GetClass();
  if (folderClass != rowKeyFolderClass_) {
    rowKeyExtensionClasses_.clear();
    rowKeyFolderClass_ = folderClass;
  }
  for (const RowKeyExtensionClass& known : rowKeyExtensionClasses_)
    if (known.extension == asked) return known.messageClass;
  const char* messageClass = kClassDocument;
  // A stored mail file is a message of its own.
  if (extension && (_wcsicmp(extension, u".msg") == 0 || _wcsicmp(extension, u".eml") == 0)) {
    messageClass = nullptr;
  } else if (extension) {
    messageClass = DocumentClassFor(extension, "", false);
    if (!messageClass || !*messageClass) messageClass = kClassDocument;
  }
  // A document of any other family is read as the mail it holds.
  if (messageClass && MessageClassFamilyOf(messageClass, folderClass.c_str()) != kFamilyDocument)
    messageClass = nullptr;
  if (rowKeyExtensionClasses_.size() < kKeptRowKeyExtensions)
    rowKeyExtensionClasses_.push_back({std::u16string(asked), messageClass});
  return messageClass;
}

HRESULT VNMAPIFolder::ReadServerItemRecord(const BYTE* record, ULONG length, ServerItemRowRecord* read,
                                           bool forMessage, const ReplyRecordBuilder* writtenBy) {
  const int classCode = item_record::ReadU16(record + item_record::kClassCodeOffset);
  const LONG base = BaseCodeOfClass(classCode);
  if (!IsRowKeyBase(base)) return S_FALSE;
  // The entries the values come from, found in one pass over the record; a sort asks for the
  // keys' alone (up to kKeyEntries), read on every row of a large folder.
  enum Found {
    kHint,
    kName,
    kModified,
    kCreated,
    kFile,
    kKeyEntries,
    kOwner = kKeyEntries,
    kModifier,
    kExpiry,
    kFoundCount
  };
  const size_t extraCount = forMessage ? read->extraCount : 0;
  if (extraCount > kServerItemRowExtraEntries || (extraCount && (!read->extraQueries || !read->extraFound)))
    return E_INVALIDARG;
  item_record::EntryQuery queries[kFoundCount + kServerItemRowExtraEntries] = {{true, kRecordClassHint, 0},
                                                        {false, nullptr, kItemPropDisplayName},
                                                        {false, nullptr, kItemPropModified},
                                                        {false, nullptr, kItemPropCreated},
                                                        {false, nullptr, kItemPropDocument},
                                                        {false, nullptr, kItemPropOwner},
                                                        {false, nullptr, kItemPropModifiedBy},
                                                        {false, nullptr, kItemPropExpiration}};
  std::copy_n(read->extraQueries, extraCount, queries + kFoundCount);
  item_record::EntryView found[kFoundCount + kServerItemRowExtraEntries];
  const size_t queryCount = forMessage ? kFoundCount + extraCount : size_t{kKeyEntries};
  // An unreadable record has no class hint and no name either; one its builder just wrote is
  // whole, and the builder knows where its entries lie.
  if (writtenBy) {
    writtenBy->FindWrittenEntries(record, queries, queryCount, found);
  } else if (!ItemPropRecord::LookupEntries(record, length, queries, queryCount, found)) {
    return S_FALSE;
  }
  if (found[kHint].found) return S_FALSE;
  const WCHAR* name = nullptr;
  if (ItemPropRecord::StringOfEntry(kItemPropDisplayName, found[kName], &name) != S_OK || !name || !*name)
    return S_FALSE;
  // The message's delivery time is the stored item's modification time (none without one);
  // a reply gives the creation time in its place when the item has none, which the record
  // cannot tell apart from a modification at the moment of creation.
  FILETIME delivery{};
  ULONGLONG modifiedSeconds = 0;
  ULONGLONG createdSeconds = 0;
  const RecordDate modifiedRead = ReadDateSeconds(found[kModified], &modifiedSeconds);
  const RecordDate createdRead = modifiedRead == RecordDate::kSeconds || forMessage
                                     ? ReadDateSeconds(found[kCreated], &createdSeconds)
                                     : RecordDate::kNone;
  if (modifiedRead == RecordDate::kOther || (modifiedRead == RecordDate::kSeconds && createdRead == RecordDate::kOther)) {
    DATE modified = 0;
    DATE created = 0;
    if (ItemPropRecord::VariantDateOfEntry(found[kModified], &modified) == S_OK && modified != 0) {
      if (ItemPropRecord::VariantDateOfEntry(found[kCreated], &created) == S_OK && created == modified)
        return S_FALSE;
      if (!OleDateToFileTime(modified, &delivery)) return S_FALSE;
    }
  } else if (modifiedRead == RecordDate::kSeconds) {
    if (createdRead == RecordDate::kSeconds && createdSeconds == modifiedSeconds) return S_FALSE;
    delivery = FileTimeOf(modifiedSeconds);
  }

  const WCHAR* fileName = nullptr;
  const char* messageClass = nullptr;
  if (base == kTypeDocument) {
    if (ItemPropRecord::StringOfEntry(kItemPropDocument, found[kFile], &fileName) != S_OK) fileName = nullptr;
    if (!fileName || !*fileName) {
      // A weblog entry's class is based on documents but holds no file.
      if (IsWeblogEntryTypeCode(classCode, GetWeblogEntryTypeCode())) return S_FALSE;
      messageClass = kClassDocument;
    } else {
      messageClass = DocumentRowClass(FindFileExtension(fileName));
      if (!messageClass) return S_FALSE;
    }
  } else {
    messageClass = base == kTypeEvent ? kClassAppointment : kClassDiscussion;
  }

  read->classCode = classCode;
  read->base = base;
  read->objectId = item_record::ReadU32(record + item_record::kObjectIdOffset);
  read->name = name;
  read->fileName = fileName;
  read->messageClass = messageClass;
  read->delivery = delivery;
  ULONGLONG expirySeconds = 0;
  const RecordDate expiryRead = forMessage ? ReadDateSeconds(found[kExpiry], &expirySeconds) : RecordDate::kNone;
  read->plainDates =
      modifiedRead != RecordDate::kOther && createdRead != RecordDate::kOther && expiryRead != RecordDate::kOther;
  read->expiry = expiryRead == RecordDate::kSeconds ? FileTimeOf(expirySeconds) : FILETIME{};
  read->created = createdRead == RecordDate::kSeconds ? FileTimeOf(createdSeconds) : FILETIME{};
  read->modified = modifiedRead == RecordDate::kSeconds ? FileTimeOf(modifiedSeconds) : FILETIME{};
  // A document's size is its content's, which the reply gave; other items have none.
  read->contentSize = base == kTypeDocument ? ReadI32(record + item_record::kContentSizeOffset) : -1;
  if (forMessage) {
    read->owner = found[kOwner];
    read->modifier = found[kModifier];
    std::copy_n(found + kFoundCount, extraCount, read->extraFound);
  }
  return S_OK;
}

HRESULT VNMAPIFolder::ReadServerItemRowKeys(const BYTE* record, ULONG length, MessageRowKeys* keys,
                                            const ReplyRecordBuilder* writtenBy) {
  ServerItemRowRecord read;
  const HRESULT found = ReadServerItemRecord(record, length, &read, false, writtenBy);
  if (found != S_OK) return found;
  // Widened into the room the keys kept: an assign from narrow bytes would build a
  // temporary wide string first, an allocation per row of a large folder's sync.
  const std::string_view messageClass(read.messageClass);
  keys->messageClass.resize(messageClass.size());
  std::copy(messageClass.begin(), messageClass.end(), keys->messageClass.begin());
  keys->hasClass = true;
  keys->subject = read.name;
  keys->hasSubject = true;
  // Only a subject with a colon can carry a prefix: the others are their own normalized
  // subject, which needs no copy.
  if (keys->subject.find(u':') == std::u16string::npos) {
    keys->SetSubjectNormalized();
  } else {
    std::u16string normalized;
    SplitSubjectPrefix(keys->subject, &normalized, nullptr);
    keys->SetNormalizedSubject(std::move(normalized));
  }
  keys->delivery = read.delivery;
  keys->size = read.contentSize;
  return S_OK;
}

HRESULT VNMAPIFolder::ReadRowKeys(MAPIEntry* entry, ULONG flags, MessageRowKeys* keys, KeptRowKeys::Ptr* laid) {
  if (!entry || !keys || !laid) return E_INVALIDARG;
  laid->reset();
  // Only a message made from its record alone (no stored properties); a posted message
  // answers its own way.
  if (!(flags & kOpenMessageFromEntryRecord) || entry->GetPropertyImage() || GetKind() == kFolderKindSpecial)
    return S_FALSE;
  // A message held open answers its own (maybe unsaved) values.
  if (IsHeldOpen(entry)) return S_FALSE;
  const BYTE* view = entry->ItemRecordBytes();
  const ULONG length = entry->GetRecord().itemRecordLength;
  // Keys laid from these very record bytes (by the sync, or by a row of an earlier table)
  // are handed to the row; a record without them is read and its keys laid, then handed.
  // Keys are laid only from a record a message is listed by, so laid keys found for these
  // bytes answer that check without the record's head being read (a cache miss per row of a
  // large folder's sort).
  if (!view) return S_FALSE;
  const uint64_t fingerprint = entry->ItemRecordFingerprint();
  if (LaidRowKeysFolderMatches()) {
    *laid = laidRowKeys_.Share(entry->GetNumber(), length, fingerprint);
    if (*laid) return S_OK;
  }
  if (!ListsMessageByEntry(entry, flags)) return S_FALSE;
  const HRESULT read = ReadRecordRowKeys(entry, keys);
  if (read == S_OK) *laid = SharedRowKeys::Share(laidRowKeys_.Lay(entry->GetNumber(), length, fingerprint, *keys));
  return read;
}

bool VNMAPIFolder::LaidRowKeysFolderMatches() {
  // A document's class depends on the folder's class: keys laid under another are let go.
  const std::string& folderClass = descriptor_.GetClass();
  if (folderClass == laidRowKeysFolderClass_) return true;
  laidRowKeys_.Clear();
  laidRowKeysFolderClass_ = folderClass;
  return false;
}

bool VNMAPIFolder::FindLaidRowKeys(MAPIEntry* entry, MessageRowKeys* keys) {
  const BYTE* view = entry ? entry->ItemRecordBytes() : nullptr;
  return view && LaidRowKeysFolderMatches() &&
         laidRowKeys_.Find(entry->GetNumber(), entry->GetRecord().itemRecordLength, entry->ItemRecordFingerprint(),
                           keys);
}

void VNMAPIFolder::LayRowKeys(MAPIEntry* entry, const ReplyRecordBuilder* writtenBy) {
  if (!entry || GetKind() == kFolderKindSpecial) return;
  const BYTE* view = entry->ItemRecordBytes();
  // A mail's keys are read from a copy of its record, which a sync does not make for every
  // mail: they are laid by the first row that reads them.
  // Laid keys stand for the record's check when a row reads them: a record no message is
  // listed by gets none.
  if (!view || !ListsMessageByEntry(entry, kOpenMessageFromEntryRecord) ||
      item_record::ReadU16(view + item_record::kClassCodeOffset) == kTypeMailMessage)
    return;
  LaidRowKeysFolderMatches();
  layScratch_.Clear();
  if (ReadRecordRowKeys(entry, &layScratch_, writtenBy) == S_OK)
    laidRowKeys_.Lay(entry->GetNumber(), entry->GetRecord().itemRecordLength, entry->ItemRecordFingerprint(),
                     layScratch_);
}

HRESULT VNMAPIFolder::ReadRecordRowKeys(MAPIEntry* entry, MessageRowKeys* keys, const ReplyRecordBuilder* writtenBy) {
  // A document's, event's or post's keys are read where its record lies, bounded by its
  // length, so that listing a large folder copies no record.
  const BYTE* view = entry->ItemRecordBytes();
  if (item_record::ReadU16(view + item_record::kClassCodeOffset) != kTypeMailMessage)
    return ReadServerItemRowKeys(view, entry->GetRecord().itemRecordLength, keys, writtenBy);
  const BYTE* record = entry->GetItemRecord();
  if (!record) return S_FALSE;
  // A mail's class, subject and received time are the record's, as UpdateFromEntryRecord
  // reads them.
  VNObjectDescriptorMessage descriptor;
  descriptor.SetServerIdentity(kTypeMailMessage, kTypeMailMessage, 0);
  // A record the message would refuse leaves the message to report why.
  if (FAILED(descriptor.InitFromPropRecord(nullptr, record, false))) return S_FALSE;
  const std::string& messageClass = descriptor.GetClass();
  keys->messageClass.assign(messageClass.begin(), messageClass.end());  // as the message widens it
  keys->hasClass = true;
  keys->subject = descriptor.GetDisplayName();
  keys->hasSubject = true;
  keys->SetNormalizedSubject(descriptor.GetNormalizedSubject());
  keys->delivery = descriptor.GetDeliveryTime();
  keys->size = MessageItemData::RecordContentLength(record);
  return S_OK;
}

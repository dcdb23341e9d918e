/*
 * Answers computed MAPI properties from one object's identity, names and server link, and takes
 * such values back in from writes, cached objects and server handles. Reading goes through
 * GetComputedProp, which either appends one value or, given no value list, tells whether there is
 * one; GetProps and AddServedTags are built on these two modes. AbsorbProp is the way in, and
 * LoadIdentityProps feeds it whatever the cached object returns. Server references are parsed into
 * a type code, an object id and a base type code, which later decide link and access questions.
 * The row helpers hand out pointers into the descriptor, so a row is valid while the descriptor
 * lives and is unchanged.
 */
#include "server/object_descriptor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "storekit/properties/last_error.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/text.h"
#include "server/descriptor_computed_ids.h"
#include "server/object_handles.h"
#include "server/object_numbers.h"
#include "server/store_descriptor.h"

namespace {

// Row ids are unique among the descriptors of the process; the first one gets 1.
std::atomic<LONG> gRowIdCounter{0};

// Both bounds are inclusive and apply in AbsorbProp: a type code of 40 is resolved to its base
// code by the store, while 32 or 256 is taken as its own base code.
constexpr int kFirstResolvedCustomCode = 33;
constexpr int kLastResolvedCustomCode = 255;

// Tags of the folder property list, in the order they are listed.
constexpr ULONG kServedTags[] = {
    PR_OBJECT_TYPE,    PR_ENTRYID,   PR_RECORD_KEY,           PR_FOLDER_TYPE,      PR_CONTAINER_CLASS_A,
    PR_DISPLAY_NAME_W, PR_INSTANCE_KEY, PR_SEARCH_KEY,        PR_ACCESS_LEVEL,     PR_ACCESS,
    PR_DEFAULT_VIEW_ENTRYID, PR_ROW_TYPE, PR_ROWID,            PR_DEPTH,            PR_PARENT_DISPLAY_W,
    PR_PARENT_ENTRYID,
};

// Both bounds belong to the range and are whole tags, property type included, so a range must
// start at type 0x0000 and end at type 0xFFFF to cover its ids fully.
struct ReservedRange {
  ULONG low;
  ULONG high;
};
// PR_ENTRYID, 0x0FFF0102, falls in the first range, so AddServedTags leaves it out of the list
// although GetComputedProp answers it.
constexpr ReservedRange kReservedRanges[] = {
    {0x0E000000, 0x0FFFFFFF}, {0x60000000, 0x67FFFFFF}, {0x7C000000, 0x7FFFFFFF}};

// PT_UNSPECIFIED is no string type here, so a text property asked for without a type is answered
// as not handled.
bool IsStringTag(ULONG tag) { return PROP_TYPE(tag) == PT_STRING8 || PROP_TYPE(tag) == PT_UNICODE; }

// The text of a string value of either width.
std::u16string WideValue(const SPropValue& value) {
  // A null pointer counts as empty text, so absorbing such a value clears the field.
  if (PROP_TYPE(value.ulPropTag) == PT_UNICODE) return value.Value.lpszW ? std::u16string(value.Value.lpszW) : u"";
  return WideOfAnsi(value.Value.lpszA ? value.Value.lpszA : "");
}

// Narrow text is the form in which the class is kept; a wide value loses the characters that the
// ANSI code page lacks.
std::string NarrowValue(const SPropValue& value) {
  if (PROP_TYPE(value.ulPropTag) == PT_STRING8) return value.Value.lpszA ? std::string(value.Value.lpszA) : "";
  return AnsiOfWide(value.Value.lpszW ? value.Value.lpszW : u"");
}

// Room on the stack for a narrow text converted to wide, its terminator included.
constexpr int kShortNarrowTextUnits = 128;

HRESULT AddHolderBytes(MAPIPropValues& values, ULONG tag, MyBinaryData& holder) {
  return values.AddBinary(tag, holder.GetValueBytes(), holder.GetValueSize());
}

// Takes bytes into a holder only while tracking and only when they differ.
void AbsorbBytes(MyBinaryData& holder, const SPropValue& value, bool tracking) {
  // Outside tracking the value is dropped without a word, yet AbsorbProp still answers kHandled
  // for it.
  if (!tracking) return;
  const SBinary& bin = value.Value.bin;
  if (holder.Compare(bin.lpb, bin.cb) != 0) holder.Assign(bin.lpb, bin.cb);
}

}  // namespace

std::u16string WideOfAnsi(const std::string& text) {
  if (text.empty()) return {};
  // No code page makes more units than bytes, so one conversion into that room does (a row
  // read converts a class and a handle per row); a page that did is measured first.
  std::u16string wide(text.size() + 1, u'\0');
  // The length -1 converts the terminator too and counts it: "IPM" needs 4 units, has room for 4,
  // and is cut back to 3 below.
  int units = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  // Just a lack of room is worth a second try; after another failure units stays 0 and the result
  // is empty.
  if (units == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    units = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (units <= 1) return {};
    wide.assign(static_cast<size_t>(units), u'\0');
    units = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), units);
  }
  // 0 is a failure and 1 is a lone terminator; both give empty text and keep units - 1 from going
  // below zero.
  if (units <= 1) return {};
  wide.resize(static_cast<size_t>(units - 1));
  return wide;
}

std::string AnsiOfWide(const std::u16string& text) {
  if (text.empty()) return {};
  // Measured first, unlike the other direction, because one wide unit can take several bytes and
  // the text length gives no room to rely on. The count includes the terminator, which is cut off
  // at the end.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), bytes, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(bytes - 1));
  return narrow;
}

namespace {

// Every id a descriptor's GetComputedProp answers, by the kind that answers it: a new answer
// of any descriptor adds its id here (the descriptor tests sweep every id through each kind).
constexpr ULONG kDescriptorComputedTags[] = {
    // Every descriptor.
    PR_MESSAGE_CLASS_W, PR_ORIG_MESSAGE_CLASS_W, PR_CONTAINER_CLASS_W, PR_SUBJECT_W, PR_DISPLAY_NAME_W,
    PR_PARENT_DISPLAY_W, PR_PARENT_ENTRYID, PR_ACCESS, PR_ROW_TYPE, PR_INSTANCE_KEY, PR_ACCESS_LEVEL, PR_RECORD_KEY,
    PR_OBJECT_TYPE, PR_ENTRYID, PR_ROWID, PR_DEPTH, PR_SEARCH_KEY, kPropServerReference, kPropRawEntryId,
    // Messages.
    PR_MESSAGE_DELIVERY_TIME,
    // Folders.
    PR_FOLDER_TYPE, PR_DEFAULT_VIEW_ENTRYID, PR_DISPLAY_TYPE, kPropServerId,
    // The store: its own values, its special folders and the ones it serves as missing.
    PR_VALID_FOLDER_MASK, PR_STORE_SUPPORT_MASK, PR_MDB_PROVIDER, PR_STORE_RECORD_KEY, PR_STORE_ENTRYID,
    kPropStoreFlag, kPropCrawlSourceSupportMask, kPropArchiveSourceSupportMask, kPropNoFolderScan,
    PR_IPM_SUBTREE_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID, PR_VIEWS_ENTRYID, PR_FINDER_ENTRYID, kPropSpecialFolderEntryId,
    PR_IPM_OUTBOX_ENTRYID, PR_IPM_SENTMAIL_ENTRYID, PR_COMMON_VIEWS_ENTRYID, PR_MAPPING_SIGNATURE,
    PR_RECEIVE_FOLDER_SETTINGS, PROP_TAG(PT_UNSPECIFIED, kPropIdUnservedNamed),
    // Attachments and recipients.
    PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_RENDERING_POSITION, PR_RECIPIENT_TYPE,
};

// Property ids are the upper 16 bits of a tag, so 0x10000 bits cover them all: 1024 words of 64
// bits, 8 KB.
constexpr size_t kPropIdCount = 0x10000;
constexpr size_t kIdBitsPerWord = 64;
using PropIdBits = std::array<uint64_t, kPropIdCount / kIdBitsPerWord>;

// One bit per property id: a look-up is one load, however long the list.
constexpr PropIdBits MakeComputedIdBits() {
  PropIdBits bits{};
  for (ULONG tag : kDescriptorComputedTags) {
    const ULONG id = PROP_ID(tag);
    // PR_DISPLAY_NAME_W has id 0x3001, 12289: word 192, bit 1. Or-ing lets an id stand in the list
    // more than once.
    bits[id / kIdBitsPerWord] |= uint64_t{1} << (id % kIdBitsPerWord);
  }
  return bits;
}

// Being constexpr, the table is built at compile time and needs no initialization order between
// files.
constexpr PropIdBits kDescriptorComputedIds = MakeComputedIdBits();

}  // namespace

// Compares the id alone, so the property type plays no part. A yes means that some kind of
// descriptor may answer; a given one can still say kNotHandled, for instance for an empty text in
// query mode.
bool AnyDescriptorComputes(ULONG tag) {
  const ULONG id = PROP_ID(tag);
  return ((kDescriptorComputedIds[id / kIdBitsPerWord] >> (id % kIdBitsPerWord)) & 1u) != 0;
}

bool IsProviderReservedTag(ULONG tag) {
  for (const ReservedRange& range : kReservedRanges) {
    if (tag >= range.low && tag <= range.high) return true;
  }
  return false;
}

// With prefix the comparison stops at the pattern's length, so an empty pattern matches any text
// that is not null. A null on either side is no match.
int MatchTextNoCase(const char* text, const char* pattern, int prefix) {
  if (!text || !pattern) return 0;
  if (prefix) return _strnicmp(text, pattern, std::strlen(pattern)) == 0 ? 1 : 0;
  return _stricmp(text, pattern) == 0 ? 1 : 0;
}

// A null text is compared as an empty one here, so it matches an empty pattern, which
// MatchTextNoCase denies for null.
int MatchWideTextNoCase(const WCHAR* text, const char* pattern, int prefix) {
  return MatchTextNoCase(AnsiOfWide(text ? text : u"").c_str(), pattern, prefix);
}

// fetch_add gives the count before the addition, hence the + 1. Relaxed order is enough because
// the number just has to be unique and guards no other data.
VNObjectDescriptor::VNObjectDescriptor(ULONG objectType)
    : rowId_(gRowIdCounter.fetch_add(1, std::memory_order_relaxed) + 1), objectType_(objectType) {}

// Tells the observer while the descriptor's members still exist, so that it can drop its
// reference; an observer must therefore outlive the descriptor or be unset first.
VNObjectDescriptor::~VNObjectDescriptor() {
  if (entryIdObserver_) entryIdObserver_->DescriptorGone();
}

std::string VNObjectDescriptor::GetDisplayNameA() const { return AnsiOfWide(displayName_); }

// Needs kEntryIdBytes readable bytes that do not overlap the descriptor's own. The entry id holder
// points at this array, so it follows the copy as long as it owns no bytes. The observer is called
// before the record number changes: it sees the new path with the previous number.
void VNObjectDescriptor::SetEntryId(const BYTE* entryId) {
  std::memcpy(entryId_, entryId, kEntryIdBytes);
  NoteEntryIdWritten();
  recordKey_.SetValue(RecordNumberOfEntryId(entryId_));
}

HRESULT VNObjectDescriptor::AssignFreshInstanceKey(LPMAPISUP support) { return instanceKey_.AssignNewUid(support); }

// Appends an error value for empty text instead of nothing, which keeps one value per tag for
// GetProps. A tag that is not PT_STRING8 is answered as PT_UNICODE.
HRESULT VNObjectDescriptor::AddText(MAPIPropValues& values, ULONG tag, const std::u16string& text) {
  if (text.empty()) return values.AddErrorValue(tag);
  if (PROP_TYPE(tag) == PT_STRING8) return values.AddStringA(tag, AnsiOfWide(text).c_str());
  return values.AddStringW(PROP_TAG(PT_UNICODE, PROP_ID(tag)), text.c_str());
}

HRESULT VNObjectDescriptor::AddNarrowText(MAPIPropValues& values, ULONG tag, const std::string& text) {
  if (text.empty()) return values.AddErrorValue(tag);
  if (PROP_TYPE(tag) == PT_UNICODE) {
    // A short text (a row's class) converts on the stack: no code page makes more units than
    // bytes, and a conversion that fails here goes the long way, which measures it.
    if (text.size() < kShortNarrowTextUnits) {
      // Fewer than 128 bytes plus the terminator make at most 128 units, so the buffer is large
      // enough.
      char16_t units[kShortNarrowTextUnits];
      const int converted = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, units, kShortNarrowTextUnits);
      // A count of 1 is the terminator alone and gives an empty string; 0 is a failure and falls
      // through to WideOfAnsi.
      if (converted > 0) return values.AddStringW(tag, converted > 1 ? units : u"");
    }
    return values.AddStringW(tag, WideOfAnsi(text).c_str());
  }
  return values.AddStringA(PROP_TAG(PT_STRING8, PROP_ID(tag)), text.c_str());
}

// Chooses by property id, so the narrow and wide tags of a text share a case and the requested
// type decides the conversion. With values given, a handled tag appends one value, an error value
// if need be; GetProps counts on that. Without values nothing is appended and the answer alone
// matters.
int VNObjectDescriptor::GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId*,
                                        VNDescriptorOwner* owner) {
  const ULONG id = PROP_ID(tag);
  const bool query = values == nullptr;
  switch (id) {
    case PROP_ID(PR_MESSAGE_CLASS_W):
    case PROP_ID(PR_ORIG_MESSAGE_CLASS_W):
    case PROP_ID(PR_CONTAINER_CLASS_W):
      if (!IsStringTag(tag)) return kNotHandled;
      // The two modes differ for an empty class: a query says not handled, so the tag is not
      // listed, while a real request is handled with an error value.
      if (query) return class_.empty() ? kNotHandled : kHandled;
      AddNarrowText(*values, tag, class_);
      return kHandled;
    case PROP_ID(PR_SUBJECT_W):
    case PROP_ID(PR_DISPLAY_NAME_W):
      if (!IsStringTag(tag)) return kNotHandled;
      if (query) return displayName_.empty() ? kNotHandled : kHandled;
      AddText(*values, tag, displayName_);
      return kHandled;
    case PROP_ID(PR_PARENT_DISPLAY_W): {
      if (!owner || !IsStringTag(tag)) return kNotHandled;
      VNDescriptorOwner* parent = owner->GetParentOwner();
      // The name comes straight from the parent's descriptor; a missing parent and an unnamed one
      // look the same, as an empty name.
      const VNObjectDescriptor* parentDescriptor = parent ? parent->GetDescriptor() : nullptr;
      const std::u16string name = parentDescriptor ? parentDescriptor->GetDisplayName() : std::u16string();
      if (query) return name.empty() ? kNotHandled : kHandled;
      AddText(*values, tag, name);
      return kHandled;
    }
    case PROP_ID(PR_PARENT_ENTRYID): {
      if (!owner) return kNotHandled;
      VNDescriptorOwner* parent = owner->GetParentOwner();
      // A query succeeds whenever there is an owner, even if the value turns out to be an error
      // below.
      if (query) return kHandled;
      if (parent && parent->GetDescriptor()) {
        AddHolderBytes(*values, PR_PARENT_ENTRYID, parent->GetDescriptor()->EntryIdHolder());
      } else if (objectType_ == MAPI_FOLDER && GetRecordNumber() == 0) {
        // A folder with no parent and record number 0 names itself as its own parent; another
        // object without a parent gets an error value.
        AddHolderBytes(*values, PR_PARENT_ENTRYID, entryIdHolder_);
      } else {
        values->AddErrorValue(PR_PARENT_ENTRYID);
      }
      return kHandled;
    }
    case PROP_ID(PR_ACCESS):
      if (!query) values->AddValue(PR_ACCESS, PT_LONG, static_cast<ULONG>(access_));
      return kHandled;
    case PROP_ID(PR_ROW_TYPE):
      if (!query) values->AddValue(PR_ROW_TYPE, PT_LONG, TBL_LEAF_ROW);
      return kHandled;
    case PROP_ID(PR_INSTANCE_KEY):
      if (!query) AddHolderBytes(*values, PR_INSTANCE_KEY, instanceKey_);
      return kHandled;
    case PROP_ID(PR_ACCESS_LEVEL):
      if (!query) values->AddValue(PR_ACCESS_LEVEL, PT_LONG, static_cast<ULONG>(accessLevel_));
      return kHandled;
    case PROP_ID(PR_RECORD_KEY):
      if (query) return recordKey_.GetValueSize() ? kHandled : kNotHandled;
      AddHolderBytes(*values, PR_RECORD_KEY, recordKey_);
      return kHandled;
    case PROP_ID(PR_OBJECT_TYPE):
      if (!query) values->AddValue(PR_OBJECT_TYPE, PT_LONG, objectType_);
      return kHandled;
    case PROP_ID(PR_ENTRYID):
      if (!query) AddHolderBytes(*values, PR_ENTRYID, entryIdHolder_);
      return kHandled;
    case PROP_ID(PR_ROWID):
      if (!query) values->AddValue(PR_ROWID, PT_LONG, static_cast<ULONG>(rowId_));
      return kHandled;
    case PROP_ID(PR_DEPTH):
      if (!query) values->AddValue(PR_DEPTH, PT_LONG, 0);
      return kHandled;
    case PROP_ID(PR_SEARCH_KEY):
      if (query) return searchKey_.GetValueSize() ? kHandled : kNotHandled;
      // There is no substitute for a missing search key, unlike the entry id and instance key,
      // whose holders start out on the 152 bytes.
      if (searchKey_.GetValueSize()) {
        AddHolderBytes(*values, PR_SEARCH_KEY, searchKey_);
      } else {
        values->AddErrorValue(PR_SEARCH_KEY);
      }
      return kHandled;
    case kPropIdServerReference:
      if (!IsStringTag(tag)) return kNotHandled;
      if (query) return serverReference_.empty() ? kNotHandled : kHandled;
      AddNarrowText(*values, tag, serverReference_);
      return kHandled;
    case kPropIdRawEntryId:
      // Reads the array itself, not the holder: after AbsorbProp has given the holder other bytes,
      // PR_ENTRYID and this tag can differ.
      if (!query) values->AddBinary(kPropRawEntryId, entryId_, kEntryIdBytes);
      return kHandled;
    default:
      return kNotHandled;
  }
}

// Answers kHandled so that the caller does not write the value. With no problem list the refusal
// shows in the last error alone. A failing AddProblem returns its HRESULT, which is negative and
// so aborts the call under the hook convention.
int VNObjectDescriptor::RefuseWrite(const SPropValue* values, ULONG index, MAPIPropProblems* problems,
                                    VNDescriptorOwner* owner, SCODE code) {
  if (owner && owner->GetLastErrorRecord()) owner->GetLastErrorRecord()->SetFromResource(code, IDS_READ_ONLY_DATA);
  if (!problems) return kHandled;
  const HRESULT added = problems->AddProblem(values, index, code);
  return FAILED(added) ? added : kHandled;
}

// Matches the complete tag, type included; other tags go on to the cache.
int VNObjectDescriptor::CheckPropWrite(const SPropValue* values, ULONG index, MAPIPropProblems* problems,
                                       IMAPIProp*, VNDescriptorOwner* owner) {
  const SPropValue& value = values[index];
  LONG computed = 0;
  switch (value.ulPropTag) {
    case PR_ROW_TYPE:
      computed = TBL_LEAF_ROW;
      break;
    case PR_ROWID:
      computed = rowId_;
      break;
    case PR_DEPTH:
      computed = 0;
      break;
    default:
      return kNotHandled;
  }
  // Writing back the value that was read is accepted but not stored: with row id 7, a 7 passes and
  // an 8 is refused. This lets a caller copy a whole property set back without problems.
  if (value.Value.l == computed) return kHandled;
  return RefuseWrite(values, index, problems, owner, E_ACCESSDENIED);
}

// Matches complete tags, unlike GetComputedProp, so a known id with an unexpected type is not
// handled and its value union is not misread. Tracking has two effects: texts are taken either way
// and merely flagged as changed, while keys are taken just while it is on.
int VNObjectDescriptor::AbsorbProp(const SPropValue& value, VNDescriptorOwner* folder) {
  const ULONG tag = value.ulPropTag;
  const bool tracking = IsTracking();
  switch (tag) {
    case PR_MESSAGE_CLASS_A:
    case PR_MESSAGE_CLASS_W:
    case PR_CONTAINER_CLASS_A:
    case PR_CONTAINER_CLASS_W: {
      std::string text = NarrowValue(value);
      if (text != class_) {
        class_ = std::move(text);
        // The flag is set for a real change during tracking, so filling a descriptor beforehand
        // does not mark it changed.
        if (tracking) flags_ |= kDescriptorClassChanged;
      }
      return kHandled;
    }
    case PROP_TAG(PT_STRING8, PROP_ID(PR_SUBJECT_W)):
    case PR_SUBJECT_W:
    case PROP_TAG(PT_STRING8, PROP_ID(PR_DISPLAY_NAME_W)):
    case PR_DISPLAY_NAME_W: {
      std::u16string text = WideValue(value);
      if (text != displayName_) {
        displayName_ = std::move(text);
        if (tracking) flags_ |= kDescriptorNameChanged;
      }
      return kHandled;
    }
    case PR_OBJECT_TYPE:
      objectType_ = static_cast<ULONG>(value.Value.l);
      return kHandled;
    case PR_ROWID:
      rowId_ = value.Value.l;
      return kHandled;
    case PR_INSTANCE_KEY:
      AbsorbBytes(instanceKey_, value, tracking);
      return kHandled;
    case PR_RECORD_KEY:
      AbsorbBytes(recordKey_, value, tracking);
      return kHandled;
    case PR_ENTRYID:
      AbsorbBytes(entryIdHolder_, value, tracking);
      return kHandled;
    case PR_SEARCH_KEY:
      AbsorbBytes(searchKey_, value, tracking);
      return kHandled;
    case kPropServerReference: {
      // Stored whole, while SetServerHandle cuts its text at the first blank.
      serverReference_ = value.Value.lpszA ? value.Value.lpszA : "";
      const std::u16string wide = WideOfAnsi(serverReference_);
      VNXITEM_StringHandleOfCustomClass handle(wide.c_str());
      LONG objectId = 0;
      typeCode_ = handle.GetTypeAndId(&objectId);
      objectId_ = static_cast<ULONG>(objectId);
      if (typeCode_ < kFirstResolvedCustomCode || typeCode_ > kLastResolvedCustomCode) {
        baseTypeCode_ = typeCode_;
      } else if (folder && folder->GetDescriptorStore()) {
        // Custom codes mean something within their store, so the folder's store resolves them.
        // Without a folder or store the earlier base code stays.
        baseTypeCode_ = folder->GetDescriptorStore()->ResolveCustomTypeCode(typeCode_);
      }
      // Has to follow the base code, which IsLinkObject reads. The flag is raised here but not
      // lowered, so a later reference to something else leaves it at 1.
      linkFlag_ = IsLinkObject() == 1 ? 1 : linkFlag_;
      return kHandled;
    }
    default:
      return kNotHandled;
  }
}

// Empty texts are not copied, so the target keeps its own class or name. The identity meant here
// is the server link; entry id, keys, row id and access stay the target's own in either case.
void VNObjectDescriptor::CopyTo(VNObjectDescriptor& target, bool withIdentity) {
  target.objectType_ = objectType_;
  if (withIdentity) {
    target.linkFlag_ = linkFlag_;
    target.baseTypeCode_ = baseTypeCode_;
    target.typeCode_ = typeCode_;
    target.objectId_ = objectId_;
    target.serverReference_ = serverReference_;
  }
  if (!class_.empty()) target.class_ = class_;
  if (!displayName_.empty()) target.displayName_ = displayName_;
}

HRESULT VNObjectDescriptor::LoadIdentityProps(IMAPIProp* cached, const SPropTagArray* tags, VNDescriptorOwner* folder) {
  ULONG count = 0;
  SPropValue* values = nullptr;
  const HRESULT hr = cached->GetProps(const_cast<SPropTagArray*>(tags), MAPI_UNICODE, &count, &values);
  if (SUCCEEDED(hr) && values) {
    for (ULONG i = 0; i < count; ++i) {
      // A tag that the cache lacks comes back as PT_ERROR within a successful call; absorbing it
      // would read an error code as a value.
      if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR) AbsorbProp(values[i], folder);
    }
  }
  // Runs after a failure too, when values may still be null, which MAPIFreeBuffer accepts.
  MAPIFreeBuffer(values);
  return hr;
}

HRESULT VNObjectDescriptor::SaveOrLoadIdentity(IMAPIProp* cached, ULONG flags) {
  if (!cached) return E_INVALIDARG;
  // Save is tested first and returns, so with both flags set nothing is loaded.
  if (flags & kIdentitySave) {
    SPropValue values[6] = {};
    values[0].ulPropTag = kPropRawEntryId;
    // The values point into the descriptor and nothing is allocated, so there is nothing to free
    // after SetProps.
    values[0].Value.bin = {static_cast<ULONG>(kEntryIdBytes), entryId_};
    values[1].ulPropTag = PR_ENTRYID;
    values[1].Value.bin = {entryIdHolder_.GetValueSize(), const_cast<BYTE*>(entryIdHolder_.GetValueBytes())};
    values[2].ulPropTag = PR_INSTANCE_KEY;
    values[2].Value.bin = {instanceKey_.GetValueSize(), const_cast<BYTE*>(instanceKey_.GetValueBytes())};
    values[3].ulPropTag = PR_RECORD_KEY;
    values[3].Value.bin = {recordKey_.GetValueSize(), const_cast<BYTE*>(recordKey_.GetValueBytes())};
    values[4].ulPropTag = kPropServerReference;
    values[4].Value.lpszA = const_cast<char*>(serverReference_.c_str());
    values[5].ulPropTag = PR_ROWID;
    values[5].Value.l = rowId_;
    return cached->SetProps(6, values, nullptr);
  }
  if (flags & kIdentityLoad) {
    static const SizedSPropTagArray(3, kLoadTags) = {3, {PR_OBJECT_TYPE, PR_SEARCH_KEY, PR_DISPLAY_NAME_W}};
    // No folder is passed because none of the three tags needs one in the base AbsorbProp; the
    // server reference would. The search key is taken just while tracking is on. The read's result
    // is dropped, so a cached object without these values still loads with S_OK.
    LoadIdentityProps(cached, reinterpret_cast<const SPropTagArray*>(&kLoadTags), nullptr);
  }
  return S_OK;
}

HRESULT VNObjectDescriptor::GetProps(const SPropTagArray* tags, const ProviderEntryId* caller,
                                     VNDescriptorOwner* owner, ULONG* count, SPropValue** values) {
  if (!tags || !count || !values) return E_INVALIDARG;
  *count = 0;
  *values = nullptr;
  MAPIPropValues answer(tags->cValues);
  if (HRESULT hr = answer.Allocate(tags->cValues); FAILED(hr)) return hr;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    // One tag that is not computed fails the whole call; the outputs were cleared above, so the
    // caller has nothing to free.
    if (GetComputedProp(tags->aulPropTag[i], &answer, caller, owner) != kHandled) return E_FAIL;
    // Value i must belong to tag i. GetComputedProp ignores the results of its additions, so a
    // failed one shows up here as a count that did not grow.
    if (answer.Count() != i + 1) return E_OUTOFMEMORY;
  }
  // Read before Detach gives the values away.
  const bool errors = answer.ErrorCount() > 0;
  answer.Detach(count, values);
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

int VNObjectDescriptor::IsLinkObject() { return baseTypeCode_ == kTypeURL ? 1 : 0; }

int VNObjectDescriptor::CompareServerReference(const char* text) const {
  // strcmp promises no more than a sign, so the result is brought to -1, 0 or 1. A null text
  // compares as empty.
  const int order = std::strcmp(serverReference_.c_str(), text ? text : "");
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int VNObjectDescriptor::ClassBeginsWith(const char* text) const { return MatchTextNoCase(class_.c_str(), text, 1); }

int VNObjectDescriptor::SetServerHandle(VNObjectDescriptor& descriptor, const char* text, VNDescriptorStore* store) {
  std::string reference = text ? text : "";
  // "ABC def" is kept and parsed as "ABC"; a text that starts with a blank becomes empty.
  const size_t blank = reference.find(' ');
  if (blank != std::string::npos) reference.resize(blank);
  descriptor.serverReference_ = reference;
  const std::u16string wide = WideOfAnsi(reference);
  VNXITEM_StringHandleOfCustomClass handle(wide.c_str());
  LONG objectId = 0;
  descriptor.typeCode_ = handle.GetTypeAndId(&objectId);
  descriptor.objectId_ = static_cast<ULONG>(objectId);
  // With a store given, each code goes through it, whereas AbsorbProp sends just 33 to 255. The
  // link flag is left as it was.
  descriptor.baseTypeCode_ = store ? store->ResolveCustomTypeCode(descriptor.typeCode_) : descriptor.typeCode_;
  return descriptor.typeCode_;
}

void VNObjectDescriptor::AddServedTags(MAPIPropTagList& tags, VNDescriptorOwner* owner) {
  for (ULONG tag : kServedTags) {
    if (IsProviderReservedTag(tag)) continue;
    // Query mode leaves out texts and keys that are empty now, so the list depends on the
    // descriptor's present state. The call is virtual, so tags such as PR_FOLDER_TYPE, which the
    // base does not compute, appear when a derived descriptor answers them.
    if (GetComputedProp(tag, nullptr, nullptr, owner) == kHandled) tags.Append(tag);
  }
}

// Reads the object id and base type code, so set these first. It adds the right and does not take
// it away: a descriptor that no longer qualifies keeps the access it had.
void VNObjectDescriptor::GrantModifyWhenEditable() {
  if (objectId_ == 0 || baseTypeCode_ == kTypeEvent) {
    access_ |= MAPI_ACCESS_MODIFY;
    accessLevel_ = 1;
  }
}

// The caller provides room for three more values from count on; count moves past them. No bytes
// are copied.
void VNObjectDescriptor::AppendRowIdentity(ULONG& count, SPropValue* row) {
  row[count].ulPropTag = PR_OBJECT_TYPE;
  row[count++].Value.l = static_cast<LONG>(objectType_);
  row[count].ulPropTag = PR_ENTRYID;
  // Uses the array directly, like kPropRawEntryId, so bytes absorbed into the entry id holder do
  // not show in rows.
  row[count++].Value.bin = {static_cast<ULONG>(kEntryIdBytes), entryId_};
  row[count].ulPropTag = PR_RECORD_KEY;
  row[count++].Value.bin = {recordKey_.GetValueSize(), const_cast<BYTE*>(recordKey_.GetValueBytes())};
}

void VNObjectDescriptor::AppendRowSearchKey(ULONG& count, SPropValue* row) {
  if (!searchKey_.GetValueSize()) return;
  row[count].ulPropTag = PR_SEARCH_KEY;
  row[count++].Value.bin = {searchKey_.GetValueSize(), const_cast<BYTE*>(searchKey_.GetValueBytes())};
}

// The tag has to be a PT_STRING8 one, because the pointer goes to the narrow class text without
// conversion.
void VNObjectDescriptor::AppendRowClass(ULONG& count, SPropValue* row, ULONG tag) {
  if (class_.empty()) return;
  row[count].ulPropTag = tag;
  row[count++].Value.lpszA = const_cast<char*>(class_.c_str());
}

void VNObjectDescriptor::AppendRowDisplayName(ULONG& count, SPropValue* row) {
  if (displayName_.empty()) return;
  row[count].ulPropTag = PR_DISPLAY_NAME_W;
  // Assigning a new display name can move the text, so a row built earlier must not be read after
  // that.
  row[count++].Value.lpszW = const_cast<WCHAR*>(displayName_.c_str());
}

void VNObjectDescriptor::AppendRowServerReference(ULONG& count, SPropValue* row) {
  if (serverReference_.empty()) return;
  row[count].ulPropTag = kPropServerReference;
  row[count++].Value.lpszA = const_cast<char*>(serverReference_.c_str());
}

int VNObjectDescriptor::ComputeOrAskParent(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                                           VNDescriptorOwner* owner) {
  // The qualified name bypasses virtual dispatch; an override that calls this helper would
  // otherwise end up in itself again.
  if (VNObjectDescriptor::GetComputedProp(tag, values, caller, owner) == kHandled) return kHandled;
  // A query stops at this descriptor, so tags that the parent alone could answer are not reported
  // as its own.
  if (!values || !owner) return kNotHandled;
  VNDescriptorOwner* parent = owner->GetParentOwner();
  if (!parent || !parent->GetDescriptor()) return kNotHandled;
  // This call is virtual and passes the parent as owner, so the parent's own override decides
  // whether the search climbs further.
  return parent->GetDescriptor()->GetComputedProp(tag, values, caller, parent);
}

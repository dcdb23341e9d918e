// MessageItemRecord: a message's own copy of its server item's property record and the item
// object made from that copy when a live value is asked for. Values are looked up by tag
// (the record's "zpv_0x%08X" entry first, then the server name) and converted to the tag's
// type.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "platform/mapi.h"
#include "server/item_prop_record_reader.h"

class MAPIPropValues;
struct RecordBodyFacts;
class VNMAPICommon;
struct IItemObj;

// Options of GetProp and GetLiveItemProp: how a text is read.
inline constexpr ULONG kRecordOptionPlain = 0;
inline constexpr ULONG kRecordOptionPerson = 2;      // "Name <address>": the sender's values
inline constexpr ULONG kRecordOptionRecipients = 3;  // a list: names joined with "; "
inline constexpr ULONG kRecordOptionPercentage = 0x40;  // a live whole number of percent as a fraction
// The list marks a contents row reads together.
inline constexpr ULONG kRecordMarkTags[] = {PR_IMPORTANCE, PR_SENSITIVITY, PR_ICON_INDEX};
// GetBodyProp kinds.
inline constexpr ULONG kBodyKindContainerName = 1024;

class MessageItemRecord {
 public:
  // `owner` makes the item object (NewServerItem); not held.
  explicit MessageItemRecord(VNMAPICommon* owner) : owner_(owner) {}
  ~MessageItemRecord();
  MessageItemRecord(const MessageItemRecord&) = delete;
  MessageItemRecord& operator=(const MessageItemRecord&) = delete;

  // A copy of the block (its size field says how long it is); null forgets the record.
  HRESULT SetRecord(const BYTE* record);
  // A copy of a record that lies within `bound` bytes which need not be a block of their own
  // (a directory's view of its entry): its size field, cut to the bound, says how long it is.
  // E_INVALIDARG for no record or one shorter than its header.
  HRESULT SetRecordBytes(const BYTE* record, size_t bound);
  // The record SetRecordBytes would copy, viewed where it lies instead (a row read's view of
  // its entry, which the folder's lock keeps as it is for the read): the bytes must stay
  // unchanged until another record is set or this one is destroyed. The marks taken from it
  // (TakeMarkEntries) answer in place; any other read copies the record first, as
  // SetRecordBytes would have, so a view answers exactly what the copy answers.
  HRESULT ViewRecordBytes(const BYTE* record, size_t bound);
  // A copy of the record the item object holds: E_INVALIDARG without an item; the failure of
  // SetRecord when the item gives no block, the old record dropped then.
  HRESULT SetFromItem(IItemObj* item);
  // Takes a GlobalAlloc block the caller made.
  void TakeRecord(BYTE* record);
  // The record's block (a viewed record copied into one first; null when that fails).
  const BYTE* GetRecord() const { return OwnedRecord(); }
  bool HasRecord() const { return record_ != nullptr || !viewed_.empty(); }
  // The item object of the record (loaded first), made once (with a reference for the
  // caller).
  HRESULT GetItemObj(IItemObj** item);
  void DropItemObj();
  // Makes sure the record is here, from the parent folder's cached entry of the message
  // when it is not: 1 when it was here already, 0 when loaded (an entry of the held child
  // list may have none yet), MAPI_E_NOT_FOUND when the message has no cached entry or a
  // directory entry without a record (asked once until a record is set), another failure of
  // the folder.
  HRESULT Load();
  // Load, then the other's record becomes a copy of this one: Load's result; its failure
  // leaves the other as it was.
  HRESULT CopyRecordTo(MessageItemRecord& other);

  // Writes a named text entry of the kind into the record (SetRecordProp).
  HRESULT SetProp(const WCHAR* name, const WCHAR* text, int32_t kind);

  // The record's value of the tag (the record loaded first): 0 with the value appended; 1
  // when the record has none or none can be loaded; E_FAIL when the load fails otherwise. A
  // multi-valued tag takes every value of its list; with the recipients option the named
  // list answers a text tag with the display names of all its entries.
  HRESULT GetProp(ULONG tag, const WCHAR* name, MAPIPropValues& out, ULONG option);
  // GetProp's plain answer for a tag without a server name. PR_IMPORTANCE, PR_SENSITIVITY and
  // PR_ICON_INDEX, which a contents row asks for together, are read in one pass over the
  // record when the first of them is asked, and kept until the record changes.
  HRESULT GetMarkProp(ULONG tag, MAPIPropValues& out);
  // The queries of the mark entries (one per kRecordMarkTags), for a reader that passes over
  // this record's bytes anyway and finds them in the same pass.
  static const item_record::EntryQuery* MarkQueries();
  // Keeps what the entries MarkQueries found in this record's bytes (or the bytes it was
  // copied from) answer, as GetMarkProp would read them itself.
  void TakeMarkEntries(const item_record::EntryView* entries);
  // A sender or sent-representing value of one address text ("Name <address>" or
  // "Name [address]"): the name, the address, its type, the search key "TYPE:ADDRESS", or the
  // entry identifier, a one-off the owner's support object makes. 0 with the value; 1 when
  // the text names no address of that kind, no identifier is made, or for any other tag.
  HRESULT GetSenderProp(ULONG tag, const WCHAR* address, MAPIPropValues& out) const;
  // A value computed from the record's entries by kind. Kind 1024 (the parents) answers a text
  // tag with "title (handle)" of the parent item the record's item object hands out. With
  // facts, kind 8 (the description) answers PR_RTF_COMPRESSED and PR_BODY by the body rules
  // of record_bodies.h.
  HRESULT GetBodyProp(ULONG tag, ULONG kind, MAPIPropValues& out, const RecordBodyFacts* facts = nullptr);
  // The live item's value of the name: 0 with the value; MAPI_E_NOT_FOUND when missing. With
  // the percentage option a VT_I4 value answers a PT_DOUBLE tag as the number / 100.
  HRESULT GetLiveItemProp(ULONG tag, const WCHAR* name, MAPIPropValues& out, ULONG option);
  // PR_REPLY_RECIPIENT_ENTRIES or _NAMES of the record's sender ("from") alone, its one-off
  // entry identifier made by the support object: 0 with the value appended; 1 for another
  // tag or without a sender; E_FAIL when no entry identifier is made (reply_recipients.cpp).
  HRESULT GetReplyRecipientProps(ULONG tag, LPMAPISUP support, MAPIPropValues& out) const;

 private:
  // A display list (To, Cc) from the named server list: the display name of every entry's
  // address, joined with "; "; 1 for a non-text tag, without the list or without a name.
  HRESULT AddDisplayList(ULONG tag, const WCHAR* name, MAPIPropValues& out) const;
  // A multi-valued tag's values: every value of the first list among the lookups that has
  // one; 1 without a list or when its first value is empty.
  HRESULT AddRecordList(ULONG tag, std::initializer_list<const WCHAR*> lookups, MAPIPropValues& out) const;
  // Load for a lookup: 1 when there is no record to load, E_FAIL for other failures, else 0.
  HRESULT LoadForLookup();
  // "title (handle)" of the item object's parent item; 1 without an item or a parent.
  HRESULT AddParentDisplay(ULONG tag, MAPIPropValues& out);

  // Reads the values of every mark tag in one pass over the record into marks_.
  void ReadMarks();
  // The record's own block: a viewed record is copied into one now, as SetRecordBytes copies
  // it, its marks kept (the copy is the same record, so a const reader may make it); null
  // without a record or when the copy fails (the view kept then).
  BYTE* OwnedRecord() const;

  // What the record answers for each of kRecordMarkTags (GetMarkProp), read once per record.
  struct KeptMarks {
    bool read = false;
    uint8_t found = 0;  // bit i: the record holds a value of the i-th mark tag
    LONG values[3] = {};
  };

  VNMAPICommon* owner_;
  mutable BYTE* record_ = nullptr;  // GlobalAlloc
  // A record viewed where it lies (ViewRecordBytes), record_ null meanwhile: the bytes of its
  // size field cut to the bound it was given.
  mutable std::span<const BYTE> viewed_;
  IItemObj* item_ = nullptr;
  bool noCachedRecord_ = false;  // Load found none: the folder is not asked again until a record is taken
  KeptMarks marks_;
};

// Writes the named text entry (kind 1, 2, 3, 7, 9, 10 or 14; 0 counts as 1) into a GlobalAlloc
// record block (null: a new record), replacing the block: 0; E_INVALIDARG for another kind or
// no name, the block untouched; 1 when the block does not parse.
HRESULT SetRecordProp(const WCHAR* name, const WCHAR* text, int32_t kind, BYTE** block);

// The bytes of a record block: its size field bounded by the block's memory; 0 for a block
// shorter than the record header.
size_t ItemRecordLength(const BYTE* record);

// The text of a value converted to the tag's type and appended: strings as they are (the
// recipients option joins the names of a "Name <address>" list), numbers from decimal text,
// booleans, times from ISO text, binaries from hexadecimal text (an HTML body, option
// kFetchKindHtmlBody, as its bytes in the system code page). With the person option the text
// is one sender's address text: the name for the sender-name tags, the address, its type or
// the search key "TYPE:ADDRESS" for the others. 1 when the text does not convert.
HRESULT AddRecordText(ULONG tag, const WCHAR* text, ULONG option, MAPIPropValues& out);
// A decimal number of the whole text (blanks around it and a sign allowed), within 32 bits;
// false for anything else.
bool ParseServerDecimal(std::u16string_view text, LONG* value);

// How many client items this process made from records (GetItemObj), counted since it began:
// a contents row read from its record alone makes none.
ULONG ItemObjectsMadeFromRecords();

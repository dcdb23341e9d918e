// MessageItemData: what a message's server item decides beside its cached properties (the
// flags word, status, size, sender text and dates, the item record, the content loader, the
// calendar record of an event and the uploader of written values), and the rules that turn
// the item's properties into MAPI properties. The message's hooks and the contents table's
// row builder ask it before the cached value is used.
//
// Rule answers: 0 a value (possibly PT_ERROR) was appended; 1 not handled (the cached value
// is used); E_NOTIMPL no rule here; other failures.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "inbound/calendar_event_record.h"
#include "inbound/client_data_numbers.h"
#include "inbound/message_content_loader.h"
#include "inbound/message_item_record.h"
#include "platform/mapi.h"
#include "platform/ole/variant.h"

class MAPIObject;
class MAPIPropTagArray2;
class MAPIPropTagList;
class MAPIPropValues;
class MessageUpload;
class MessageRuleSubject;
class VNMAPICommon;
class VNMAPIFolder;
class VNMAPIMessage;
class VNObjectDescriptorMessage;
class VnXmlObject;
struct IItemObj;
struct ServerItemRowRecord;
struct IStream;

// Answers of the rules.
inline constexpr HRESULT kRuleAnswered = 0;
inline constexpr HRESULT kRuleNotHandled = 1;
// OpenBodyStream: the cached object already holds the value.
inline constexpr HRESULT kBodyAlreadyHeld = 3;

// The flags word's bits.
inline constexpr ULONG kItemFlagsLoaded = MSGFLAG_READ | MSGFLAG_UNMODIFIED;  // 3
inline constexpr ULONG kItemFlagHasAttach = MSGFLAG_HASATTACH;                 // 0x10

// The bit of OptionWord3 that shows server documents as items of their folder.
inline constexpr ULONG kOptions3ServerItemsAsViews = 0x10000;
// The class of signed mail, whose one attachment is its signature.
inline constexpr const char* kClassSmime = "IPM.Note.SMIME";

class MessageItemData {
 public:
  // The rules ask `message`; the record and the loader reach the server through `owner`, the
  // opened message (none for a row's view, which reads no more than the record).
  MessageItemData(MessageRuleSubject* message, VNMAPICommon* owner);
  ~MessageItemData();
  // A mail record's content length: the header's, else its "size" entry; -1 without both.
  static LONG RecordContentLength(const BYTE* record);
  MessageItemData(const MessageItemData&) = delete;
  MessageItemData& operator=(const MessageItemData&) = delete;

  // ---- Loading ------------------------------------------------------------------------------
  HRESULT LoadFromXmlObject(const VnXmlObject& reply);
  HRESULT LoadFromPropRecord(const BYTE* record);
  HRESULT LoadFromServerItem(IItemObj* item);
  // As LoadFromServerItem for a plain document whose record told what its item would (the
  // descriptor taken from the record first), with the sender text its owner gives.
  HRESULT LoadFromDocumentRecord(const ServerItemRowRecord& read, const std::u16string& sender);
  // A row read's identity and values of a plain document from its record alone (the record
  // bytes set first): S_OK; S_FALSE when the folder cannot read this record so, or it is no
  // plain document (the client's item must tell).
  HRESULT LoadDocumentRow(VNMAPIFolder& folder, const BYTE* record, ULONG length);
  // Identity values read from the cached object (PR_MESSAGE_FLAGS, PR_MSG_STATUS, the dates).
  void TakeCachedValues(const SPropValue* values, ULONG count);
  // A new message: flags word MSGFLAG_UNSENT | MSGFLAG_READ, uploader in server folders.
  HRESULT InitForNewMessage();

  // ---- Computed properties -------------------------------------------------------------------
  // The main rule set; no output array: 1.
  HRESULT ComputeProp(ULONG tag, MAPIPropValues* out, MAPIObject* source);
  // Every tag's rule answer, or its missing value where no rule answers (a message that
  // stores nothing), in one array: S_OK or MAPI_W_ERRORS_RETURNED.
  HRESULT ComputeColumns(const SPropTagArray& tags, bool rowMode, ULONG* count, LPSPropValue* values);
  HRESULT GetCalendarProp(ULONG tag, MAPIPropValues& out);
  HRESULT GetPostedDate(ULONG tag, MAPIPropValues& out);
  HRESULT GetReceivedDate(ULONG tag, MAPIPropValues& out);
  HRESULT GetMessageFlags(ULONG tag, MAPIPropValues& out);
  HRESULT GetMessageSize(ULONG tag, MAPIPropValues& out);
  HRESULT GetDefaultedProp(ULONG tag, MAPIPropValues& out);
  HRESULT GetHasAttach(ULONG tag, MAPIPropValues& out, bool smimeRule);
  HRESULT GetHasAttachRow(ULONG tag, MAPIPropValues& out) { return GetHasAttach(tag, out, true); }
  HRESULT GetSenderName(ULONG tag, MAPIPropValues& out);
  HRESULT GetDisplayTo(ULONG tag, MAPIPropValues& out);
  HRESULT GetDisplayCc(ULONG tag, MAPIPropValues& out);
  HRESULT GetStoredMailProp(bool requestMode, ULONG tag, MAPIPropValues& out);
  // The record holds "getattachmentcount" as 0 (kept as an entry without a value).
  bool RecordCountsNoAttachments() const;
  // Attachment count of the item; missingOut is set when the record reports none.
  LONG GetAttachmentCount(int* missingOut);
  // A body written to this message and not yet stored on the server: the message's own
  // value answers, not the server's.
  bool BodyWrittenHere() const;

  // GetPropList's computed tags.
  HRESULT AddComputedTags(MAPIPropTagArray2& tags);
  // 1 when every tag is answered without the cache; 0 for a null array, 1 for an empty one.
  int IsComputedTagList(const SPropTagArray* tags);
  // The AfterReadProp rule: queues a tag the cache lacks; always 1.
  HRESULT RequestMissingProp(ULONG tag);

  // ---- Written values ------------------------------------------------------------------------
  HRESULT AbsorbWrittenProp(const SPropValue& value);
  HRESULT AbsorbWrittenProps(const SPropValue* values, ULONG count);
  HRESULT MarkPropWritten(ULONG tag);
  HRESULT MarkPropsWritten(const SPropTagArray* tags);
  HRESULT EnsureUploader();
  HRESULT CreateUploader();
  // BeforeOpenProperty of body streams.
  HRESULT OpenBodyStream(ULONG tag, const IID* iid, MAPIObject* cached);
  // Copies into another message's data (AfterCopyInto); always 0.
  HRESULT CopyTo(MessageItemData& other);

  // ---- Texts ---------------------------------------------------------------------------------
  // "<site>vncgi/vn.py/<folder handle>[<item handle>]"; E_FAIL without the store's server.
  HRESULT GetMessageUrl(std::u16string& url);
  // "VNCMSG:" and the URL, upper-cased; E_FAIL when the URL cannot be built.
  HRESULT GetSearchKeyText(std::u16string& key);

  // ---- State ---------------------------------------------------------------------------------
  ULONG GetFlagsWord() const { return flagsWord_; }
  void SetFlagsWord(ULONG flags) { flagsWord_ = flags; }
  ULONG GetStatus() const { return status_; }
  void SetStatus(ULONG status) { status_ = status; }
  LONG GetContentLength() const { return contentLength_; }
  LONG GetAttachmentCountField() const { return attachmentCount_; }
  bool IsSmartNoAttach() const { return smartNoAttach_ != 0; }
  const std::u16string& GetSenderText() const { return senderText_; }
  DATE GetCreationDate() const { return creationDate_; }
  DATE GetModificationDate() const { return modificationDate_; }
  DATE GetExpirationDate() const { return expirationDate_; }
  MessageItemRecord& Record() { return record_; }
  MessageContentLoader& Loader() { return loader_; }
  MessageUpload* Uploader() const { return uploader_.get(); }
  // A save found nothing to upload: the uploader and its server item go.
  void DropUploader();
  // The size the server reported for the item.
  void SetContentLength(LONG length) { contentLength_ = length; }
  void SetSenderText(const std::u16string& text) { senderText_ = text; }
  CalendarEventRecord* Calendar() const { return calendar_.get(); }
  // A caller that computes many columns at once tells the thread's row mode once (no rule
  // opens or closes a row-mode scope), until it forgets it.
  void KnowRowMode(bool rowMode) { knownRowMode_ = rowMode; }
  void ForgetRowMode() { knownRowMode_.reset(); }

 private:
  // Rule steps of ComputeProp.
  HRESULT ComputeRowMode(ULONG tag, MAPIPropValues& out, bool* next);
  HRESULT ComputeWastebasket(ULONG tag, MAPIPropValues& out);
  HRESULT ComputeSummary(ULONG tag, MAPIPropValues& out, bool* next);
  HRESULT ComputeServerDocument(ULONG tag, MAPIPropValues& out, bool rowMode, bool* next);
  HRESULT ComputeById(ULONG tag, MAPIPropValues& out, bool rowMode);
  HRESULT ComputeRemaining(ULONG tag, MAPIPropValues& out, bool rowMode);
  // A loader lookup and a loader named fetch.
  HRESULT LoaderLookup(ULONG tag, const WCHAR* name, ULONG option, MAPIPropValues& out);
  HRESULT LoaderFetch(ULONG tag, const WCHAR* name, ULONG kind, MAPIPropValues& out);
  // A server item's body from its record's description by the item's kind (URL link page,
  // weblog entry, appointment), else what the loader fetches.
  HRESULT ItemBody(ULONG tag, MAPIPropValues& out);
  // The record's value alone; NF when none.
  HRESULT RecordValue(ULONG tag, MAPIPropValues& out);
  // The live item's value of the name; MAPI_E_NOT_FOUND when missing.
  HRESULT LiveValue(ULONG tag, const WCHAR* name, ULONG option, MAPIPropValues& out);
  // Sender text from an item's owner (or second name) for summary and document items.
  void TakeOwnerName(IItemObj* item);
  // The delivery time from the modification date (none for a stored mail file unless server
  // items show as views), and the creation date in place of a missing one. `modified`, the
  // modification date's own time where the caller has it, gives the delivery time the date would.
  void ApplyItemDates(const FILETIME* modified = nullptr);
  // The attachment-count and S/MIME rule shared by the reply and record loads.
  void ApplyAttachmentRule(LONG count, bool secureAttach, bool secureAttachFound);
  bool ClassBeginsWith(const char* prefix) const;
  bool IsMail() const;
  bool IsEvent() const;
  bool IsServerView() const;
  bool RowMode() const;
  bool HasId() const;
  // The date's file time appended (the missing error for no date or one out of range).
  HRESULT AddDate(MAPIPropValues& out, ULONG tag, DATE date) const;
  // Notes the file time a date the item's file time made stands for, when it stands for one.
  void KnowDateTime(size_t slot, DATE date, const FILETIME& time);

  MessageRuleSubject* message_;  // the owner, not held
  // The owner's descriptor, which the rules ask most (a member of the owner, made before this).
  VNObjectDescriptorMessage& descriptor_;
  ULONG smartNoAttach_ = 0;
  LONG attachmentCount_ = -1;
  ULONG flagsWord_ = 0;
  ULONG status_ = 0;
  LONG contentLength_ = -1;
  std::u16string senderText_;
  DATE creationDate_ = 0;
  DATE modificationDate_ = 0;
  DATE expirationDate_ = 0;
  MessageItemRecord record_;
  MessageContentLoader loader_;
  std::unique_ptr<CalendarEventRecord> calendar_;
  std::unique_ptr<MessageUpload> uploader_;
  std::optional<bool> knownRowMode_;
  // The file times the creation and modification dates were made from, kept through the
  // date's rounding: a row's dates go out without converting each date back. A date converts
  // to one file time only, so a kept pair answers for any date equal to its own.
  struct KnownDateTime {
    DATE date = 0;  // 0: none kept
    FILETIME time{};
  };
  static constexpr size_t kKnownDateCount = 2;  // the creation and modification dates
  KnownDateTime knownTimes_[kKnownDateCount];
};

// 1 for the tags the server is asked for (ids below 0x0E00, named ids, 0x1000-0x5FFF and
// 0x6800-0x7BFF except 0x3400000B-0x35E70102); 0 for the rest.
int IsFetchableMessageTag(ULONG tag);

// The 27 tags the item data always offers and the 15 the descriptor answers.
extern const ULONG kMessageComputedTags[27];
extern const ULONG kMessageIdentityTags[15];

// MessageItemData's computed properties: which server value, record entry, loader request or
// fixed answer a message property gets, by the server class of the item, the kind of
// message and whether a contents table is building rows.
#include <cstring>

#include "folders/folder_object.h"
#include "inbound/message_item_record.h"
#include "inbound/record_bodies.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/fixed_named_props.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "messages/message_item_data.h"

#include "inbound/calendar_time_zone.h"
#include "messages/message_object.h"
#include "server/descriptor_computed_ids.h"
#include "server/folder_descriptor.h"
#include "messages/message_row_mode.h"
#include "state/global_options.h"
#include "server/item_prop_record.h"
#include "server/message_classes.h"
#include "server/object_handles.h"
#include "vnclient/item.h"
#include "support/core_link.h"
#include "support/wide_strings.h"

namespace {

// A success code, so a FAILED test lets it through. A rule that can give it must be compared with
// it by its caller before the answer is handed on, because outside these rules only 0, 1,
// E_NOTIMPL and failures have a meaning.
constexpr HRESULT kNextStep = 2;  // internal: go on with the next step
// This id lies above kNamedIdFirst, so a plain range test would take it for a named property; the
// rules test for it separately and treat it like an id below the named range.
constexpr ULONG kUnnamedId = 0xFFFF;
// The sixteen ids 0xA000 to 0xA00F, both ends included, which ComputeRemaining looks up in the
// table of fixed named properties to learn the name to read from the live item.
constexpr ULONG kProductNamedFirst = 0xA000;
constexpr ULONG kProductNamedLast = 0xA00F;
constexpr UINT IDS_SUMMARY_PREFIX = 1167;
constexpr UINT IDS_NOTIFICATION_PREFIX = 1168;
constexpr ULONG kStoredMailNameOption = kRecordOptionPerson;
constexpr ULONG kRecipientsOption = kRecordOptionRecipients;
// Room per column, in the row's own block, for its text or binary: a list's identifiers,
// class, subject and names mostly fit, so a row is one allocation rather than one per value.
constexpr ULONG kColumnSpareBytes = 32;
// The server's count of a mail's attachments.
constexpr const WCHAR* kAttachmentCountName = u"getattachmentcount";

// Calendar property values fixed for every event.
constexpr LONG kBusyStatusDefault = 0;
// The defaults of importance and sensitivity.
constexpr LONG kImportanceNormal = 1;
constexpr LONG kSensitivityNone = 0;
constexpr LONG kAppointmentColorDefault = 1;
constexpr LONG kTaskOrdinal = 0x110;
constexpr LONG kAppointmentOrdinal = 0x171;
constexpr LONG kTaskVersion = 0x1E666;
constexpr LONG kAppointmentVersion = 0x16A27;


bool IdIn(ULONG id, std::initializer_list<ULONG> ids) {
  for (ULONG listed : ids)
    if (listed == id) return true;
  return false;
}

// The named ids for which an event's row asks GetCalendarProp. An id listed here may still get no
// answer there, since that rule compares whole tags with their type; the row then reports the
// column missing. A named id outside the list is missing without building the calendar record.
bool IsCalendarListId(ULONG id) {
  return IdIn(id, {0x8104, 0x8105, 0x8201, 0x8205, 0x8207, 0x820D, 0x820E, 0x8223, 0x8224, 0x8501, 0x8502, 0x8503,
                   0x8510, 0x8516, 0x8517, 0x8552, 0x8560}) ||
         (id >= 0x8213 && id <= 0x8218) || (id >= 0x8231 && id <= 0x8236) || (id >= 0x8241 && id <= 0x8245) ||
         (id >= 0x8247 && id <= 0x8249);
}

// The live-value names of the server document properties kept on the item.
const WCHAR* OutlookPropName(ULONG id) {
  // Null tells the caller that the id has no such name and that its other rules still apply. For
  // an id with a name, the row's answer is the live value or the missing error, with no later rule
  // asked.
  switch (id) {
    case 0x8101: return u"OutlookPropStatus";
    case 0x8102: return u"OutlookPropPercentComplete";
    case 0x8103: return u"OutlookPropTeamTask";
    case 0x8104: return u"OutlookPropStartDate";
    case 0x8105: return u"OutlookPropDueDate";
    case 0x810F: return u"OutlookPropDateCompleted";
    case 0x8110: return u"OutlookPropActualWork";
    case 0x811C: return u"OutlookPropComplete";
    case 0x820D: return u"OutlookPropStart";
    case 0x820E: return u"OutlookPropEnd";
    case 0x8215: return u"OutlookPropAllDayEvent";
    case 0x8231: return u"OutlookPropRecurrenceState";
    case 0x8516: return u"OutlookPropPatternStartDate";
    case 0x8517: return u"OutlookPropPatternEndDate";
    case 0xA000: return u"OutlookPropContact";
    case 0xA001: return u"OutlookPropLocation";
    default: return nullptr;
  }
}

// The type asked for is replaced by PT_BOOLEAN, so a caller that asked for another type or none
// still gets a well-formed boolean under the same id.
HRESULT AddBool(MAPIPropValues& out, ULONG tag, bool value) { return out.AddNumber(CHANGE_PROP_TYPE(tag, PT_BOOLEAN), value ? 1 : 0); }

// Only an exact PT_STRING8 is converted to narrow text. Every other type, PT_UNSPECIFIED included,
// takes the wide call with the tag as it came.
HRESULT AddText(MAPIPropValues& out, ULONG tag, const WCHAR* text) {
  return PROP_TYPE(tag) == PT_STRING8 ? out.AddWideAsString(tag, text) : out.AddStringW(tag, text);
}

HRESULT AddText(MAPIPropValues& out, ULONG tag, const std::u16string& text) { return AddText(out, tag, text.c_str()); }

// The folder's display name, added where it is kept ("" without a folder).
HRESULT AddFolderName(MAPIPropValues& out, ULONG tag, VNMAPIFolder* folder) {
  return AddText(out, tag, folder ? folder->Descriptor().GetDisplayName().c_str() : u"");
}

// The opposite default to AddText: only an exact PT_UNICODE is widened. Widening copies each char
// to one UTF-16 unit, which is right for ASCII alone, so pass no other text; the callers here pass
// fixed ASCII literals.
HRESULT AddNarrowText(MAPIPropValues& out, ULONG tag, const char* text) {
  return PROP_TYPE(tag) == PT_UNICODE ? out.AddStringW(tag, std::u16string(text, text + std::strlen(text)).c_str())
                                      : out.AddStringA(tag, text);
}

// An answer appended or a failure.
HRESULT Answered(HRESULT added) { return FAILED(added) ? added : kRuleAnswered; }

// Missing is an answer here: an error value is appended and the result is kRuleAnswered, so the
// cached value is not consulted. Return kRuleNotHandled instead where the cache should decide.
HRESULT NotFound(MAPIPropValues& out, ULONG tag) { return Answered(out.AddErrorValue(tag)); }

// A string resource without text gives an empty string, because building a u16string from a null
// pointer would be undefined.
std::u16string LoadText(UINT id) {
  WString text;
  text.LoadString(VnsupGetResourceModule(), id);
  return text.GetText() ? std::u16string(text.GetText()) : std::u16string();
}

}  // namespace

// A mode told through KnowRowMode wins over the thread's own, so it has to be forgotten once the
// batch it was told for ends.
bool MessageItemData::RowMode() const { return knownRowMode_ ? *knownRowMode_ : IsMessageRowMode(); }

// ---- Lookups ----------------------------------------------------------------------------------

HRESULT MessageItemData::LoaderLookup(ULONG tag, const WCHAR* name, ULONG option, MAPIPropValues& out) {
  // Answered folds every success code of the loader into kRuleAnswered, so a positive code of the
  // loader cannot be mistaken for kRuleNotHandled or kNextStep. The pending flag is needed for the
  // call only and does not change the answer.
  bool pending = false;
  return Answered(loader_.GetProp(tag, name, out, option, &pending));
}

HRESULT MessageItemData::LoaderFetch(ULONG tag, const WCHAR* name, ULONG kind, MAPIPropValues& out) {
  bool pending = false;
  return Answered(loader_.GetBodyProp(tag, kind, name, out, &pending));
}

HRESULT MessageItemData::ItemBody(ULONG tag, MAPIPropValues& out) {
  // Only compressed RTF and the plain body can be built from the record. The plain body is
  // compared by id, so both its narrow and wide forms pass; any other body tag, such as 0x1013,
  // goes straight to the loader.
  if (tag != PR_RTF_COMPRESSED && PROP_ID(tag) != PROP_ID(PR_BODY_W))
    return LoaderFetch(tag, u"description", kFetchKindPlainBody, out);
  const VNObjectDescriptorMessage& descriptor = descriptor_;
  RecordBodyFacts facts;
  facts.family = descriptor_.GetFamily();
  facts.baseType = descriptor.GetBaseTypeCode();
  facts.weblogEntry = IsWeblogEntryTypeCode(descriptor.GetTypeCode(), GetWeblogEntryTypeCode());
  facts.appointmentRtfFromText = (CurrentOptions()->OptionWord3 & kOptions3AppointmentRtfFromText) != 0;
  const WCHAR* url = nullptr;
  // The link is copied only when the record has the entry and the pointer is set; otherwise
  // facts.url keeps its default.
  if (record_.GetRecord() && ItemPropRecord::GetNamedString(record_.GetRecord(), u"url", &url) == S_OK && url)
    facts.url = url;
  // The loader gets the same facts as the record call below and must have them before the fetch at
  // the end, which is reached when the record gives no body.
  loader_.SetBodyFacts(facts);
  const ULONG before = out.Count();
  const HRESULT fromRecord = record_.GetBodyProp(tag, kRecordEntryDescription, out, &facts);
  // Success alone is not enough: the record can succeed without appending, and answering then
  // would leave the caller with no value. The count has to have grown as well; otherwise the
  // loader is asked.
  if (fromRecord == S_OK && out.Count() > before) return kRuleAnswered;
  // Not found leads on to the loader; any other failure ends the rule and reaches the caller.
  if (FAILED(fromRecord) && fromRecord != MAPI_E_NOT_FOUND) return Answered(fromRecord);
  return LoaderFetch(tag, u"description", kFetchKindPlainBody, out);
}

HRESULT MessageItemData::RecordValue(ULONG tag, MAPIPropValues& out) {
  // The no-value code is turned into an error value here, so a row column ends as missing instead
  // of falling back to the cached value.
  const HRESULT found = record_.GetProp(tag, nullptr, out, kRecordOptionPlain);
  if (found == kItemRecordNoValue) return NotFound(out, tag);
  return Answered(found);
}

HRESULT MessageItemData::LiveValue(ULONG tag, const WCHAR* name, ULONG option, MAPIPropValues& out) {
  // The raw code is handed back, not folded by Answered, because callers tell S_OK,
  // MAPI_E_NOT_FOUND and other failures apart. A caller must map it before returning it as a
  // rule's answer.
  return record_.GetLiveItemProp(tag, name, out, option);
}

// ---- The main rule set ----------------------------------------------------------------------

HRESULT MessageItemData::ComputeProp(ULONG tag, MAPIPropValues* values, MAPIObject*) {
  // Steps run from the most specific to the most general: two fixed tags, the row's short cuts,
  // the wastebasket, summaries and notifications, server documents or the descriptors, then the
  // rules by id. The first step that claims a tag ends the search, so moving a step changes which
  // source wins.
  if (!values) return kRuleNotHandled;
  MAPIPropValues& out = *values;
  // The whole tag is compared, type included; the same id asked with another type goes through the
  // ordinary rules.
  if (tag == 0x850E000B) return Answered(out.AddNumber(tag, 1));
  if (tag == 0x85780003) return NotFound(out, tag);
  const bool rowMode = RowMode();
  // Each step that takes this flag clears it on entry and sets it only to pass the tag on. While
  // it is clear the returned code is final, even kRuleNotHandled, so hr must not be read as a
  // request to continue.
  bool next = true;
  HRESULT hr = S_OK;
  if (rowMode) {
    hr = ComputeRowMode(tag, out, &next);
    if (!next) return hr;
  }
  // Nothing after this step runs for the wastebasket: a tag it does not know goes back to the
  // cached value and not to the later rules.
  if (message_->GetFolderKind() == kFolderKindWastebasket) return ComputeWastebasket(tag, out);
  if (message_->GetStateFlags() & kMsgSummaryOrNotification) {
    hr = ComputeSummary(tag, out, &next);
    if (!next) return hr;
  }
  // A server document asks the descriptors inside its own step, after the stored mail rules had
  // their turn. That is why the cascade below sits in the else branch; asking it here as well
  // would let a descriptor's answer come before theirs.
  if (message_->GetStateFlags() & kMsgServerDocument) {
    hr = ComputeServerDocument(tag, out, rowMode, &next);
    if (!next) return hr;
  } else if (AnyDescriptorComputes(tag)) {
    // The descriptors' cascade (message, folder, store) is asked only for a tag one answers.
    const int computed = descriptor_.GetComputedProp(tag, &out, nullptr, message_->DescriptorOwner());
    if (computed == kRuleAnswered) return kRuleAnswered;
  }
  return ComputeById(tag, out, rowMode);
}

// Value i of the result belongs to tag i, because each pass of the loop leaves exactly one value
// behind or fails. Ten tags, for example, reserve ten values and 320 spare bytes. On failure count
// and values are left untouched.
HRESULT MessageItemData::ComputeColumns(const SPropTagArray& tags, bool rowMode, ULONG* count, LPSPropValue* values) {
  // Every stored value is missing, so each column is its rule's answer or the missing error,
  // as the merge of the empty object's answers with the rules gives: computed straight into
  // the one array handed out (a row read asks this per row).
  MAPIPropValues answers(tags.cValues, tags.cValues * kColumnSpareBytes);
  // Gathers whether any column ended as an error, which decides between S_OK and
  // MAPI_W_ERRORS_RETURNED at the end.
  bool errors = false;
  HRESULT hr = S_OK;
  // The row mode is the same for every column: told once.
  KnowRowMode(rowMode);
  for (ULONG i = 0; i < tags.cValues && SUCCEEDED(hr); ++i) {
    const ULONG tag = tags.aulPropTag[i];
    const ULONG before = answers.Count();
    // An answer counts only if it appended exactly one value. With three values before the call
    // there must be four after it; three or five would shift every later column away from its tag,
    // so such an answer is discarded below.
    const bool answered = ComputeProp(tag, &answers, nullptr) == kRuleAnswered && answers.Count() == before + 1;
    if (answered && PROP_TYPE(answers[before].ulPropTag) != PT_UNSPECIFIED) {
      errors = errors || PROP_TYPE(answers[before].ulPropTag) == PT_ERROR;
      continue;
    }
    // A rule's partial or unfit answer gives way to the missing value (a copy of an
    // unspecified value is that error too, though not counted as one).
    const ULONG answeredTag = answered ? answers[before].ulPropTag : tag;
    while (answers.Count() > before) answers.RemoveLast();
    errors = errors || !answered;
    // The missing value takes the slot the rule left empty. A failure here is caught by the loop's
    // condition, which ends the run.
    hr = answers.AddErrorValue(answeredTag);
  }
  // Comes before both returns. Left set, the told mode would override the thread's in later calls
  // for this message, for instance when it is asked as an opened message.
  ForgetRowMode();
  if (FAILED(hr)) return hr;
  // Ownership of the array passes to the caller here. Nothing may fail after this point, since the
  // values would have no owner in this method.
  answers.Detach(count, values);
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Settles a contents table's column early by the item's kind: mail, event, server document, then
// the rest. Many ids are answered as missing here so that the row does not reach the general rules
// and the loader requests behind them.
HRESULT MessageItemData::ComputeRowMode(ULONG tag, MAPIPropValues& out, bool* next) {
  *next = false;
  const ULONG id = PROP_ID(tag);
  if (tag == PR_MESSAGE_SIZE) {
    // -1 stands for an unknown length, while 0 is a real size and is given out.
    if (contentLength_ != -1) return Answered(out.AddNumber(tag, contentLength_));
    // An item neither mail nor document (an event, a post) has its size counted by its
    // client item: the row asks it as its opened message does.
    if (!IsMail() && descriptor_.GetFamily() != kFamilyDocument) {
      *next = true;
      return S_OK;
    }
    return NotFound(out, tag);
  }
  if (IdIn(id, {0x0E2B, 0x0EA2, 0x1097, 0x65C6, 0x6670, 0x6E01})) return NotFound(out, tag);
  const int base = descriptor_.GetBaseTypeCode();
  if (base == kTypeMailMessage) {
    // The flags word goes out as it stands, without the attachment count that GetMessageFlags may
    // take for an opened message.
    if (id == PROP_ID(PR_MESSAGE_FLAGS)) return Answered(out.AddNumber(tag, static_cast<LONG>(flagsWord_)));
    // The answer is true or missing, never false: a clear mark reads as a property that does not
    // exist.
    if (id == 0x8514) return smartNoAttach_ ? Answered(AddBool(out, tag, true)) : NotFound(out, tag);
    // The icon index defaults as the opened message's does.
    if (id == 0x1080) return GetDefaultedProp(tag, out);
    // These ids and all the named ones are answered from the record alone. One the record lacks is
    // missing for the row, with no loader lookup.
    if (IdIn(id, {0x0030, 0x1035, 0x1081, 0x1082, 0x1090, 0x1091, 0x1095, 0x3FF1}) || IsNamedPropId(id))
      return RecordValue(tag, out);
    *next = true;
    return S_OK;
  }
  if (base == kTypeEvent) {
    if (IsNamedPropId(id) && IsCalendarListId(id)) {
      const ULONG before = out.Count();
      const HRESULT answer = GetCalendarProp(tag, out);
      if (answer == kRuleAnswered) return kRuleAnswered;
      if (answer == kNextStep) return kRuleNotHandled;
      // A value left by a failed rule has to go before the error is added; otherwise the tag would
      // have two values.
      if (out.Count() > before) out.RemoveLast();
      return NotFound(out, tag);
    }
    // Ordinary properties of an event go on to the general rules. What remains after this test is
    // a named id outside the calendar list, which is missing.
    if (id == kUnnamedId || id < kNamedIdFirst) {
      *next = true;
      return S_OK;
    }
    return NotFound(out, tag);
  }
  if (message_->GetStateFlags() & kMsgServerDocument) {
    // A value the loader already holds for this tag comes before all the rules for server
    // documents, so a value that arrived after an earlier request shows in the row.
    if (const SPropValue* held = loader_.FindLoaded(tag)) return Answered(out.AddValueCopy(*held));
    const bool storedMailFile = (message_->GetStateFlags() & kMsgStoredMailFile) != 0;
    const bool viewsOption = (CurrentOptions()->OptionWord3 & kOptions3ServerItemsAsViews) != 0;
    // Reads the live item only for a stored mail file while server items are not shown as views.
    // In any other case, or when the live read does not succeed, the tag goes on to the later
    // steps.
    auto liveThenNext = [&](const WCHAR* name) -> HRESULT {
      if (storedMailFile && !viewsOption && LiveValue(tag, name, kRecordOptionPlain, out) == S_OK) return kRuleAnswered;
      *next = true;
      return S_OK;
    };
    if (IdIn(id, {0x0039, 0x0E06})) return liveThenNext(u"MapiRecv");
    if (IdIn(id, {0x0042, 0x005A, 0x0C1A})) return liveThenNext(u"MapiSender");
    if (IdIn(id, {0x0073, 0x0E03})) return liveThenNext(u"MapiRecipsCc");
    if (IdIn(id, {0x0074, 0x0E04})) return liveThenNext(u"MapiRecipsTo");
    if (id == PROP_ID(PR_MESSAGE_FLAGS)) return Answered(out.AddNumber(tag, static_cast<LONG>(flagsWord_)));
    if (id == 0x1080) return Answered(out.AddNumber(tag, -1));
    if (const WCHAR* name = OutlookPropName(id)) {
      // Every code but S_OK, real failures included, becomes a missing column, so one unreadable
      // value does not disturb the rest of the row.
      if (LiveValue(tag, name, kRecordOptionPlain, out) == S_OK) return kRuleAnswered;
      return NotFound(out, tag);
    }
    const int family = descriptor_.GetFamily();
    // 0x8510 and 0x8552 have no live name above, so they get fixed numbers by family. An
    // appointment gives 0x171 and 0x16A27, a task 0x110 and 0x1E666, and another family has
    // neither.
    if (id == 0x8510) {
      if (family == kFamilyAppointment) return Answered(out.AddNumber(tag, kAppointmentOrdinal));
      if (family == kFamilyTask) return Answered(out.AddNumber(tag, kTaskOrdinal));
      return NotFound(out, tag);
    }
    if (id == 0x8552) {
      if (family == kFamilyAppointment) return Answered(out.AddNumber(tag, kAppointmentVersion));
      if (family == kFamilyTask) return Answered(out.AddNumber(tag, kTaskVersion));
      return NotFound(out, tag);
    }
    if (IdIn(id, {0x0030, 0x0036, 0x1035, 0x1090, 0x1091, 0x1095, 0x3603}) || IsNamedPropId(id))
      return NotFound(out, tag);
    *next = true;
    return S_OK;
  }
  // Reached by items that are neither mail, event nor server document. Their named ids are missing
  // when the base type lies above kTypeCollection or the family is document; the others go on.
  if (IsNamedPropId(id) && (base > kTypeCollection || descriptor_.GetFamily() == kFamilyDocument))
    return NotFound(out, tag);
  *next = true;
  return S_OK;
}

HRESULT MessageItemData::ComputeWastebasket(ULONG tag, MAPIPropValues& out) {
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_MESSAGE_FLAGS):
      return Answered(out.AddNumber(tag, static_cast<LONG>(flagsWord_)));
    case PROP_ID(PR_MSG_STATUS):
      return Answered(out.AddNumber(tag, static_cast<LONG>(status_)));
    case PROP_ID(PR_HASATTACH):
      // A document counts as having an attachment whatever its flags word says. For any other item
      // the bit alone decides, and no attachment count is taken.
      return Answered(AddBool(out, tag, descriptor_.GetFamily() == kFamilyDocument || (flagsWord_ & kItemFlagHasAttach)));
    default:
      return kRuleNotHandled;
  }
}

// Summaries and notifications are described by what this object already holds: name, dates, sender
// text, flags and size. A tag it neither answers nor declares missing goes on to the document or
// descriptor step.
HRESULT MessageItemData::ComputeSummary(ULONG tag, MAPIPropValues& out, bool* next) {
  *next = false;
  const ULONG id = PROP_ID(tag);
  const bool notification = (message_->GetStateFlags() & kMsgNotification) != 0;
  // The two kinds differ only in this prefix, which serves alone as the subject prefix (0x003D)
  // and, with a space and the display name, as the subject.
  const std::u16string prefix = LoadText(notification ? IDS_NOTIFICATION_PREFIX : IDS_SUMMARY_PREFIX);
  const std::u16string& name = descriptor_.GetDisplayName();
  switch (id) {
    case 0x0015: return expirationDate_ == 0 ? NotFound(out, tag) : Answered(AddDate(out, tag, expirationDate_));
    case 0x0037:
    case 0x0049: return Answered(AddText(out, tag, prefix + u" " + name));
    case 0x0039: return creationDate_ == 0 ? NotFound(out, tag) : Answered(AddDate(out, tag, creationDate_));
    case 0x003D: return Answered(AddText(out, tag, prefix));
    case 0x0042:
    case 0x005A:
    case 0x0C1A: return Answered(AddText(out, tag, senderText_));
    case 0x0064:
    case 0x0C1E: return Answered(AddNarrowText(out, tag, "VNCMSG"));
    case 0x0065:
    case 0x0C1F: {
      std::u16string url;
      // The URL needs both an item id and the store's server. Without either, the address is
      // missing and the cached value is not used.
      if (!HasId() || FAILED(GetMessageUrl(url))) return NotFound(out, tag);
      return Answered(AddText(out, tag, url));
    }
    case 0x0E05: {
      const HRESULT body = record_.GetBodyProp(tag, kBodyKindContainerName, out);
      return body == kItemRecordNoValue ? NotFound(out, tag) : Answered(body);
    }
    case 0x0E06: return modificationDate_ == 0 ? NotFound(out, tag) : Answered(AddDate(out, tag, modificationDate_));
    case 0x0E07: return Answered(out.AddNumber(tag, static_cast<LONG>(flagsWord_)));
    case 0x0E08: return contentLength_ == -1 ? NotFound(out, tag) : Answered(out.AddNumber(tag, contentLength_));
    case 0x0E17: return Answered(out.AddNumber(tag, static_cast<LONG>(status_)));
    case 0x0E1B: return Answered(AddBool(out, tag, false));
    case 0x0E1D: return Answered(AddText(out, tag, name));
    case 0x0E1F: return Answered(AddBool(out, tag, true));
    // The bodies of summary messages are built from templates with the summary pages.
    case 0x1000:
    case 0x1009: return NotFound(out, tag);
    default: break;
  }
  // Declared missing here because the later rules would otherwise answer these ids as for an
  // ordinary item, for example with recipients or a default icon index.
  if (IdIn(id, {0x0017, 0x002E, 0x0036, 0x004F, 0x0050, 0x0070, 0x0073, 0x0074, 0x0E03, 0x0E04, 0x3004, 0x1035,
                0x1080}) ||
      IsNamedPropId(id))
    return NotFound(out, tag);
  *next = true;
  return S_OK;
}

HRESULT MessageItemData::ComputeServerDocument(ULONG tag, MAPIPropValues& out, bool rowMode, bool* next) {
  *next = false;
  const ULONG id = PROP_ID(tag);
  const bool viewsOption = (CurrentOptions()->OptionWord3 & kOptions3ServerItemsAsViews) != 0;
  // False only for a row while server items show as views; an opened message is in request mode
  // whatever the option says. In request mode stored mail values are queued with the loader,
  // otherwise they are taken from what the item already holds.
  const bool requestMode = !(rowMode && viewsOption);
  const bool storedMail = (message_->GetStateFlags() & kMsgStoredMailFile) != 0;
  if (storedMail) {
    const HRESULT stored = GetStoredMailProp(requestMode, tag, out);
    // Only E_NOTIMPL means that the stored mail rule has no say. A missing value or a failure from
    // it is final.
    if (stored != E_NOTIMPL) return stored;
  }
  if (AnyDescriptorComputes(tag) &&
      descriptor_.GetComputedProp(tag, &out, nullptr, message_->DescriptorOwner()) == kRuleAnswered)
    return kRuleAnswered;
  // Whatever the stored mail rule and the descriptors left open is queued and reported missing for
  // now. The four excepted ids (expiry, size, creation and modification) go on, as later rules
  // have an answer for them without the stored mail's own properties.
  if (storedMail && requestMode && !IdIn(id, {0x0015, 0x0E08, 0x3007, 0x3008})) {
    loader_.RequestTag(tag);
    return NotFound(out, tag);
  }
  if (rowMode) {
    // Tries the live item first and the values held here second. Only MAPI_E_NOT_FOUND opens the
    // second try; another failure is returned as it is. The tag goes on to the rules by id when
    // the stored mail rule has none for it.
    auto liveOrStored = [&](const WCHAR* name, ULONG option) -> HRESULT {
      const HRESULT live = LiveValue(tag, name, option, out);
      if (live != MAPI_E_NOT_FOUND) return live == S_OK ? kRuleAnswered : live;
      const HRESULT stored = GetStoredMailProp(false, tag, out);
      if (stored != E_NOTIMPL) return stored;
      *next = true;
      return S_OK;
    };
    // These need no live read in a row: the later rules take them from the display name, the
    // dates, the flags word and the status.
    if (IdIn(id, {0x0015, 0x0037, 0x0E07, 0x0E17, 0x0E1D, 0x3007, 0x3008})) {
      *next = true;
      return S_OK;
    }
    if (IdIn(id, {0x0041, 0x0042, 0x005A, 0x0064, 0x0065, 0x0C19, 0x0C1A, 0x0C1E, 0x0C1F}))
      return liveOrStored(u"MapiSender", kStoredMailNameOption);
    if (IdIn(id, {0x0073, 0x0E03})) return liveOrStored(u"MapiRecipsCc", kRecipientsOption);
    if (IdIn(id, {0x0074, 0x0E04})) return liveOrStored(u"MapiRecipsTo", kRecipientsOption);
    if (id == 0x0E06) {
      if (LiveValue(tag, u"MapiRecv", kRecordOptionPlain, out) == S_OK) {
        const FILETIME delivery = descriptor_.GetDeliveryTime();
        // The time just read becomes the delivery time only if none is set, so a row read does not
        // replace a time that is already known. The value is the last in the array because
        // LiveValue has just appended it.
        if (delivery.dwLowDateTime == 0 && delivery.dwHighDateTime == 0)
          descriptor_.SetDeliveryTime(out[out.Count() - 1].Value.ft);
        return kRuleAnswered;
      }
      const HRESULT stored = GetStoredMailProp(false, tag, out);
      if (stored != E_NOTIMPL) return stored;
      *next = true;
      return S_OK;
    }
    if (id == 0x0E08) return LoaderFetch(tag, u"getcontentlength", kFetchKindContentLength, out);
    if (id == 0x0E1B) return Answered(AddBool(out, tag, GetAttachmentCount(nullptr) != 0));
    // For the note family only 0x0039 still gets a try; its other ids are missing. Other families
    // ask the stored mail rule and then go on to the rules by id.
    if (id == 0x0039 || descriptor_.GetFamily() != kFamilyNote) {
      const HRESULT stored = GetStoredMailProp(false, tag, out);
      if (stored != E_NOTIMPL) return stored;
      *next = true;
      return S_OK;
    }
    return NotFound(out, tag);
  }
  *next = true;
  return S_OK;
}

// The general rules, shared by rows and opened messages. A break leads to ComputeRemaining, which
// still may answer; returning kRuleNotHandled leaves the tag to the cached value at once. Most
// cases do the latter for an item without an id, which has no server value to ask for.
HRESULT MessageItemData::ComputeById(ULONG tag, MAPIPropValues& out, bool rowMode) {
  const ULONG id = PROP_ID(tag);
  const bool mail = IsMail();
  const bool hasId = HasId();
  const bool view = IsServerView();
  const std::u16string& name = descriptor_.GetDisplayName();
  switch (id) {
    case 0x0015:
      if (!hasId || expirationDate_ == 0) return NotFound(out, tag);
      return Answered(AddDate(out, tag, expirationDate_));
    case 0x0017:
    case 0x0036:
    case 0x1080:
      return GetDefaultedProp(tag, out);
    // The original sensitivity repeats the current one. The rule is asked for PR_SENSITIVITY and
    // the value it appended is then given this tag, so a default of 0 comes out as 0 under 0x002E.
    // An error keeps its PT_ERROR type, since its value is a code and not a sensitivity.
    case 0x002E: {
      const ULONG before = out.Count();
      const HRESULT hr = GetDefaultedProp(PR_SENSITIVITY, out);
      if (hr == kRuleAnswered && out.Count() > before) {
        SPropValue copy = out[out.Count() - 1];
        copy.ulPropTag = PROP_TYPE(copy.ulPropTag) == PT_ERROR ? CHANGE_PROP_TYPE(tag, PT_ERROR) : tag;
        out.SetValueAt(out.Count() - 1, copy);
      }
      return hr;
    }
    case 0x0037:
    case 0x0049:
      // The name held by the descriptor spares a lookup. Only a nameless item asks the server, a
      // mail by its subject and any other item by its display name.
      if (!name.empty()) return Answered(AddText(out, tag, name));
      if (!hasId) return NotFound(out, tag);
      return mail ? LoaderLookup(tag, u"subject", kRecordOptionPlain, out)
                  : LoaderFetch(tag, u"displayname", kFetchKindName, out);
    case 0x0039:
      return GetPostedDate(tag, out);
    case 0x003B:
    case 0x0C1D:
      if (!hasId) return kRuleNotHandled;
      if (mail) return LoaderLookup(tag, u"from", kRecordOptionPerson, out);
      if (view) return NotFound(out, tag);
      break;
    case 0x003D:
      // The prefix is cut from the subject only when the server's list of named tags does not
      // carry this property itself.
      if (mail && !name.empty() && !(loader_.LoadNamedPropTags() == S_OK && loader_.NamedTagsContainId(tag))) {
        const size_t colon = name.find(u':');
        // The colon must be among the first four characters and is not part of the prefix. "RE:
        // Plan" has it at 2 and gives "RE", "FWD: Plan" at 3 gives "FWD", while "Note: Plan" has
        // it at 4 and gets no prefix here.
        if (colon != std::u16string::npos && colon < 4) return Answered(AddText(out, tag, name.substr(0, colon)));
      }
      break;
    case 0x0041:
    case 0x0C19: {
      if (!hasId || mail) return kRuleNotHandled;
      if (!view) break;
      std::u16string key;
      if (FAILED(GetSearchKeyText(key))) return NotFound(out, tag);
      // The key is the text's UTF-16 units as raw bytes without a terminator, two bytes for each
      // unit; the seven characters of "VNCMSG:" make the first 14. Changing the length or the case
      // would make the key differ from ones handed out before.
      return Answered(out.AddBinary(CHANGE_PROP_TYPE(tag, PT_BINARY), reinterpret_cast<const BYTE*>(key.data()),
                                    static_cast<ULONG>(key.size() * sizeof(char16_t))));
    }
    case 0x0042:
    case 0x005A:
    case 0x0C1A: {
      const HRESULT hr = GetSenderName(tag, out);
      // The sender, recipient and size rules hand back kNextStep when the item's kind is not
      // theirs. It has to be caught here and turned into a break, or the code would leave the
      // class as an answer.
      if (hr != kNextStep) return hr;
      break;
    }
    case 0x004F:
    case 0x0050: {
      if (!hasId) return kRuleNotHandled;
      // A mail's reply goes to its stored reply recipients, else to its sender alone.
      const HRESULT reply = mail ? loader_.GetReplyRecipientProps(tag, out, nullptr) : 1;
      // 1 stands for no reply recipients and is also set for an item that is not mail. It has to
      // be compared first, because Answered would turn it into an answer with no value behind it.
      return reply == 1 ? NotFound(out, tag) : Answered(reply);
    }
    case 0x0064:
    case 0x0C1E:
      if (!hasId) return kRuleNotHandled;
      if (mail) return LoaderLookup(tag, u"from", kRecordOptionPerson, out);
      if (view) return Answered(AddNarrowText(out, tag, "VNCMSG"));
      break;
    case 0x0065:
    case 0x0C1F: {
      if (!hasId) return kRuleNotHandled;
      if (mail) return LoaderLookup(tag, u"from", kRecordOptionPerson, out);
      if (!view) break;
      std::u16string url;
      // An item whose URL cannot be built goes on to ComputeRemaining, which reports it missing in
      // a row and leaves it to the cache for an opened message.
      if (FAILED(GetMessageUrl(url))) break;
      return Answered(AddText(out, tag, url));
    }
    case 0x0070:
      if (!hasId) return kRuleNotHandled;
      if (mail) {
        // A topic the server stores as a property of its own is left to the cached value.
        // Otherwise the live item's topic is taken, and the normalized subject only when the live
        // item has none.
        if (loader_.LoadNamedPropTags() == S_OK && loader_.NamedTagsContainId(tag)) return kRuleNotHandled;
        const HRESULT live = LiveValue(tag, u"PrTopic", kRecordOptionPlain, out);
        if (live != MAPI_E_NOT_FOUND) return live == S_OK ? kRuleAnswered : live;
        return Answered(descriptor_.AddNormalizedSubjectProp(tag, out));
      }
      if (view) {
        // Works on a copy, so the descriptor's subject keeps its case. Only a to z are raised:
        // "Plan 2b" becomes "PLAN 2B", and accented letters stay as they are.
        std::u16string topic = descriptor_.GetNormalizedSubject();
        for (char16_t& c : topic)
          if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        return Answered(AddText(out, tag, topic));
      }
      break;
    case 0x0073:
    case 0x0E03: {
      const HRESULT hr = GetDisplayCc(tag, out);
      if (hr != kNextStep) return hr;
      break;
    }
    case 0x0074:
    case 0x0E04: {
      const HRESULT hr = GetDisplayTo(tag, out);
      if (hr != kNextStep) return hr;
      break;
    }
    case 0x0E06:
      return GetReceivedDate(tag, out);
    case 0x0E07:
      return GetMessageFlags(tag, out);
    case 0x0E08: {
      const HRESULT hr = GetMessageSize(tag, out);
      if (hr != kNextStep) return hr;
      break;
    }
    case 0x0E17:
      return Answered(out.AddNumber(tag, static_cast<LONG>(status_)));
    case 0x0E1B: {
      const HRESULT hr = GetHasAttach(tag, out, true);
      if (hr != E_NOTIMPL) return hr;
      break;
    }
    case 0x0E1D:
      if (!hasId) return kRuleNotHandled;
      return Answered(descriptor_.AddNormalizedSubjectProp(tag, out));
    case 0x0E1F:
      if (!hasId) return kRuleNotHandled;
      if (loader_.LoadNamedPropTags() == S_OK && loader_.NamedTagsContain(PR_RTF_IN_SYNC))
        return Answered(AddBool(out, tag, true));
      return NotFound(out, tag);
    case 0x1009:
      if (!hasId) return kRuleNotHandled;
      if (mail) {
        // A mail offers one rich form. If the server lists compressed RTF, this tag is looked up
        // and HTML (0x1013) is missing; if not, it is the other way round. Both cases make the
        // same test, so change them together.
        if (loader_.LoadNamedPropTags() == S_OK && loader_.NamedTagsContain(PR_RTF_COMPRESSED))
          return LoaderLookup(tag, u"body", kFetchKindSummary, out);
        return NotFound(out, tag);
      }
      if (descriptor_.GetFamily() == kFamilyDocument) return NotFound(out, tag);
      // Text written here and not yet stored is newer than the server's, so the message's own
      // value has to win over the description.
      if (BodyWrittenHere()) return kRuleNotHandled;
      return ItemBody(tag, out);
    case 0x1013:
      // An item that is not mail, or a mail without an id, falls through to the plain body's rules
      // with its own tag. ItemBody then fetches the HTML form from the loader, and a missing id
      // ends as not handled.
      if (mail && hasId) {
        if (loader_.LoadNamedPropTags() == S_OK && loader_.NamedTagsContain(PR_RTF_COMPRESSED)) return NotFound(out, tag);
        return LoaderLookup(tag, u"body", kFetchKindHtmlBody, out);
      }
      [[fallthrough]];
    case 0x1000:
      if (!hasId) return kRuleNotHandled;
      if (mail) {
        // A deferred body is reported as MAPI_E_NOT_ENOUGH_MEMORY, the usual MAPI sign that the
        // property exists but is too large for GetProps and has to be opened as a stream. Not
        // found would tell the client that there is no body.
        if (loader_.DeferredBody()) {
          SPropValue memory{};
          memory.ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
          memory.Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
          return Answered(out.AddValueCopy(memory));
        }
        return LoaderLookup(tag, u"body", kFetchKindPlainBody, out);
      }
      if (descriptor_.GetFamily() == kFamilyDocument) return NotFound(out, tag);
      if (BodyWrittenHere()) return kRuleNotHandled;
      return ItemBody(tag, out);
    case 0x1035:
      if (!mail) return NotFound(out, tag);
      if (!hasId) return kRuleNotHandled;
      {
        const ULONG before = out.Count();
        // The record is asked first, then a value the loader already holds. With neither, the
        // cached value decides; no request is queued for this tag here.
        const HRESULT found = record_.GetProp(tag, u"messageID", out, kRecordOptionPlain);
        if (found == S_OK && out.Count() > before) return kRuleAnswered;
        if (const SPropValue* loaded = loader_.FindLoaded(tag)) return Answered(out.AddValueCopy(*loaded));
        return kRuleNotHandled;
      }
    case 0x1090:
    case 0x3602:
    case 0x3603:
      return NotFound(out, tag);
    case 0x1095:
      if (!mail) return NotFound(out, tag);
      if (!hasId) return kRuleNotHandled;
      {
        const HRESULT found = record_.GetProp(tag, nullptr, out, kRecordOptionPlain);
        return found == kItemRecordNoValue ? kRuleNotHandled : Answered(found);
      }
    case 0x3004:
      if (!hasId) return kRuleNotHandled;
      if (mail) {
        // A mail's record may hold the text already and saves the fetch. As with the other record
        // reads, success without a new value does not count.
        const ULONG before = out.Count();
        const HRESULT found = record_.GetProp(tag, nullptr, out, kRecordOptionPlain);
        if (found == S_OK && out.Count() > before) return kRuleAnswered;
      }
      return LoaderFetch(tag, u"summary", kFetchKindSummary, out);
    case 0x3007:
      if (!hasId || creationDate_ == 0) return NotFound(out, tag);
      return Answered(AddDate(out, tag, creationDate_));
    case 0x3008:
      if (!hasId || modificationDate_ == 0) return NotFound(out, tag);
      return Answered(AddDate(out, tag, modificationDate_));
    case 0x6603:
      if (!hasId) return kRuleNotHandled;
      return LoaderFetch(tag, u"getlastmodified", kFetchKindDate, out);
    case 0x660D:
      if (mail && hasId) {
        const HRESULT found = record_.GetProp(tag, nullptr, out, kRecordOptionPlain);
        return found == kItemRecordNoValue ? kRuleNotHandled : Answered(found);
      }
      break;
    case 0x8514:
      return smartNoAttach_ ? Answered(AddBool(out, tag, true)) : NotFound(out, tag);
    default:
      break;
  }
  return ComputeRemaining(tag, out, rowMode);
}

HRESULT MessageItemData::ComputeRemaining(ULONG tag, MAPIPropValues& out, bool rowMode) {
  const ULONG id = PROP_ID(tag);
  // An unnamed property that no rule took is missing in a row, where no stored value stands behind
  // the column, and is left to the cache for an opened message.
  if (id < kNamedIdFirst || id == kUnnamedId) return rowMode ? NotFound(out, tag) : kRuleNotHandled;
  if (!HasId()) return kRuleNotHandled;
  if (id >= kProductNamedFirst && id <= kProductNamedLast) {
    const FixedNamedProp* entry = FixedNamedPropEntry(tag);
    // An id in the range may have no table entry, or an entry without a server name; both go on to
    // the named tag rules below.
    if (entry && entry->serverName) {
      if (LiveValue(tag, entry->serverName, kRecordOptionPlain, out) == S_OK) return kRuleAnswered;
      // A row stops at the failed live read, while an opened message may still find the property
      // among the item's named tags.
      if (rowMode) return NotFound(out, tag);
    }
  }
  const int family = descriptor_.GetFamily();
  // Without a usable list of named tags, fixed numbers by family and the calendar rules stand in.
  // With a list, the record alone is asked, and only for tags the list contains.
  if (loader_.LoadNamedPropTags() != S_OK) {
    if (tag == 0x85100003) {
      if (family == kFamilyAppointment) return Answered(out.AddNumber(tag, kAppointmentOrdinal));
      if (family == kFamilyTask) return Answered(out.AddNumber(tag, kTaskOrdinal));
      return NotFound(out, tag);
    }
    if (tag == 0x85520003) {
      if (family == kFamilyTask || family == kFamilyStickyNote || family == kFamilyAppointment)
        return Answered(out.AddNumber(tag, kAppointmentVersion));
      return NotFound(out, tag);
    }
    if (tag == 0x8F07000B) return NotFound(out, tag);
    if (IsEvent()) {
      const HRESULT answer = GetCalendarProp(tag, out);
      // Only kRuleNotHandled goes on to the last line, where a row reports missing and an opened
      // message uses the cache. A missing value from the calendar is already an answer.
      if (answer != kRuleNotHandled) return answer;
    }
    return rowMode ? NotFound(out, tag) : kRuleNotHandled;
  }
  // The whole tag has to be in the list, type included. A listed tag for which the record holds no
  // value is treated like one that is not listed.
  if (loader_.NamedTagsContain(tag)) {
    const HRESULT found = record_.GetProp(tag, nullptr, out, kRecordOptionPlain);
    if (found != kItemRecordNoValue) return Answered(found);
  }
  return rowMode ? NotFound(out, tag) : kRuleNotHandled;
}

// ---- Single rules -----------------------------------------------------------------------------

HRESULT MessageItemData::GetDefaultedProp(ULONG tag, MAPIPropValues& out) {
  if (!HasId()) return kRuleNotHandled;
  // A mark in the record wins; the defaults below apply only when it has no value.
  const HRESULT found = record_.GetMarkProp(tag, out);
  if (found != kItemRecordNoValue) return Answered(found);
  // The switch compares whole tags, so a default is given only for the exact type. The same id
  // asked as PT_UNSPECIFIED is left to the cached value.
  switch (tag) {
    case PR_IMPORTANCE: return Answered(out.AddNumber(tag, kImportanceNormal));
    case PR_SENSITIVITY: return Answered(out.AddNumber(tag, kSensitivityNone));
    case 0x10800003: return Answered(out.AddNumber(tag, -1));
    default: return kRuleNotHandled;
  }
}

HRESULT MessageItemData::GetPostedDate(ULONG tag, MAPIPropValues& out) {
  if (!HasId()) return kRuleNotHandled;
  if (IsMail()) return LoaderLookup(tag, u"postedDate", kRecordOptionPlain, out);
  // Items that are neither documents nor server views have no posted date of their own. The id
  // lies below the named range, so the answer is missing in a row and the cached value otherwise.
  if (descriptor_.GetFamily() != kFamilyDocument && !IsServerView()) return ComputeRemaining(tag, out, RowMode());
  return creationDate_ == 0 ? NotFound(out, tag) : Answered(AddDate(out, tag, creationDate_));
}

HRESULT MessageItemData::GetReceivedDate(ULONG tag, MAPIPropValues& out) {
  if (!HasId()) return kRuleNotHandled;
  if (IsMail()) return LoaderLookup(tag, u"received", kRecordOptionPlain, out);
  if (descriptor_.GetFamily() != kFamilyDocument && !IsServerView()) return kRuleNotHandled;
  if (modificationDate_ == 0) return NotFound(out, tag);
  const HRESULT hr = AddDate(out, tag, modificationDate_);
  // The date can come back as an error value when it is out of range, hence the type test before
  // its time is used. Here the delivery time is replaced even if one is set, unlike in
  // GetStoredMailProp.
  if (SUCCEEDED(hr) && PROP_TYPE(out[out.Count() - 1].ulPropTag) == PT_SYSTIME)
    descriptor_.SetDeliveryTime(out[out.Count() - 1].Value.ft);
  return Answered(hr);
}

HRESULT MessageItemData::GetMessageFlags(ULONG tag, MAPIPropValues& out) {
  // The attachment bit is added once and then kept in the flags word, so the count is not taken
  // again after it is set. Documents and items without an id skip the count altogether.
  if (!(flagsWord_ & kItemFlagHasAttach) && HasId() && descriptor_.GetFamily() != kFamilyDocument) {
    int missing = 0;
    const LONG count = GetAttachmentCount(&missing);
    // One attachment is not enough for the paperclip of a non-mail item.
    if (count > 1 && !ClassBeginsWith(kClassSmime)) flagsWord_ |= kItemFlagHasAttach;
    // A record that reports no count leads to a request for it; the flags still go out now, with
    // the bit as it stands.
    if (missing) loader_.RequestNamed(PR_HASATTACH, kAttachmentCountName, kFetchKindText);
  }
  return Answered(out.AddNumber(tag, static_cast<LONG>(flagsWord_)));
}

HRESULT MessageItemData::GetMessageSize(ULONG tag, MAPIPropValues& out) {
  if (!HasId()) return kRuleNotHandled;
  if (IsMail()) {
    const ULONG before = out.Count();
    const HRESULT hr = LoaderLookup(tag, u"size", kRecordOptionPlain, out);
    if (FAILED(hr)) return hr;
    // The loader may answer with an error value although the length is known from elsewhere. That
    // value is overwritten in place, so the tag keeps a single value.
    if (contentLength_ != -1 && out.Count() > before && PROP_TYPE(out[out.Count() - 1].ulPropTag) == PT_ERROR) {
      SPropValue known{};
      known.ulPropTag = tag;
      known.Value.l = contentLength_;
      out.SetValueAt(out.Count() - 1, known);
    }
    return kRuleAnswered;
  }
  if (descriptor_.GetFamily() == kFamilyDocument) {
    const HRESULT hr = LoaderFetch(tag, u"getcontentlength", kFetchKindContentLength, out);
    if (hr != kRuleNotHandled) return hr;
  } else if (LiveValue(tag, u"MsgSize", kRecordOptionPlain, out) == S_OK) {
    return kRuleAnswered;
  }
  if (contentLength_ != -1) return Answered(out.AddNumber(tag, contentLength_));
  return kNextStep;
}

bool MessageItemData::RecordCountsNoAttachments() const {
  // Both tests are needed: an entry that exists but gives no integer means a count of 0, while no
  // entry at all means that the count is unknown and has to be looked up.
  int32_t count = 0;
  const BYTE* record = record_.GetRecord();
  return record && ItemPropRecord::HasNamedEntry(record, kAttachmentCountName) == S_OK &&
         ItemPropRecord::GetNamedInt(record, kAttachmentCountName, &count) == kItemRecordNoValue;
}

HRESULT MessageItemData::GetHasAttach(ULONG tag, MAPIPropValues& out, bool smimeRule) {
  if (!HasId()) return kRuleNotHandled;
  if (IsMail()) {
    if (!(flagsWord_ & kItemFlagHasAttach)) {
      const ULONG before = out.Count();
      // The record keeps a count of 0 as an entry without a value: the server's answer is
      // known without a load, and a row answers what the opened message does.
      if (RecordCountsNoAttachments()) return Answered(AddBool(out, tag, false));
      const HRESULT hr = LoaderLookup(tag, kAttachmentCountName, kRecordOptionPlain, out);
      if (FAILED(hr)) return hr;
      // The count just looked up is the last value. Anything but zero sets the bit, so the next
      // question is answered without a lookup.
      if (out.Count() > before && PROP_TYPE(out[out.Count() - 1].ulPropTag) != PT_ERROR && out[out.Count() - 1].Value.l)
        flagsWord_ |= kItemFlagHasAttach;
      if (!(flagsWord_ & kItemFlagHasAttach)) return kRuleAnswered;
      // The value holds the server's count and not the final boolean, so it is taken away before
      // the boolean is added. Leaving it would give the tag two values.
      out.RemoveLast();
    }
    // A signed mail's single attachment is its signature and is reported as none under this rule.
    // With two attachments, or an unknown count of -1, the answer is true.
    const bool hidden = smimeRule && attachmentCount_ == 1 && ClassBeginsWith(kClassSmime);
    return Answered(AddBool(out, tag, !hidden));
  }
  // Any other document's content is its one attachment; a document of a custom class has none.
  if (descriptor_.GetFamily() == kFamilyDocument)
    return Answered(AddBool(out, tag, descriptor_.GetTypeCode() == kTypeDocument));
  return E_NOTIMPL;
}

HRESULT MessageItemData::GetSenderName(ULONG tag, MAPIPropValues& out) {
  if (!HasId()) return kRuleNotHandled;
  if (IsMail()) return LoaderLookup(tag, u"from", kRecordOptionPerson, out);
  const bool viewsOption = (CurrentOptions()->OptionWord3 & kOptions3ServerItemsAsViews) != 0;
  // A server document gives the held sender text only while server items show as views; without
  // the option kNextStep lets the caller go on. Other server views give it in either case, even
  // when it is empty.
  if (IsServerView() && (!(message_->GetStateFlags() & kMsgServerDocument) || viewsOption))
    return Answered(AddText(out, tag, senderText_));
  return kNextStep;
}

HRESULT MessageItemData::GetDisplayTo(ULONG tag, MAPIPropValues& out) {
  if (!HasId()) return kRuleNotHandled;
  if (IsMail()) return LoaderLookup(tag, u"to", kRecordOptionRecipients, out);
  if (IsEvent()) return kRuleNotHandled;
  const bool viewsOption = (CurrentOptions()->OptionWord3 & kOptions3ServerItemsAsViews) != 0;
  // Leaves to the caller whatever is not shown as a view. An item that passes is addressed to its
  // folder, so the folder's display name stands in for recipients.
  if (((message_->GetStateFlags() & kMsgServerDocument) && !viewsOption) || !IsServerView()) return kNextStep;
  return Answered(AddFolderName(out, tag, message_->GetFolder()));
}

HRESULT MessageItemData::GetDisplayCc(ULONG tag, MAPIPropValues& out) {
  if (!HasId()) return kRuleNotHandled;
  if (IsMail()) return LoaderLookup(tag, u"cc", kRecordOptionRecipients, out);
  if (IsEvent()) return kRuleNotHandled;
  if (IsServerView()) return NotFound(out, tag);
  return kNextStep;
}

HRESULT MessageItemData::GetStoredMailProp(bool requestMode, ULONG tag, MAPIPropValues& out) {
  const ULONG id = PROP_ID(tag);
  // The two modes do not mix. Request mode queues a listed tag and reports it missing, without
  // touching the live item; the other mode answers from the dates, sender text and folder held
  // here. In both, E_NOTIMPL tells the caller to try its own rules.
  if (requestMode) {
    // An internet mail has a fixed class, so it is answered at once and not queued like the class
    // of other stored mail.
    if (id == 0x001A && (message_->GetStateFlags() & kMsgInternetMail)) return Answered(AddNarrowText(out, tag, "IPM.Note"));
    if (IdIn(id, {0x001A, 0x0037, 0x0039, 0x0042, 0x005A, 0x0070, 0x0073, 0x0074, 0x0C1A, 0x0E03, 0x0E04, 0x0E06,
                  0x0E07, 0x0E17, 0x0E1B, 0x0E1D})) {
      loader_.RequestTag(tag);
      return NotFound(out, tag);
    }
    return E_NOTIMPL;
  }
  switch (id) {
    case 0x0074:
    case 0x0E04:
      return Answered(AddFolderName(out, tag, message_->GetFolder()));
    case 0x0E06: {
      if (modificationDate_ == 0) return NotFound(out, tag);
      const HRESULT hr = AddDate(out, tag, modificationDate_);
      const FILETIME delivery = descriptor_.GetDeliveryTime();
      // Sets the delivery time only when it is still zero and the date really converted, so a time
      // taken from the live item is kept.
      if (SUCCEEDED(hr) && delivery.dwLowDateTime == 0 && delivery.dwHighDateTime == 0 &&
          PROP_TYPE(out[out.Count() - 1].ulPropTag) == PT_SYSTIME)
        descriptor_.SetDeliveryTime(out[out.Count() - 1].Value.ft);
      return Answered(hr);
    }
    case 0x0039:
      return creationDate_ == 0 ? NotFound(out, tag) : Answered(AddDate(out, tag, creationDate_));
    case 0x0042:
    case 0x005A:
    case 0x0C1A:
      // The owner is read from the item on first need and kept in senderText_, so later sender
      // tags use it directly. If the item gives no name the text stays empty, an empty text is
      // answered, and the next question reads the item again.
      if (senderText_.empty()) {
        IItemObj* item = nullptr;
        if (FAILED(record_.GetItemObj(&item)) || !item) return NotFound(out, tag);
        TakeOwnerName(item);
        item->Release();
      }
      return Answered(AddText(out, tag, senderText_));
    default:
      break;
  }
  if (IdIn(id, {0x0041, 0x0064, 0x0065, 0x0070, 0x0073, 0x0C19, 0x0C1E, 0x0C1F, 0x0E03, 0x0E1B}))
    return NotFound(out, tag);
  return E_NOTIMPL;
}

HRESULT MessageItemData::GetCalendarProp(ULONG tag, MAPIPropValues& out) {
  // The calendar record is built on the first question that finds both a record and its item, then
  // kept for all later tags. Until then each call tries again and the answer is kRuleNotHandled.
  // The item is released once its values have been read.
  if (!calendar_) {
    IItemObj* item = nullptr;
    if (record_.GetRecord() && SUCCEEDED(record_.GetItemObj(&item)) && item) {
      calendar_ = std::make_unique<CalendarEventRecord>();
      calendar_->LoadFromItem(item);
      item->Release();
    }
  }
  if (!calendar_) return kRuleNotHandled;
  const CalendarEventRecord& event = *calendar_;
  // A record's answer, or not found (as an error value) when it has none.
  auto fromRecord = [&](HRESULT added) {
    // Not found is a failure code, so it has to be turned into an error value before Answered
    // would pass it on as a failure of the rule.
    if (added == MAPI_E_NOT_FOUND) return NotFound(out, tag);
    return Answered(added);
  };
  // Tags are compared whole, with their type. That is why the recurrence pattern and the time zone
  // description each list a PT_STRING8 form beside their own.
  switch (tag) {
    case 0x82010003: case 0x82070003: case 0x82140003: case 0x82170003: case 0x82180003: case 0x82410003:
    case 0x82450003:
      return Answered(out.AddNumber(tag, kBusyStatusDefault));
    case kTagBusyStatus:
      return Answered(out.AddNumber(tag, kAppointmentColorDefault));
    case kTagAppointmentStartWhole: case kTagClipStart: case kTagReminderTime: case kTagCommonStart:
      return fromRecord(event.GetStartProp(tag, out));
    case kTagAppointmentEndWhole: case kTagClipEnd: case kTagCommonEnd:
      return fromRecord(event.GetEndProp(tag, out));
    case kTagAppointmentDuration:
      // An all-day event has no duration of its own and reports it missing. The all-day flag below
      // is the exact opposite of the same field, so the two stay consistent.
      return event.timed ? Answered(out.AddNumber(tag, event.duration)) : NotFound(out, tag);
    case kTagAppointmentAllDay:
      return Answered(AddBool(out, tag, !event.timed));
    case kTagRecurring:
      return Answered(AddBool(out, tag, event.recurrenceKind != kRecurrenceKindNone));
    case 0x8244000B:
      return Answered(AddBool(out, tag, false));
    case 0x82240003:
      return Answered(out.AddNumber(tag, -1));
    case kTagRecurrenceType:
      return Answered(out.AddNumber(tag, event.recurrenceType));
    case kTagAppointmentRecur:
      return fromRecord(event.GetRecurrenceBlob(tag, out));
    case kTagTimeZoneStruct:
      return fromRecord(event.GetTimeZoneStructProp(tag, out));
    case kTagRecurrencePattern: case CHANGE_PROP_TYPE(kTagRecurrencePattern, PT_STRING8):
      return Answered(event.GetRecurrenceText(tag, out));
    case kTagTimeZoneDescription: case CHANGE_PROP_TYPE(kTagTimeZoneDescription, PT_STRING8):
      return Answered(GetTimeZoneDescriptionProp(tag, out));
    case kTagReminderDelta:
      return Answered(out.AddNumber(tag, event.reminderMinutes));
    case kTagReminderSet:
      return Answered(AddBool(out, tag, event.reminderSet != 0));
    case kTagReminderSignalTime:
      return fromRecord(out.AddFileTime(tag, event.reminderTime));
    default:
      break;
  }
  const ULONG id = PROP_ID(tag);
  // These texts are known to be empty for an event, in either string type. Asked with another
  // type, they end as not handled like any unknown tag.
  if (IdIn(id, {0x8242, 0x8243, 0x8247, 0x8248, 0x8249}) &&
      (PROP_TYPE(tag) == PT_STRING8 || PROP_TYPE(tag) == PT_UNICODE))
    return Answered(AddText(out, tag, std::u16string()));
  return kRuleNotHandled;
}

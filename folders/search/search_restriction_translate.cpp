// The second pass of the search translation: the copy of a restriction written as the
// server's condition tree on the desktop client's query object.
#include <cstdio>
#include <string>

#include "folders/search/search_restriction.h"
#include "folders/search/search_restriction_conditions.h"
#include "platform/ole/dates.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/text.h"
#include "state/global_options.h"
#include "support/system_strings.h"
#include "support/time_values.h"

namespace {

// Property ids the translation names.
enum : ULONG {
  // These are bare ids without a property type, to be compared with PROP_ID; one entry thus serves
  // both the PT_STRING8 and the PT_UNICODE form of a property.
  kSearchIdExpiryTime = 0x0015,
  kSearchIdMessageClass = 0x001A,
  kSearchIdSubject = 0x0037,
  kSearchIdClientSubmitTime = 0x0039,
  kSearchIdSentRepresentingName = 0x0042,
  kSearchIdRcvdRepresentingName = 0x0044,
  kSearchIdSentRepresentingEmail = 0x0065,
  kSearchIdConversationTopic = 0x0070,
  kSearchIdRcvdRepresentingEmail = 0x0078,
  kSearchIdSenderName = 0x0C1A,
  kSearchIdSenderEmail = 0x0C1F,
  kSearchIdDisplayCc = 0x0E03,
  kSearchIdDisplayTo = 0x0E04,
  kSearchIdDeliveryTime = 0x0E06,
  kSearchIdBody = 0x1000,
  kSearchIdInternetMessageId = 0x1035,
  kSearchIdDisplayName = 0x3001,
  kSearchIdEmailAddress = 0x3003,
  kSearchIdComment = 0x3004,
  kSearchIdAttachExtension = 0x3703,
  kSearchIdAttachFilename = 0x3704,
};

constexpr const char* kOpContains = "contains";
constexpr const char* kOpEq = "eq";
constexpr const char* kEntityType = "entitytype";

// "getlastmodified" texts: "%a, %d %b %Y %H:%M:%S GMT".
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Ample room: even a five-digit year gives 30 characters and the terminator.
constexpr size_t kDateTextChars = 128;

bool IsTextTag(ULONG tag) { return PROP_TYPE(tag) == PT_STRING8 || PROP_TYPE(tag) == PT_UNICODE; }

const char* RelopWord(ULONG relop) {
  switch (relop) {
    case RELOP_LT: return "lt";
    case RELOP_LE: return "lte";
    case RELOP_GT: return "gt";
    case RELOP_GE: return "gte";
    case RELOP_EQ: return kOpEq;
    default: return kOpContains;
  }
}

// A text value as its own type says; E_INVALIDARG for a value that is not text.
HRESULT AddText(IQueryCondition* target, const char* name, const char* op, const SPropValue& value) {
  // The value's own tag decides which union member is read, because the property tag of the
  // restriction may name the other string type.
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE: return AddTextCondition(target, name, op, value.Value.lpszW);
    case PT_STRING8: return AddAnsiCondition(target, name, op, value.Value.lpszA);
    default: return E_INVALIDARG;
  }
}

// Mail addresses go to the server in upper case.
HRESULT AddUpperText(IQueryCondition* target, const char* name, const char* op, const SPropValue& value) {
  BString text;
  int assigned = 0;
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE: assigned = text.Assign(value.Value.lpszW ? value.Value.lpszW : u""); break;
    case PT_STRING8: assigned = text.AssignAnsi(value.Value.lpszA ? value.Value.lpszA : ""); break;
    default: return E_INVALIDARG;
  }
  BSTR upper = assigned ? text.GetBstr() : nullptr;
  if (!upper) return E_OUTOFMEMORY;
  // Changes the local BString in place; the value held by the restriction node keeps its letter
  // case.
  for (WCHAR* c = upper; *c; ++c) *c = towupper(*c);
  return AddTextCondition(target, name, op, upper);
}

// Besides converting, this checks the month and weekday that AddHttpDate uses as table indexes. A
// value of another type is refused before its union is read as a FILETIME.
bool ToSystemTime(const SPropValue& value, SYSTEMTIME& time) {
  return PROP_TYPE(value.ulPropTag) == PT_SYSTIME && FileTimeToSystemTime(&value.Value.ft, &time) &&
         time.wMonth >= 1 && time.wMonth <= 12 && time.wDayOfWeek <= 6;
}

// "creationdate": the UTC time as "YYYY-MM-DDTHH:MM:SSZ".
HRESULT AddIsoDate(IQueryCondition* target, const char* op, const SPropValue& value) {
  SYSTEMTIME time{};
  if (!ToSystemTime(value, time)) return E_INVALIDARG;
  VnsupGMT2 iso;
  iso.gmt = time;
  // The ISO text is ASCII.
  std::string text;
  for (const WCHAR* at = iso.FormatISO(); *at; ++at) text.push_back(static_cast<char>(*at));
  return AddAnsiCondition(target, "creationdate", op, text.c_str());
}

// "getlastmodified": the HTTP date form, English names, for any year the time holds.
HRESULT AddHttpDate(IQueryCondition* target, const char* op, const SPropValue& value) {
  SYSTEMTIME time{};
  if (!ToSystemTime(value, time)) return E_INVALIDARG;
  char text[kDateTextChars];
  // SYSTEMTIME counts months from 1 and weekdays from 0 for Sunday, hence the one subtraction.
  // Weekday 4, day 1, month 1, year 1970 at midnight gives "Thu, 01 Jan 1970 00:00:00 GMT".
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", kWeekdays[time.wDayOfWeek], time.wDay,
                kMonths[time.wMonth - 1], time.wYear, time.wHour, time.wMinute, time.wSecond);
  return AddAnsiCondition(target, "getlastmodified", op, text);
}

HRESULT AddOleDate(IQueryCondition* target, const char* name, const char* op, const SPropValue& value) {
  SYSTEMTIME time{};
  DOUBLE date = 0;
  // The result counts days from 30 December 1899 with the time of day as the fraction, so noon on
  // 1 January 1900 is 2.5. No time zone is applied: the date stays in UTC like the FILETIME.
  if (!ToSystemTime(value, time) || !SystemTimeToVariantTime(&time, &date)) return E_INVALIDARG;
  return AddDateCondition(target, name, op, date);
}

// PR_SUBJECT names the mail subject only in a search for notes; other items keep their
// subject as the display name.
const char* SubjectName(ULONG classBits) { return classBits & kSearchClassNote ? "subject" : "displayname"; }

// The order settles a search that names several classes: with both the document and appointment
// bits set (0x24) the body is "content".
const char* BodyName(ULONG classBits) {
  if (classBits & kSearchClassDocument) return "content";
  if (classBits & kSearchClassAppointment) return "description";
  return "body";
}

}  // namespace

// Text properties are matched by id, so either string type will do; the others are matched by the
// whole tag, type included. E_INVALIDARG means there is no server name for the test, and
// TranslateGroup decides whether that member may be left out.
HRESULT MAPISearchRestriction::TranslateProperty(IQueryCondition* target) const {
  if (value.Count() == 0) return E_INVALIDARG;
  const SPropValue& v = value[0];
  const char* op = RelopWord(relop);
  // The class words are complete only after Build has walked the whole restriction, which is why
  // names that depend on them are chosen in this second pass.
  const ULONG classBits = root ? root->classBits : 0;
  if (IsTextTag(propTag)) {
    switch (PROP_ID(propTag)) {
      case kSearchIdSubject: return AddText(target, SubjectName(classBits), op, v);
      case kSearchIdDisplayTo: return AddText(target, "to", op, v);
      case kSearchIdDisplayCc: return AddText(target, "cc", op, v);
      case kSearchIdSenderName:
      case kSearchIdSentRepresentingName: return AddText(target, "from", op, v);
      case kSearchIdConversationTopic: return AddText(target, "subject", op, v);
      case kSearchIdInternetMessageId: return AddText(target, "messageID", op, v);
      case kSearchIdMessageClass:
        // The class is mapped to one of a few entity types, which keeps no ordering between class
        // names, so equality is the one comparison carried over.
        if (relop != RELOP_EQ || !IsTextTag(v.ulPropTag)) return E_INVALIDARG;
        return AddAnsiCondition(target, kEntityType, kOpEq, SearchEntityType(v));
      default: return E_INVALIDARG;
    }
  }
  switch (propTag) {
    case PR_CREATION_TIME: return AddIsoDate(target, op, v);
    case PR_LAST_MODIFICATION_TIME: return AddHttpDate(target, op, v);
    case PR_EXPIRY_TIME: return AddOleDate(target, "expiration_date", op, v);
    case PR_MESSAGE_DELIVERY_TIME: return AddOleDate(target, "received", op, v);
    case PR_CLIENT_SUBMIT_TIME: return AddOleDate(target, "postedDate", op, v);
    case PR_MESSAGE_SIZE:
      // The union member l is meaningful only for a PT_LONG value, whatever type the property tag
      // announces.
      if (PROP_TYPE(v.ulPropTag) != PT_LONG) return E_INVALIDARG;
      return AddLongCondition(target, "getcontentlength", op, v.Value.l);
    default: return E_INVALIDARG;
  }
}

HRESULT MAPISearchRestriction::TranslateContent(IQueryCondition* target) const {
  if (value.Count() == 0 || !IsTextTag(propTag)) return E_INVALIDARG;
  const SPropValue& v = value[0];
  const ULONG id = PROP_ID(propTag);
  // Inside a subrestriction the ids describe a recipient or an attachment, not the message.
  // PR_DISPLAY_NAME is therefore "to" here but "displayname" further down, where no subobject is
  // set.
  if (subObject == PR_MESSAGE_RECIPIENTS) {
    if (id == kSearchIdDisplayName) return AddText(target, "to", kOpContains, v);
    if (id == kSearchIdEmailAddress) return AddUpperText(target, "to", kOpContains, v);
    return E_INVALIDARG;
  }
  if (subObject == PR_MESSAGE_ATTACHMENTS) {
    // The extension is taken in either string type, like the file name.
    if (id == kSearchIdAttachFilename || id == kSearchIdAttachExtension)
      return AddText(target, "document", kOpContains, v);
    return E_INVALIDARG;
  }
  if (subObject != 0) return E_INVALIDARG;
  const ULONG classBits = root ? root->classBits : 0;
  switch (id) {
    case kSearchIdDisplayName: return AddText(target, "displayname", kOpContains, v);
    case kSearchIdComment: return AddText(target, "summary", kOpContains, v);
    case kSearchIdSubject: return AddText(target, SubjectName(classBits), kOpContains, v);
    case kSearchIdBody: return AddText(target, BodyName(classBits), kOpContains, v);
    case kSearchIdDisplayTo:
    case kSearchIdRcvdRepresentingName:
    case kSearchIdRcvdRepresentingEmail: return AddText(target, "to", kOpContains, v);
    case kSearchIdDisplayCc: return AddText(target, "cc", kOpContains, v);
    case kSearchIdSenderName:
    case kSearchIdSenderEmail:
    case kSearchIdSentRepresentingName:
    case kSearchIdSentRepresentingEmail: return AddText(target, "from", kOpContains, v);
    case kSearchIdConversationTopic: return AddText(target, "subject", kOpContains, v);
    case kSearchIdInternetMessageId: return AddText(target, "messageID", kOpContains, v);
    case kSearchIdMessageClass:
      if (!IsTextTag(v.ulPropTag)) return E_INVALIDARG;
      // The class text itself is not sent: "IPM.Appointment" becomes "Event", and a class without
      // an entity type of its own, such as "IPM.Task", becomes "File".
      return AddAnsiCondition(target, kEntityType, kOpContains, SearchEntityType(v));
    default: return E_INVALIDARG;
  }
}

HRESULT MAPISearchRestriction::TranslateSize(IQueryCondition* target) const {
  constexpr ULONG kLargestSize = 0x7FFFFFFF;
  // The condition carries a signed 32-bit number, so a size above 0x7FFFFFFF would turn negative
  // in the cast and is refused first.
  if (subObject == PR_MESSAGE_ATTACHMENTS || propTag != PR_MESSAGE_SIZE || size > kLargestSize) return E_INVALIDARG;
  return AddLongCondition(target, "size", RelopWord(relop), static_cast<LONG>(size));
}

// NOT of an OR of item classes that are neither notes nor posts: Outlook's way of asking
// for messages, which the server has as mail and bulletins.
bool MAPISearchRestriction::IsNotOfNonMessageClasses() const {
  if (children.GetCount() != 1) return false;
  const MAPISearchRestriction* either = nullptr;
  // Slots of the list can be null, so the loops over children run to the capacity and skip the
  // empty slots instead of trusting the count as an upper index.
  for (int i = 0; i < children.GetCapacity() && !either; ++i) either = children.GetAt(i);
  if (!either || either->type != RES_OR || either->children.GetCount() == 0) return false;
  for (int i = 0; i < either->children.GetCapacity(); ++i) {
    const MAPISearchRestriction* member = either->children.GetAt(i);
    if (!member) continue;
    if (member->type != RES_CONTENT || PROP_ID(member->propTag) != kSearchIdMessageClass ||
        !IsTextTag(member->propTag) || member->value.Count() == 0)
      return false;
    const int index = SearchClassIndex(member->value[0]);
    // A negative index must be caught before the shift. "IPM.Task" has index 4 and bit 0x10, which
    // is outside the mask 0x3 and passes; "IPM.Note" has bit 0x1 and makes this an ordinary NOT.
    if (index < 0 || (1u << index) & (kSearchClassNote | kSearchClassPost)) return false;
  }
  return true;
}

HRESULT MAPISearchRestriction::TranslateGroup(IQueryCondition* target, const char* op) {
  // Kept so that the clean-up at the end removes the target's last item only if it is the one
  // group added here.
  const LONG targetBefore = ConditionItemCount(target);
  IQueryCondition* added = nullptr;
  if (FAILED(AddConditionGroup(target, op, &added))) return E_FAIL;
  ConditionRef group(added);
  // Leaving a member out of a group under a NOT would turn what is excluded into what is
  // found, so there the whole translation is refused instead.
  const bool underNot = UnderNot();
  // UnderNot begins its walk at this node, so a "not" group counts as being under a NOT itself and
  // never leaves out its own member.
  const bool leaveOut = !underNot && !(CurrentOptions()->OptionWord4 & kOptions4SearchStopsAtUntranslatable);
  HRESULT failure = S_OK;
  bool leftOut = false;
  for (int i = 0; i < children.GetCapacity(); ++i) {
    MAPISearchRestriction* child = children.GetAt(i);
    if (!child) continue;
    // Handed down before the child is translated, so that conditions nested in an AND or OR within
    // a subrestriction still know which subobject they test.
    child->subObject = subObject;
    const LONG before = ConditionItemCount(group.get());
    const HRESULT translated = child->Translate(group.get());
    // AddCondition already drops repeated conditions, but a group can be compared only once its
    // members are written, which is after Translate returns. The second of two equal "or" groups
    // is removed here.
    if (translated == S_OK) DropRepeatedLastItem(group.get(), before);
    if (translated == E_INVALIDARG && leaveOut) {
      leftOut = true;
      continue;
    }
    // kSearchNothingToAdd is a positive code and not a failure, so a child that added nothing is
    // passed over and the loop goes on.
    if (FAILED(translated)) {
      failure = translated;
      break;
    }
  }
  // In AND(A, NOT(B)) with B untranslatable, B gives E_INVALIDARG and the NOT turns it into
  // MAPI_E_TOO_COMPLEX, which stops the AND. Passed on unchanged, E_INVALIDARG would make the AND
  // skip the NOT and find too much.
  if (FAILED(failure)) {
    // Ancestors must not leave out a NOT whose content could not be written whole.
    return failure == E_INVALIDARG && underNot ? MAPI_E_TOO_COMPLEX : failure;
  }
  // A group with no item left would match everything ("and") or nothing ("or"), and the
  // server refuses an empty "not": it goes, and the group counts as what it was made of.
  if (ConditionItemCount(group.get()) == 0) {
    if (ConditionItemCount(target) == targetBefore + 1) RemoveLastItem(target);
    // E_INVALIDARG tells the parent that something was lost here, so its own rule for
    // untranslatable members applies; kSearchNothingToAdd says there was nothing to lose.
    return leftOut ? E_INVALIDARG : kSearchNothingToAdd;
  }
  return S_OK;
}

// Nodes with children are written as groups and the rest as single conditions. The subobject must
// already be set on this node, because the condition methods read it to choose names; the parent
// does that just before the call.
HRESULT MAPISearchRestriction::Translate(IQueryCondition* target) {
  if (!target) return E_POINTER;
  if (children.GetCount() > 0) {
    switch (type) {
      case RES_SUBRESTRICTION:
        for (int i = 0; i < children.GetCapacity(); ++i) {
          if (MAPISearchRestriction* child = children.GetAt(i)) {
            // A subrestriction writes no group of its own: its single child goes straight onto the
            // target, carrying the subobject tag that Build stored in propTag.
            child->subObject = propTag;
            return child->Translate(target);
          }
        }
        return kSearchNothingToAdd;
      case RES_AND: return TranslateGroup(target, "and");
      case RES_OR: return TranslateGroup(target, "or");
      case RES_NOT: {
        if (!IsNotOfNonMessageClasses()) return TranslateGroup(target, "not");
        IQueryCondition* added = nullptr;
        if (FAILED(AddConditionGroup(target, "or", &added))) return E_FAIL;
        ConditionRef messages(added);
        // The NOT is replaced by a positive test, entitytype eq "MailMessage" or entitytype eq
        // "Bulletin", and the excluded classes themselves are not written.
        HRESULT result = AddAnsiCondition(messages.get(), kEntityType, kOpEq, "MailMessage");
        if (SUCCEEDED(result)) result = AddAnsiCondition(messages.get(), kEntityType, kOpEq, "Bulletin");
        return result;
      }
      // Build gives children to AND, OR, NOT and subrestriction nodes alone, so a node built by it
      // does not come here.
      default: return E_UNEXPECTED;
    }
  }
  switch (type) {
    case RES_PROPERTY: return TranslateProperty(target);
    case RES_CONTENT: return TranslateContent(target);
    case RES_SIZE: return TranslateSize(target);
    default: return kSearchNothingToAdd;  // an empty AND or OR, a NOT without its test
  }
}

HRESULT SearchRestrictionRoot::TranslateInto(IQuery* query) {
  if (!query) return E_POINTER;
  // The node is null before the first Build and after one that did not return S_OK, including one
  // that found nothing to add.
  if (!node_) return kSearchNothingToAdd;
  IQueryCondition* conditions = nullptr;
  const HRESULT got = query->GetConditionRoot(&conditions);
  if (FAILED(got)) return got;
  if (!conditions) return E_FAIL;
  // Holds the condition root until the translation returns, then releases it on success and
  // failure alike.
  ConditionRef held(conditions);
  return node_->Translate(held.get());
}

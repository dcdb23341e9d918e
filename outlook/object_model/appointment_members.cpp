// The AppointmentItem members of an item, over the appointment's named properties as Outlook
// keeps them: Start and End (PidLidAppointmentStartWhole/EndWhole, UTC, shown as local
// times), AllDayEvent, Duration, Location, ReminderSet, ReminderMinutesBeforeStart,
// IsRecurring and GetRecurrencePattern. The named ids come from the message's own
// GetIDsFromNames, so every store's mapping is honoured.
#include "object_model/item.h"
#include "object_model/recurrence_pattern.h"
#include "object_model/mapi_entry.h"
#include "object_model/simulation_state.h"
#include "platform/win32.h"

namespace vnoutlook {
namespace {

// These two sets qualify the numeric ids below: a named property is identified by set and id
// together, so an id looked up under the wrong set is a different property.
const GUID kAppointmentSet = {0x00062002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kCommonSet = {0x00062008, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// set and id name the property. type is added by this code, because GetIDsFromNames answers with a
// property id and leaves the type unspecified.
struct NamedTag {
  const GUID* set;
  LONG id;
  ULONG type;
};
constexpr NamedTag kStartWhole{&kAppointmentSet, 0x820D, PT_SYSTIME};
constexpr NamedTag kEndWhole{&kAppointmentSet, 0x820E, PT_SYSTIME};
constexpr NamedTag kDuration{&kAppointmentSet, 0x8213, PT_LONG};
constexpr NamedTag kSubType{&kAppointmentSet, 0x8215, PT_BOOLEAN};  // all day
constexpr NamedTag kLocation{&kAppointmentSet, 0x8208, PT_UNICODE};
constexpr NamedTag kRecurring{&kAppointmentSet, 0x8223, PT_BOOLEAN};
constexpr NamedTag kRecur{&kAppointmentSet, 0x8216, PT_BINARY};
// A put of Start or End is written a second time under these ids; the getters read the whole pair
// above.
constexpr NamedTag kCommonStart{&kCommonSet, 0x8516, PT_SYSTIME};
constexpr NamedTag kCommonEnd{&kCommonSet, 0x8517, PT_SYSTIME};
constexpr NamedTag kReminderDelta{&kCommonSet, 0x8501, PT_LONG};
constexpr NamedTag kReminderSet{&kCommonSet, 0x8503, PT_BOOLEAN};

// FILETIME counts units of 100 nanoseconds: 10,000,000 a second times 60 seconds.
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;

// The tag of the named property on the message; 0 when it has none and none was made.
ULONG TagOf(IMessage* message, const NamedTag& named, bool create) {
  MAPINAMEID name{};
  name.lpguid = const_cast<GUID*>(named.set);
  name.ulKind = MNID_ID;
  name.Kind.lID = named.id;
  MAPINAMEID* names[] = {&name};
  SPropTagArray* tags = nullptr;
  // Without MAPI_CREATE a name the store does not know comes back as a warning with a PT_ERROR
  // tag, so reading a property never adds a mapping to the store.
  const HRESULT hr = message->GetIDsFromNames(1, names, create ? MAPI_CREATE : 0, &tags);
  ULONG tag = 0;
  // The test is for S_OK and not SUCCEEDED, because the warning for an unknown name is a success
  // code too. The id is kept and the type replaced: 0x80050000 asked for as PT_LONG (0x0003)
  // becomes 0x80050003.
  if (hr == S_OK && tags != nullptr && tags->cValues == 1 && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR)
    tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], named.type);
  MAPIFreeBuffer(tags);
  return tag;
}

// The value of the named property, or MAPI_E_NOT_FOUND; the caller frees it.
HRESULT ReadNamed(IMessage* message, const NamedTag& named, SPropValue** value) {
  *value = nullptr;
  const ULONG tag = TagOf(message, named, false);
  if (tag == 0) return MAPI_E_NOT_FOUND;
  const HRESULT hr = HrGetOneProp(message, tag, value);
  // Other success codes are folded into S_OK, because the callers compare with S_OK before they
  // touch the value.
  return FAILED(hr) ? hr : S_OK;
}

// The value comes by copy, so setting its tag here does not alter the caller's, and one value can
// be written under several names, as AppointmentTime does.
HRESULT WriteNamed(IMessage* message, const NamedTag& named, SPropValue value) {
  value.ulPropTag = TagOf(message, named, true);
  if (value.ulPropTag == 0) return MAPI_E_NO_SUPPORT;
  return HrSetOneProp(message, &value);
}

// Reads a number or a flag, a flag as 0 or 1. Any failure gives the fallback, so the caller cannot
// tell a missing property from an unreadable one.
LONG LongOf(IMessage* message, const NamedTag& named, LONG fallback) {
  SPropValue* value = nullptr;
  // A boolean sits in the 16-bit member b of the union; reading it through l would take in bytes
  // that are not part of it.
  const LONG answer = ReadNamed(message, named, &value) == S_OK ? (named.type == PT_BOOLEAN ? value->Value.b != 0 : value->Value.l)
                                                                   : fallback;
  MAPIFreeBuffer(value);
  return answer;
}

// A UTC time as Outlook's local date value; false when it does not convert.
bool LocalDateOf(const FILETIME& utc, double* date) {
  // The null zone means the machine's current one. This call applies the daylight saving rule in
  // force on the converted date, so a July time read in January keeps its summer offset.
  SYSTEMTIME universal{}, local{};
  return FileTimeToSystemTime(&utc, &universal) && SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) &&
         SystemTimeToVariantTime(&local, date);
}

// The inverse of LocalDateOf, through the same zone rules. The chain stops at the first conversion
// that fails, and utc must not be used when the answer is false.
bool UtcOfLocalDate(double date, FILETIME* utc) {
  SYSTEMTIME local{}, universal{};
  return VariantTimeToSystemTime(date, &local) && TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) &&
         SystemTimeToFileTime(&universal, utc);
}

// Joins the halves into one 64-bit count that can be compared and subtracted. The cast comes
// before the shift, since shifting a 32-bit value by 32 is undefined.
ULONGLONG TicksOf(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

bool Item::IsAppointment() const { return (sim_state::TypedItemInterfaces(MessageClass()) & sim::kAppointmentItem) != 0; }

// A get converts the stored UTC time to a local date. A put converts back, writes the whole and
// the common property, then works out the duration from the new time and the opposite one.
HRESULT Item::AppointmentTime(vnp::DispatchCall& call, bool start) {
  const NamedTag& whole = start ? kStartWhole : kEndWhole;
  if (call.IsPropertyGet()) {
    SPropValue* value = nullptr;
    HRESULT hr = ReadNamed(message_.p, whole, &value);
    double date = 0;
    // A stored time that does not convert is reported as an error, so that it is not taken for an
    // unset one.
    if (hr == S_OK && !LocalDateOf(value->Value.ft, &date)) hr = MAPI_E_CORRUPT_DATA;
    MAPIFreeBuffer(value);
    if (hr == MAPI_E_NOT_FOUND) date = 0;  // Outlook's "none" date of an unset appointment
    else if (FAILED(hr)) return Raise(call, hr);
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_DATE;
    result.date = date;
    return call.SetResult(result);
  }
  VARIANT put;
  VariantInit(&put);
  HRESULT hr = call.GetPutValue(VT_DATE, &put);
  if (FAILED(hr)) return hr;
  SPropValue value{};
  if (!UtcOfLocalDate(put.date, &value.Value.ft)) return Raise(call, E_INVALIDARG);
  if (FAILED(hr = WriteNamed(message_.p, whole, value)) ||
      FAILED(hr = WriteNamed(message_.p, start ? kCommonStart : kCommonEnd, value)))
    return Raise(call, hr);
  // The duration follows the two times once both are set.
  SPropValue* other = nullptr;
  // other is the opposite end of the appointment. When it cannot be read, the stored duration
  // stays as it was and the put still succeeds.
  if (ReadNamed(message_.p, start ? kEndWhole : kStartWhole, &other) == S_OK) {
    const ULONGLONG from = TicksOf(start ? value.Value.ft : other->Value.ft);
    const ULONGLONG to = TicksOf(start ? other->Value.ft : value.Value.ft);
    SPropValue minutes{};
    // 09:00 to 09:45 is 27,000,000,000 ticks, divided by 600,000,000 gives 45. A part of a minute
    // is dropped, so 90 seconds give 1. An end at or before the start gives 0; the unsigned
    // subtraction would otherwise wrap.
    minutes.Value.l = to > from ? static_cast<LONG>((to - from) / kTicksPerMinute) : 0;
    hr = WriteNamed(message_.p, kDuration, minutes);
  }
  MAPIFreeBuffer(other);
  return FAILED(hr) ? Raise(call, hr) : S_OK;
}

HRESULT Item::AppointmentFlag(vnp::DispatchCall& call, bool allDay) {
  const NamedTag& named = allDay ? kSubType : kReminderSet;
  if (call.IsPropertyGet()) return call.ReturnBool(LongOf(message_.p, named, 0) != 0);
  VARIANT put;
  VariantInit(&put);
  HRESULT hr = call.GetPutValue(VT_BOOL, &put);
  if (FAILED(hr)) return hr;
  SPropValue value{};
  // Automation's true is -1, while the property is stored as 1.
  value.Value.b = put.boolVal != VARIANT_FALSE ? 1 : 0;
  if (FAILED(hr = WriteNamed(message_.p, named, value))) return Raise(call, hr);
  return S_OK;
}

// An item of another kind, or a kind of call the member does not take, gets a plain
// DISP_E_MEMBERNOTFOUND. Errors met while reading or writing properties go through Raise.
HRESULT Item::AppointmentMember(DISPID member, vnp::DispatchCall& call) {
  if (!IsAppointment()) return DISP_E_MEMBERNOTFOUND;
  const bool get = call.IsPropertyGet();
  switch (member) {
    case kItemStart:
    case kItemEnd:
      if (!get && !call.IsPropertyPut()) return DISP_E_MEMBERNOTFOUND;
      return AppointmentTime(call, member == kItemStart);
    case kItemAllDayEvent:
    case kItemReminderSet:
      if (!get && !call.IsPropertyPut()) return DISP_E_MEMBERNOTFOUND;
      return AppointmentFlag(call, member == kItemAllDayEvent);
    case kItemReminderMinutes: {
      if (get) return call.ReturnLong(LongOf(message_.p, kReminderDelta, 0));
      if (!call.IsPropertyPut()) return DISP_E_MEMBERNOTFOUND;
      VARIANT put;
      VariantInit(&put);
      HRESULT hr = call.GetPutValue(VT_I4, &put);
      if (FAILED(hr)) return hr;
      // Refused before WriteNamed, so a negative value does not create the named property on the
      // way to failing.
      if (put.lVal < 0) return Raise(call, E_INVALIDARG);
      SPropValue value{};
      value.Value.l = put.lVal;
      return FAILED(hr = WriteNamed(message_.p, kReminderDelta, value)) ? Raise(call, hr) : S_OK;
    }
    case kItemLocation: {
      if (call.IsPropertyPut()) {
        // PutText writes to a tag, so the name must be mapped first, and created if the store has
        // not seen it.
        const ULONG tag = TagOf(message_.p, kLocation, true);
        return tag == 0 ? Raise(call, MAPI_E_NO_SUPPORT) : PutText(call, tag);
      }
      if (!get) return DISP_E_MEMBERNOTFOUND;
      const ULONG tag = TagOf(message_.p, kLocation, false);
      // The temporary string lives until the end of the full expression, so its pointer is good
      // for the whole call. No mapping reads as an empty location.
      return call.ReturnString(tag != 0 ? TextProperty(message_.p, tag).c_str() : u"");
    }
    case kItemDuration:
      // Duration takes no put: it is written by AppointmentTime whenever Start or End changes and
      // the opposite time is there.
      if (!get) return DISP_E_MEMBERNOTFOUND;
      return call.ReturnLong(LongOf(message_.p, kDuration, 0));
    case kItemIsRecurring:
      if (!get) return DISP_E_MEMBERNOTFOUND;
      return call.ReturnBool(LongOf(message_.p, kRecurring, 0) != 0);
    case kItemGetRecurrencePattern: {
      if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      // Outlook makes a pattern for a single appointment on first call; the simulation only
      // shows existing series and says so.
      SPropValue* blob = nullptr;
      // The flag is looked at first, so a recurrence blob on an item not marked as recurring is
      // ignored and the call ends in MAPI_E_NOT_FOUND.
      HRESULT hr = LongOf(message_.p, kRecurring, 0) ? ReadNamed(message_.p, kRecur, &blob) : MAPI_E_NOT_FOUND;
      RecurrenceRule rule;
      // blob may be dereferenced only after S_OK. Its bytes are copied for the parser, so it can
      // be freed before the rule is used.
      if (hr == S_OK)
        hr = ReadRecurrenceRule(Bytes(blob->Value.bin.lpb, blob->Value.bin.lpb + blob->Value.bin.cb), &rule);
      MAPIFreeBuffer(blob);
      if (FAILED(hr)) return Raise(call, hr);
      IDispatch* pattern = nullptr;
      if (FAILED(hr = NewRecurrencePattern(Core(), rule, &pattern))) return Raise(call, hr);
      // The reference from NewRecurrencePattern belongs to this function; Held gives it up after
      // ReturnDispatch has run.
      Held<IDispatch> held(pattern);
      return call.ReturnDispatch(pattern);
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace vnoutlook

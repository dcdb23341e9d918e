// The computed message properties of table rows.
#include "storekit/tables/row_prop_provider.h"

#include "storekit/properties/prop_values.h"

namespace {

// Answers one property of a table row by asking the message behind the row rather than opening its
// property object. GetComputedProp first checks that the property id is listed, then gets the
// message interface, lets AddComputed choose the rule for the id and releases the message. Texts,
// size and a known delivery time come straight from the message's getters. The other values are
// kept by the message: they are looked up first, computed into it on a miss and looked up again.
// Whatever is found is added to the caller's value list.
constexpr ULONG kIdImportance = 0x0017;
constexpr ULONG kIdMessageClass = 0x001A;
constexpr ULONG kIdSensitivity = 0x0036;
constexpr ULONG kIdSubject = 0x0037;
constexpr ULONG kIdClientSubmitTime = 0x0039;
constexpr ULONG kIdSentRepresentingName = 0x0042;
constexpr ULONG kIdOriginalSenderName = 0x005A;
constexpr ULONG kIdOriginalDisplayTo = 0x0074;
constexpr ULONG kIdSenderName = 0x0C1A;
constexpr ULONG kIdDisplayTo = 0x0E04;
constexpr ULONG kIdParentDisplay = 0x0E05;
constexpr ULONG kIdDeliveryTime = 0x0E06;
constexpr ULONG kIdMessageSize = 0x0E08;
constexpr ULONG kIdHasAttach = 0x0E1B;
constexpr ULONG kIdNormalizedSubject = 0x0E1D;
constexpr ULONG kIdAppointmentStart = 0x820D;
constexpr ULONG kIdAppointmentEnd = 0x820E;
constexpr ULONG kIdRecurring = 0x8223;

// Equal to S_FALSE and so a success code: FAILED() does not catch it, and a caller must compare
// with S_OK to know that a value was added.
constexpr HRESULT kNotAvailable = 1;

bool IsEmptyText(const WCHAR* text) { return !text || text[0] == 0; }

// A text answer: wide for a PT_UNICODE request, 8-bit for any other type.
HRESULT AddText(ULONG tag, const WCHAR* text, MAPIPropValues& out) {
  if (IsEmptyText(text)) return kNotAvailable;
  // A tag of unspecified type, such as 0x00370000, is thus answered as 0x0037001E, while
  // 0x0037001F stays wide.
  const ULONG type = PROP_TYPE(tag) == PT_UNICODE ? PT_UNICODE : PT_STRING8;
  return out.AddStringW(CHANGE_PROP_TYPE(tag, type), text);
}

// The descriptor's stored value, else the item data's getter computes it into the store and
// the stored value is taken again.
template <typename Getter>
HRESULT AddStoredOr(VNMapiMessageRow* message, ULONG tag, MAPIPropValues& out, Getter computeIntoStore) {
  const SPropValue* stored = message->FindExtraProp(tag);
  if (!stored) {
    // Any answer but S_OK, a failure included, becomes "not available", so the getter's own error
    // code does not reach the caller.
    if (computeIntoStore() != S_OK) return kNotAvailable;
    stored = message->FindExtraProp(tag);
    if (!stored) return kNotAvailable;
  }
  return out.AddValueCopy(*stored);
}

// Keep this list in step with the switch in AddComputed: an id listed here without a case there
// would fall to the default and be answered as 0.
bool IsComputedId(ULONG id) {
  switch (id) {
    case kIdImportance: case kIdSensitivity: case kIdMessageClass: case kIdSubject: case kIdClientSubmitTime:
    case kIdSentRepresentingName: case kIdOriginalSenderName: case kIdSenderName: case kIdOriginalDisplayTo:
    case kIdDisplayTo: case kIdParentDisplay: case kIdDeliveryTime: case kIdMessageSize: case kIdHasAttach:
    case kIdNormalizedSubject: case kIdAppointmentStart: case kIdAppointmentEnd: case kIdRecurring:
    case kAllRowsPropId:
      return true;
    default: return false;
  }
}

HRESULT AddNormalizedSubject(VNMapiMessageRow* message, ULONG tag, MAPIPropValues& out) {
  if (const SPropValue* stored = message->FindExtraProp(tag)) return out.AddValueCopy(*stored);
  if (IsEmptyText(message->GetSubjectText())) return kNotAvailable;
  const WCHAR* normalized = message->GetNormalizedSubject();
  if (!normalized) return kNotAvailable;
  // The descriptor keeps the value in the width asked for.
  MAPIPropValues made(1);
  // The text goes through a one-value list first, so that it is converted to the requested width
  // before the message is given it.
  if (AddText(tag, normalized, made) != S_OK || made.Count() != 1) return kNotAvailable;
  if (FAILED(message->SetExtraProp(made[0]))) return kNotAvailable;
  // Looked up by the tag that was made, not the one asked: AddText may have changed an unspecified
  // type to PT_STRING8.
  const SPropValue* stored = message->FindExtraProp(made[0].ulPropTag);
  return stored ? out.AddValueCopy(*stored) : kNotAvailable;
}

HRESULT AddComputed(VNMapiMessageRow* message, ULONG tag, MAPIPropValues& out) {
  switch (PROP_ID(tag)) {
    case kIdImportance:
    case kIdSensitivity:
      return AddStoredOr(message, tag, out, [&] { return message->GetDefaultedProp(tag); });
    case kIdMessageClass: return AddText(tag, message->GetMessageClassText(), out);
    case kIdSubject: return AddText(tag, message->GetSubjectText(), out);
    case kIdClientSubmitTime: return AddStoredOr(message, tag, out, [&] { return message->GetPostedDate(tag); });
    case kIdSentRepresentingName:
    case kIdOriginalSenderName:
    case kIdSenderName:
      return AddStoredOr(message, tag, out, [&] { return message->GetSenderName(tag); });
    case kIdOriginalDisplayTo:
    case kIdDisplayTo:
      return AddStoredOr(message, tag, out, [&] { return message->GetDisplayTo(tag); });
    case kIdParentDisplay: {
      const WCHAR* own = message->GetOwnParentName();
      // Only a null own name falls back to the folder's name; an own name that is empty gives "not
      // available".
      return AddText(tag, own ? own : message->GetParentFolderName(), out);
    }
    case kIdDeliveryTime: {
      const FILETIME delivery = message->GetDeliveryTime();
      if (delivery.dwLowDateTime != 0) return out.AddFileTime(PR_MESSAGE_DELIVERY_TIME, delivery);
      return AddStoredOr(message, tag, out, [&] { return message->GetReceivedDate(tag); });
    }
    case kIdMessageSize: {
      const LONG size = message->GetMessageSize();
      // -1 means no size and must be caught before the cast, which would make it 4294967295; a
      // size of 0 is a real answer.
      if (size == -1) return kNotAvailable;
      return out.AddValue(PROP_TAG(PT_LONG, kIdMessageSize), PT_LONG, static_cast<ULONG>(size));
    }
    case kIdHasAttach: return AddStoredOr(message, tag, out, [&] { return message->GetHasAttach(tag); });
    case kIdNormalizedSubject: return AddNormalizedSubject(message, tag, out);
    case kIdAppointmentStart:
    case kIdAppointmentEnd:
    case kIdRecurring:
      return AddStoredOr(message, tag, out, [&] { return message->GetCalendarProp(tag); });
    // GetComputedProp lets only listed ids through, so just the all-rows property arrives here.
    default: return out.AddValue(kAllRowsPropTag, PT_LONG, 0);
  }
}

}  // namespace

HRESULT MAPIRowPropProvider::GetRowMessage(IUnknown* row, VNMapiMessageRow** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  if (!row) return E_POINTER;
  return row->QueryInterface(IID_IVNMapiMessage, reinterpret_cast<void**>(message));
}

bool MAPIRowPropProvider::Computes(ULONG tag) { return IsComputedId(PROP_ID(tag)); }

HRESULT MAPIRowPropProvider::GetComputedProp(IUnknown* row, ULONG tag, MAPIPropValues& out) {
  if (!Computes(tag)) return E_NOTIMPL;
  VNMapiMessageRow* message = nullptr;
  const HRESULT opened = GetRowMessage(row, &message);
  if (FAILED(opened)) return opened;
  const HRESULT answer = AddComputed(message, tag, out);
  // Released only after AddComputed is done, because the stored values it copies from belong to
  // the message.
  message->Release();
  return answer;
}

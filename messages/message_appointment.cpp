/*
 * Carries appointment values from a message into its cached properties and into a calendar record.
 * MaterializeAppointmentProps reads the values through the message, writes back the usable ones
 * and tells the uploader which tags to send. The two readers both end in LoadFromTimingValues:
 * LoadCalendarRecordFromMessage goes through the message and may materialise first, while
 * ReadCalendarRecordFromMessage uses a cached object its caller already has open and fills gaps
 * tag by tag.
 */
#include "messages/message_appointment.h"

#include "inbound/calendar_event_record.h"
#include "messages/message_object.h"
#include "messages/message_item_data.h"
#include "messages/message_upload.h"
#include "storekit/properties/prop_values.h"
#include "platform/mapi.h"

namespace {

// The tag array of a fixed list.
template <ULONG N>
struct FixedTags {
  // N is deduced from the list, so the count and the array always agree.
  explicit FixedTags(const ULONG (&list)[N]) {
    tags.cValues = N;
    for (ULONG i = 0; i < N; ++i) tags.aulPropTag[i] = list[i];
  }
  // The inner struct has the layout of SPropTagArray, a count followed by the tags, which makes
  // the cast work. The pointer is valid only while this object lives.
  SPropTagArray* Get() { return reinterpret_cast<SPropTagArray*>(&tags); }
  struct {
    ULONG cValues;
    ULONG aulPropTag[N];
  } tags;
};

}  // namespace

HRESULT MaterializeAppointmentProps(VNMAPIMessage* message) {
  if (!message) return E_INVALIDARG;
  FixedTags tags(kAppointmentPropTags);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT result = message->GetPropsInternal(tags.Get(), MAPI_UNICODE, &count, &values, TRUE);
  if (FAILED(result)) return result;
  // Values the event has not (error values) are no properties to store.
  ULONG kept = 0;
  // Packs the array in place: value, error, value leaves the two values in front and kept at 2.
  // The copies are shallow and still point into the one buffer, so it must be freed only after the
  // write.
  for (ULONG i = 0; i < count; ++i)
    if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR) values[kept++] = values[i];
  LPSPropProblemArray problems = nullptr;
  // With nothing to store this counts as success, and the uploader still gets the full tag list.
  result = kept ? message->SetPropsInternal(kept, values, &problems) : S_OK;
  MAPIFreeBuffer(problems);
  MAPIFreeBuffer(values);
  if (result != S_OK) return result;
  if (MessageUpload* uploader = message->ItemData().Uploader())
    for (ULONG tag : kAppointmentPropTags) uploader->AddTag(tag);
  if (message->GetStateFlags() & kMsgWrittenRtf) message->ItemData().Loader().RequestTag(PR_RTF_COMPRESSED);
  return S_OK;
}

HRESULT ReadCalendarRecordFromMessage(CalendarEventRecord& record, VNMAPIMessage* message, IMAPIProp* cached) {
  if (!message || !cached) return E_INVALIDARG;
  FixedTags tags(kAppointmentTimingTags);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = cached->GetProps(tags.Get(), MAPI_UNICODE, &count, &values);
  if (FAILED(hr)) return hr;
  // What the cache does not hold, the server event answers.
  MAPIPropValues merged(count);
  for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i) {
    MAPIPropValues one(1);
    // Only a plain not-found asks the server event; another error stays as the cache gave it.
    // Using the index for both arrays relies on GetProps answering in tag order.
    const bool computed = PROP_TYPE(values[i].ulPropTag) == PT_ERROR && values[i].Value.err == MAPI_E_NOT_FOUND &&
                          message->ItemData().ComputeProp(kAppointmentTimingTags[i], &one, nullptr) == kRuleAnswered &&
                          one.Count() == 1;
    // Error values are copied too, so the merged array keeps one entry for each value read, in the
    // same order. A copy is needed because the computed value dies with this pass.
    hr = merged.AddValueCopy(computed ? one[0] : values[i]);
  }
  MAPIFreeBuffer(values);
  if (FAILED(hr)) return hr;
  return record.LoadFromTimingValues(&merged[0], merged.Count());
}

HRESULT LoadCalendarRecordFromMessage(CalendarEventRecord& record, VNMAPIMessage* message) {
  if (!message) return E_INVALIDARG;
  if (!message->ItemData().Loader().HasPending()) {
    const HRESULT materialized = MaterializeAppointmentProps(message);
    if (FAILED(materialized)) return materialized;
  }
  FixedTags tags(kAppointmentTimingTags);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT read = message->GetPropsInternal(tags.Get(), MAPI_UNICODE, &count, &values, TRUE);
  if (FAILED(read)) return read;
  const HRESULT answer = record.LoadFromTimingValues(values, count);
  // The buffer is freed only after the record has read from it, and also when that load failed.
  MAPIFreeBuffer(values);
  return answer;
}

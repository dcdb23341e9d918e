#include "messages/message_appointment.h"

#include "inbound/calendar_event_record.h"
#include "messages/message_object.h"
#include "messages/message_upload.h"
#include "platform/mapi.h"

namespace {

// The tag array of a fixed list.
template <ULONG N>
struct FixedTags {
  explicit FixedTags(const ULONG (&list)[N]) {
    tags.cValues = N;
    for (ULONG i = 0; i < N; ++i) tags.aulPropTag[i] = list[i];
  }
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
  for (ULONG i = 0; i < count; ++i)
    if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR) values[kept++] = values[i];
  LPSPropProblemArray problems = nullptr;
  result = kept ? message->SetPropsInternal(kept, values, &problems) : S_OK;
  MAPIFreeBuffer(problems);
  MAPIFreeBuffer(values);
  if (result != S_OK) return result;
  if (MessageUpload* uploader = message->ItemData().Uploader())
    for (ULONG tag : kAppointmentPropTags) uploader->AddTag(tag);
  if (message->GetStateFlags() & kMsgWrittenRtf) message->ItemData().Loader().RequestTag(PR_RTF_COMPRESSED);
  return S_OK;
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
  MAPIFreeBuffer(values);
  return answer;
}

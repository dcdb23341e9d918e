// An appointment's recurrence pattern as any Outlook message may carry it, read as the
// upload reads it: the reader stays within the bytes, and a series it takes for the server
// is one of the server's repeat codes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "inbound/calendar_event_record.h"
#include "inbound/calendar_recurrence_blob.h"
#include "platform/mapi/base/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of the exact length, so that a read past it is caught.
  const std::vector<BYTE> bytes(data, data + size);
  const ULONG length = static_cast<ULONG>(size > 0xFFFFFFu ? 0xFFFFFFu : size);
  RecurrencePatternFields fields;
  const HRESULT read = ReadRecurrencePattern(bytes.empty() ? nullptr : bytes.data(), length, &fields);
  if (read != S_OK && read != MAPI_E_CORRUPT_DATA) abort();
  if (read == S_OK && length < kDailyPatternBytes) abort();
  LONG code = kRepeatNone;
  const HRESULT repeat = ServerRepeatOfPattern(fields, &code);
  if (repeat == S_OK && (code < kRepeatDaily || code > kRepeatMonthly)) abort();

  // The whole timing read with the blob as the appointment's pattern.
  SPropValue values[kAppointmentTimingTagCount] = {};
  for (ULONG i = 0; i < kAppointmentTimingTagCount; ++i) {
    values[i].ulPropTag = CHANGE_PROP_TYPE(kAppointmentTimingTags[i], PT_ERROR);
    values[i].Value.err = MAPI_E_NOT_FOUND;
  }
  values[3].ulPropTag = kAppointmentTimingTags[3];
  values[3].Value.b = 1;
  values[5].ulPropTag = kAppointmentTimingTags[5];
  values[5].Value.bin.cb = length;
  values[5].Value.bin.lpb = bytes.empty() ? nullptr : const_cast<BYTE*>(bytes.data());
  CalendarEventRecord record;
  const HRESULT answer = record.LoadFromTimingValues(values, kAppointmentTimingTagCount);
  if (answer != 0 && answer != 1) abort();
  return 0;
}

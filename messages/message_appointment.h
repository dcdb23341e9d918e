// An appointment message's timing for its upload: the 35 appointment properties a server
// event computes, written into the message's cached properties so that the upload sends
// them, and the message's calendar record filled from them.
#pragma once

#include "platform/win32/kernel/errors.h"

class CalendarEventRecord;
struct IMAPIProp;
class VNMAPIMessage;

// Asks the message for the 35 appointment properties (computed from its record), writes
// them into its cached properties, lists them with its uploader and, for a message holding a
// written RTF body, has its loader fetch PR_RTF_COMPRESSED. The failure of the read or a
// non-zero result of the write; else 0.
HRESULT MaterializeAppointmentProps(VNMAPIMessage* message);

// CalendarEventRecord::LoadFromMessage through the message's own property calls: the
// properties are materialised first while the loader has nothing queued.
HRESULT LoadCalendarRecordFromMessage(CalendarEventRecord& record, VNMAPIMessage* message);
// The same without the materialising, for a caller that holds the message's cache open for
// writing (the upload's conversion): the seven timing values from that cached object, those
// it lacks as the server event answers them.
HRESULT ReadCalendarRecordFromMessage(CalendarEventRecord& record, VNMAPIMessage* message, IMAPIProp* cached);

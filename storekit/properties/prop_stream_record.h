// The property stream record: one MAPI property value as the whole content of one cache
// stream. A 24-byte header (the value's tag and fixed-size value field) is followed by the
// value's data. Records are files kept across runs, so they are written and read field by
// field and every count and length read back is checked against the stream's size.
#pragma once

#include "platform/mapi/base/types.h"
#include "platform/ole/storage_interfaces.h"

// Writes the record of `value` over the stream (cut to the record's length) and commits it.
HRESULT WritePropValueStream(IStream* stream, const SPropValue* value);

// Reads a record into one new MAPI buffer (the caller frees it with MAPIFreeBuffer).
// An empty or unreadable stream gives a PT_ERROR value with MAPI_E_NOT_FOUND and
// MAPI_W_ERRORS_RETURNED; a record whose counts or lengths do not fit its size gives
// MAPI_E_CORRUPT_DATA and no value.
HRESULT ReadPropValueStream(IStream* stream, SPropValue** value);

// Parses a record held in memory; the same rules as ReadPropValueStream.
HRESULT ParsePropValueRecord(const BYTE* bytes, ULONG size, SPropValue** value);

// Copies the data after the header (at most 0x7FFF0000 bytes) into `target`.
HRESULT CopyPropValueStreamData(IStream* record, IStream* target);

// Replace a record's data with `count` bytes, keeping its tag (a binary's count follows).
// The stream is not committed.
HRESULT WritePropValueStreamFromStream(IStream* record, ULONG count, IStream* source);
HRESULT WritePropValueStreamFromBuffer(IStream* record, ULONG count, const BYTE* bytes);

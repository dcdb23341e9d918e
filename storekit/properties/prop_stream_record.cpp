/*
 * Stores one property value as a flat record in a stream and rebuilds it from there. A record is a
 * 24-byte header laid out like a 64-bit SPropValue, followed by the text, bytes or list elements
 * that the value's pointers refer to. BuildRecord writes zeros where pointers would be; on
 * reading, the whole record goes into one MAPI buffer and PlacePointers aims the pointers inside
 * it. Missing or unreadable records become a PT_ERROR value through MissingValue, while sizes or
 * counts that do not fit fail as corrupt. The remaining entry points move just the data behind the
 * header.
 */
#include "storekit/properties/prop_stream_record.h"

#include "platform/mapi/base/buffers.h"
#include "platform/mapi/base/errors.h"
#include "platform/win32/kernel/text.h"

#include <bit>
#include <cstring>
#include <vector>

// Values are copied in native byte order and the parser reads the header in place, so on a
// big-endian machine the same file would yield other numbers.
static_assert(std::endian::native == std::endian::little, "records are little-endian");

namespace {

// Record layout.
constexpr ULONG kTagOffset = 0;
constexpr ULONG kValueOffset = 8;       // 16-, 32- or 64-bit value, or a count
// Equals the size of a 64-bit SPropValue: a 4-byte tag, 4 bytes of filler and a 16-byte value
// union. ParsePropValueRecord depends on this, since it uses the header itself as the SPropValue.
constexpr ULONG kRecordHeaderSize = 24;
constexpr ULONG kLengthFieldSize = 4;   // before each element of a binary list
constexpr ULONG kBinaryElementSize = 16; // count, filler, pointer
constexpr ULONG kPointerElementSize = 8;
constexpr ULONG kGuidSize = 16;
// Largest record read or data copied: keeps size + terminator inside a 32-bit buffer size.
constexpr ULONG kMaxPropRecordSize = 0x7FFF0000;

void PutRecordU32(std::vector<BYTE>& out, ULONG at, ULONG v) { std::memcpy(out.data() + at, &v, sizeof v); }
ULONG ReadRecordU32(const BYTE* p) {
  ULONG v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Append(std::vector<BYTE>& out, const void* p, size_t n) {
  if (n) out.insert(out.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
}
void AppendRecordU32(std::vector<BYTE>& out, ULONG v) { Append(out, &v, sizeof v); }

// Size of one element of a multi-valued type's array; 0 for types the record does not know.
ULONG ElementSize(ULONG mvType) {
  switch (mvType) {
    case PT_MV_I2: case PT_MV_BOOLEAN: return 2;
    case PT_MV_LONG: case PT_MV_R4: return 4;
    case PT_MV_DOUBLE: case PT_MV_CURRENCY: case PT_MV_APPTIME: case PT_MV_I8: case PT_MV_SYSTIME: return 8;
    case PT_MV_CLSID: return kGuidSize;
    case PT_MV_STRING8: case PT_MV_UNICODE: return kPointerElementSize;
    case PT_MV_BINARY: return kBinaryElementSize;
    default: return 0;
  }
}

// The header: the tag, a zero filler and the value field; pointers and unused bytes are
// zero, so no address or stale memory reaches the file.
void BuildHeader(const SPropValue& v, std::vector<BYTE>& out) {
  out.assign(kRecordHeaderSize, 0);
  PutRecordU32(out, kTagOffset, v.ulPropTag);
  const ULONG type = PROP_TYPE(v.ulPropTag);
  BYTE* value = out.data() + kValueOffset;
  switch (type) {
    case PT_I2: case PT_BOOLEAN: std::memcpy(value, &v.Value.i, 2); break;
    case PT_LONG: case PT_R4: case PT_ERROR: case PT_NULL: std::memcpy(value, &v.Value.l, 4); break;
    case PT_DOUBLE: case PT_CURRENCY: case PT_APPTIME: case PT_I8: case PT_SYSTIME:
      std::memcpy(value, &v.Value.li, 8);
      break;
    case PT_BINARY: {
      // A null pointer counts as zero bytes, which keeps this count equal to the data that
      // BuildRecord appends.
      ULONG cb = v.Value.bin.lpb ? v.Value.bin.cb : 0;
      std::memcpy(value, &cb, 4);
      break;
    }
    default:
      if ((type & MV_FLAG) && ElementSize(type)) std::memcpy(value, &v.Value.MVl.cValues, 4);
      break;
  }
}

HRESULT BuildRecord(const SPropValue& v, std::vector<BYTE>& out) {
  BuildHeader(v, out);
  const ULONG type = PROP_TYPE(v.ulPropTag);
  const ULONG count = v.Value.MVl.cValues;
  switch (type) {
    case PT_STRING8:
      // The terminator is not stored: the parser puts two zero bytes behind the record. A null
      // string leaves the header alone and is read back as an empty one.
      if (v.Value.lpszA) Append(out, v.Value.lpszA, std::strlen(v.Value.lpszA));
      return S_OK;
    case PT_UNICODE:
      if (v.Value.lpszW) Append(out, v.Value.lpszW, wcslen(v.Value.lpszW) * sizeof(WCHAR));
      return S_OK;
    case PT_CLSID: {
      GUID zero = {};
      Append(out, v.Value.lpguid ? v.Value.lpguid : &zero, kGuidSize);
      return S_OK;
    }
    case PT_BINARY:
      if (v.Value.bin.lpb) Append(out, v.Value.bin.lpb, v.Value.bin.cb);
      return S_OK;
    case PT_MV_STRING8: case PT_MV_UNICODE: {
      if (count && !v.Value.MVszA.lppszA) return E_INVALIDARG;
      // Reserves a zeroed 8-byte slot for each string, filled with an address on reading. The list
      // {"ab", null} takes 24 + 16 + 3 + 1 = 44 bytes, and its null element is read back as an
      // empty string.
      out.resize(out.size() + size_t(count) * kPointerElementSize, 0);
      for (ULONG i = 0; i < count; ++i) {
        if (type == PT_MV_STRING8) {
          const char* s = v.Value.MVszA.lppszA[i];
          if (s) Append(out, s, std::strlen(s));
          out.push_back(0);
        } else {
          const WCHAR* s = v.Value.MVszW.lppszW[i];
          if (s) Append(out, s, wcslen(s) * sizeof(WCHAR));
          out.insert(out.end(), sizeof(WCHAR), 0);
        }
      }
      return S_OK;
    }
    case PT_MV_BINARY: {
      if (count && !v.Value.MVbin.lpbin) return E_INVALIDARG;
      const size_t arrayAt = out.size();
      out.resize(arrayAt + size_t(count) * kBinaryElementSize, 0);
      for (ULONG i = 0; i < count; ++i) {
        const SBinary& e = v.Value.MVbin.lpbin[i];
        const ULONG cb = e.lpb ? e.cb : 0;
        // Addressed by offset from out.data() each time, because appending an element's data may
        // move the vector's storage. One 3-byte element makes a record of 24 + 16 + 4 + 3 = 47
        // bytes.
        std::memcpy(out.data() + arrayAt + size_t(i) * kBinaryElementSize, &cb, 4);
        AppendRecordU32(out, cb);
        if (cb) Append(out, e.lpb, cb);
      }
      return S_OK;
    }
    default:
      if ((type & MV_FLAG) && ElementSize(type)) {
        if (count && !v.Value.MVl.lpl) return E_INVALIDARG;
        Append(out, v.Value.MVl.lpl, size_t(count) * ElementSize(type));
      }
      return S_OK;
  }
}

HRESULT SeekRecordStream(IStream* stream, LONGLONG offset, DWORD origin, ULONGLONG* position = nullptr) {
  LARGE_INTEGER move;
  move.QuadPart = offset;
  ULARGE_INTEGER at;
  at.QuadPart = 0;
  HRESULT hr = stream->Seek(move, origin, &at);
  if (position) *position = at.QuadPart;
  return hr;
}

HRESULT SetStreamSize(IStream* stream, ULONGLONG size) {
  ULARGE_INTEGER n;
  n.QuadPart = size;
  return stream->SetSize(n);
}

HRESULT WriteAll(IStream* stream, const BYTE* bytes, ULONG count) {
  ULONG written = 0;
  HRESULT hr = stream->Write(bytes, count, &written);
  if (FAILED(hr)) return hr;
  return written == count ? S_OK : E_UNEXPECTED;
}

HRESULT ReadAll(IStream* stream, BYTE* bytes, ULONG count) {
  ULONG read = 0;
  HRESULT hr = stream->Read(bytes, count, &read);
  if (FAILED(hr)) return hr;
  return read == count ? S_OK : E_UNEXPECTED;
}

// The answer for a record that is missing or cannot be read: the caller turns it into the
// error value of the requested tag.
HRESULT MissingValue(SPropValue** value) {
  SPropValue* v = nullptr;
  SCODE sc = MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&v));
  if (FAILED(sc)) return sc;
  std::memset(v, 0, sizeof *v);
  v->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID_NULL);
  v->Value.err = MAPI_E_NOT_FOUND;
  *value = v;
  // This is a success code, so FAILED does not catch it: the caller has to look for PT_ERROR in
  // the tag. The value is a MAPI buffer that the caller frees.
  return MAPI_W_ERRORS_RETURNED;
}

// Sets the string pointers of a string list whose strings follow the array at `at`; each
// string must end inside the record.
template <typename Char>
bool PlaceStrings(BYTE* base, ULONG size, ULONG at, ULONG count, Char** elements) {
  for (ULONG i = 0; i < count; ++i) {
    ULONG end = at;
    for (;;) {
      // Testing end > size first keeps the unsigned subtraction from wrapping. For the strings
      // "ab" and "" stored from offset 40 of a 44-byte record, the elements point to offsets 40
      // and 43.
      if (end > size || size - end < sizeof(Char)) return false;
      Char c;
      std::memcpy(&c, base + end, sizeof c);
      end += sizeof(Char);
      if (c == 0) break;
    }
    elements[i] = reinterpret_cast<Char*>(base + at);
    at = end;
  }
  return true;
}

bool PlaceBinaries(BYTE* base, ULONG size, ULONG at, ULONG count, SBinary* elements) {
  for (ULONG i = 0; i < count; ++i) {
    if (at > size || size - at < kLengthFieldSize) return false;
    const ULONG length = ReadRecordU32(base + at);
    at += kLengthFieldSize;
    SBinary& e = elements[i];
    // BuildRecord writes each length twice, in the array slot and before the data; the bytes are
    // used only when both agree, and an element of length zero gets a null pointer.
    if (e.cb != 0 && e.cb == length) {
      if (size - at < length) return false;
      e.lpb = base + at;
      at += length;
    } else {
      e.cb = 0;
      e.lpb = nullptr;
    }
  }
  return true;
}

// Points the value's pointers into the record that the buffer holds (`size` bytes followed
// by two zero bytes); false when a count or length does not fit.
bool PlacePointers(SPropValue* v, BYTE* base, ULONG size) {
  // The caller has checked that size is at least 24, so size - kRecordHeaderSize cannot wrap in
  // the cases below.
  const ULONG type = PROP_TYPE(v->ulPropTag);
  v->dwAlignPad = 0;
  switch (type) {
    case PT_STRING8:
      v->Value.lpv = base + kRecordHeaderSize;
      return true;
    case PT_UNICODE:
      // Whole code units only: an odd byte would leave the text without its terminator.
      v->Value.lpv = base + kRecordHeaderSize;
      return (size - kRecordHeaderSize) % sizeof(WCHAR) == 0;
    case PT_CLSID:
      v->Value.lpv = base + kRecordHeaderSize;
      return size - kRecordHeaderSize >= kGuidSize;
    case PT_BINARY:
      // The length comes from the record's size and not from the stored count: a 29-byte record
      // holds 5 bytes of data.
      v->Value.bin.cb = size - kRecordHeaderSize;
      v->Value.bin.lpb = v->Value.bin.cb ? base + kRecordHeaderSize : nullptr;
      return true;
    case PT_ERROR:
      if (v->Value.err == MAPI_E_COMPUTED) v->Value.err = MAPI_E_NOT_FOUND;
      return true;
    case PT_I2: case PT_BOOLEAN: case PT_LONG: case PT_R4: case PT_NULL:
    case PT_DOUBLE: case PT_CURRENCY: case PT_APPTIME: case PT_I8: case PT_SYSTIME:
      return true;
    default:
      break;
  }
  const ULONG elementSize = (type & MV_FLAG) ? ElementSize(type) : 0;
  if (!elementSize) {
    // The header alone: nothing in it is a usable pointer.
    std::memset(&v->Value, 0, sizeof v->Value);
    return true;
  }
  const ULONG count = v->Value.MVl.cValues;
  // Multiplied in 64 bits, since 0x10000000 elements of 16 bytes would wrap to 0 in 32 bits and
  // pass. Once the test holds, the 32-bit product in dataAt is exact.
  if (ULONGLONG(count) * elementSize > size - kRecordHeaderSize) return false;
  v->Value.MVl.lpl = count ? reinterpret_cast<LONG*>(base + kRecordHeaderSize) : nullptr;
  const ULONG dataAt = kRecordHeaderSize + count * elementSize;
  switch (type) {
    case PT_MV_STRING8:
      return PlaceStrings<char>(base, size, dataAt, count, v->Value.MVszA.lppszA);
    case PT_MV_UNICODE:
      return PlaceStrings<WCHAR>(base, size, dataAt, count, v->Value.MVszW.lppszW);
    case PT_MV_BINARY:
      return PlaceBinaries(base, size, dataAt, count, v->Value.MVbin.lpbin);
    default:
      return true;
  }
}

HRESULT ReplaceData(IStream* record, ULONG count, IStream* source, const BYTE* bytes) {
  BYTE header[kRecordHeaderSize];
  HRESULT hr = SeekRecordStream(record, 0, STREAM_SEEK_SET);
  if (FAILED(hr)) return hr;
  // The header is kept in memory because the stream is cut to nothing next; it carries the tag
  // into the new record. A record shorter than 24 bytes fails here, before anything is changed.
  hr = ReadAll(record, header, kRecordHeaderSize);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = SeekRecordStream(record, 0, STREAM_SEEK_SET)) || FAILED(hr = SetStreamSize(record, 0))) return hr;
  // A binary value keeps its byte count in the header, so the count must follow the new data; a
  // single string's length is known only from the record's size.
  if (PROP_TYPE(ReadRecordU32(header + kTagOffset)) == PT_BINARY) std::memcpy(header + kValueOffset, &count, 4);
  hr = WriteAll(record, header, kRecordHeaderSize);
  if (FAILED(hr)) return hr;
  if (source) {
    ULARGE_INTEGER n;
    n.QuadPart = count;
    ULARGE_INTEGER read, written;
    return source->CopyTo(record, n, &read, &written);
  }
  if (count && !bytes) return E_INVALIDARG;
  return count ? WriteAll(record, bytes, count) : S_OK;
}

}  // namespace

HRESULT WritePropValueStream(IStream* stream, const SPropValue* value) {
  if (!stream || !value) return E_INVALIDARG;
  std::vector<BYTE> record;
  HRESULT hr;
  try {
    // An exception from growing the vector ends here as E_FAIL and does not reach the caller.
    hr = BuildRecord(*value, record);
  } catch (...) {
    return E_FAIL;
  }
  if (FAILED(hr)) return hr;
  // Tested before the stream is touched, so a value that is too big leaves the old record as it
  // was.
  if (record.size() > kMaxPropRecordSize) return MAPI_E_TOO_BIG;
  // Cut first, so that a shorter value never leaves bytes of a longer one behind.
  if (FAILED(hr = SeekRecordStream(stream, 0, STREAM_SEEK_SET)) || FAILED(hr = SetStreamSize(stream, record.size())))
    return hr;
  hr = WriteAll(stream, record.data(), static_cast<ULONG>(record.size()));
  if (FAILED(hr)) return hr;
  return stream->Commit(0);
}

HRESULT ParsePropValueRecord(const BYTE* bytes, ULONG size, SPropValue** value) {
  if (!value) return E_INVALIDARG;
  *value = nullptr;
  if (size == 0 || !bytes) return MissingValue(value);
  // Zero bytes mean a missing value, but 1 to 23 bytes cannot hold a header and count as corrupt.
  if (size < kRecordHeaderSize || size > kMaxPropRecordSize) return MAPI_E_CORRUPT_DATA;
  // Room for the record and two zero bytes, so every string ends in a terminator.
  BYTE* buffer = nullptr;
  if (FAILED(MAPIAllocateBuffer(size + sizeof(WCHAR), reinterpret_cast<void**>(&buffer))))
    return MissingValue(value);
  std::memcpy(buffer, bytes, size);
  std::memset(buffer + size, 0, sizeof(WCHAR));
  // The stored header becomes the SPropValue itself, with its data in the same allocation, so one
  // MAPIFreeBuffer releases everything.
  SPropValue* v = reinterpret_cast<SPropValue*>(buffer);
  if (!PlacePointers(v, buffer, size)) {
    MAPIFreeBuffer(buffer);
    return MAPI_E_CORRUPT_DATA;
  }
  *value = v;
  return S_OK;
}

HRESULT ReadPropValueStream(IStream* stream, SPropValue** value) {
  if (!stream || !value) return E_INVALIDARG;
  *value = nullptr;
  ULONGLONG size = 0;
  if (FAILED(SeekRecordStream(stream, 0, STREAM_SEEK_END, &size)) ||
      FAILED(SeekRecordStream(stream, 0, STREAM_SEEK_SET)))
    return MissingValue(value);
  if (size > kMaxPropRecordSize) return MAPI_E_CORRUPT_DATA;
  std::vector<BYTE> bytes;
  try {
    bytes.resize(size);
  } catch (...) {
    return MissingValue(value);
  }
  if (size && FAILED(ReadAll(stream, bytes.data(), static_cast<ULONG>(size)))) return MissingValue(value);
  return ParsePropValueRecord(bytes.data(), static_cast<ULONG>(size), value);
}

HRESULT CopyPropValueStreamData(IStream* record, IStream* target) {
  if (!record || !target) return E_INVALIDARG;
  HRESULT hr = SeekRecordStream(record, 0, STREAM_SEEK_SET);
  if (FAILED(hr)) return hr;
  BYTE header[kRecordHeaderSize];
  ULONG read = 0;
  hr = record->Read(header, kRecordHeaderSize, &read);
  if (FAILED(hr)) return hr;
  // A stream without a complete header has no data to copy, which is a success that leaves the
  // target unchanged.
  if (read < kRecordHeaderSize) return S_OK;
  ULARGE_INTEGER n;
  // An upper limit, not a length: CopyTo stops at the end of the record. Reading the header has
  // left the position at byte 24, so only the data is copied.
  n.QuadPart = kMaxPropRecordSize;
  ULARGE_INTEGER copied, written;
  return record->CopyTo(target, n, &copied, &written);
}

HRESULT WritePropValueStreamFromStream(IStream* record, ULONG count, IStream* source) {
  if (!record || !source) return E_INVALIDARG;
  return ReplaceData(record, count, source, nullptr);
}

// A count of 0 may come with null bytes and leaves just the header.
HRESULT WritePropValueStreamFromBuffer(IStream* record, ULONG count, const BYTE* bytes) {
  if (!record) return E_INVALIDARG;
  return ReplaceData(record, count, nullptr, bytes);
}

// Property stream records from the cache: parsed, and every value that parses is written
// again and must parse back to the same bytes.
#include "storekit/properties/prop_stream_record.h"
#include "platform/mapi/base/buffers.h"
#include "platform/ole/memory_streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Takes the size from the stream itself and rewinds before reading, because writing the value left
// the position at its end.
std::vector<BYTE> StreamBytes(IStream* stream) {
  STATSTG stat = {};
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<BYTE> bytes(stat.cbSize.QuadPart);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

// An empty result stands for failure, whether the stream could not be made or the value could not
// be written. The bytes are copied out before Release, because the stream owns its memory and
// frees it with the last reference.
std::vector<BYTE> Rewrite(const SPropValue* value) {
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return {};
  std::vector<BYTE> bytes;
  if (SUCCEEDED(WritePropValueStream(stream, value))) bytes = StreamBytes(stream);
  stream->Release();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  SPropValue* value = nullptr;
  HRESULT hr = ParsePropValueRecord(data, static_cast<ULONG>(size), &value);
  if (hr != S_OK) {
    MAPIFreeBuffer(value);
    return 0;
  }
  std::vector<BYTE> first = Rewrite(value);
  MAPIFreeBuffer(value);
  // A value that parses but cannot be written is accepted, as there is nothing to parse again.
  if (first.empty()) return 0;
  SPropValue* again = nullptr;
  if (ParsePropValueRecord(first.data(), static_cast<ULONG>(first.size()), &again) != S_OK) abort();
  std::vector<BYTE> second = Rewrite(again);
  MAPIFreeBuffer(again);
  // The two rewrites are compared with each other and not with the input, so an input that the
  // writer would encode differently still passes.
  if (second != first) abort();
  return 0;
}

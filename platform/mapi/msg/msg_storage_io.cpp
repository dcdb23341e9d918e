// One object's properties on its storage in the .msg layout.
#include "mapi/msg/msg_storage_io.h"

#include <cstring>
#include <vector>

#include "mapi/msg/msg_format.h"
#include "platform/mapi/base/errors.h"
#include "platform/ole/com.h"

namespace vn::msg {

namespace {

// The largest value a property can carry (SBinary::cb and string lengths are 32-bit).
constexpr size_t kMaxValueSize = 0x7FFFFFF0;
// Bytes per element in the length stream of a multi-valued property. The length fills the first
// four, so a binary entry has four more that are written as zero.
constexpr ULONG kMvBinaryLengthEntry = 8;
constexpr ULONG kMvStringLengthEntry = 4;
// Compound files require exclusive sharing for streams inside a storage, so a stream has to be
// released before it can be opened again.
constexpr DWORD kReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
// STGM_CREATE replaces a stream that already has the name.
constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// The streams read here are ones the layout says must exist, so a missing one means a damaged
// message and not a missing file. Other errors pass through unchanged.
HRESULT AsCorrupt(HRESULT hr) {
  if (hr == STG_E_FILENOTFOUND || hr == STG_E_PATHNOTFOUND || hr == STG_E_INVALIDNAME) return MAPI_E_CORRUPT_DATA;
  return hr;
}

// Masking MV_FLAG lets PT_MV_UNICODE give the same 2 bytes as PT_UNICODE. Types other than strings
// have no terminator.
ULONG TerminatorSize(ULONG type) {
  switch (type & ~MV_FLAG) {
    case PT_STRING8: return 1;
    case PT_UNICODE: return sizeof(WCHAR);
    default: return 0;
  }
}

// The number of elements comes from the size of the length stream: 12 bytes for PT_MV_UNICODE mean
// 12 / 4 = 3 elements, in streams 0 to 2. For PT_MV_BINARY the same 12 bytes are corrupt, as 12 %
// 8 leaves 4. The lengths themselves are not read, since each element takes the size of its own
// stream.
HRESULT ReadMultiValuedVariable(IStorage* storage, ULONG tag, MsgValue* value) {
  const ULONG type = PROP_TYPE(tag);
  Bytes lengths;
  HRESULT hr = ReadStream(storage, ValueStreamName(tag), kMaxValueSize, &lengths);
  if (FAILED(hr)) return hr;
  const ULONG entry = type == PT_MV_BINARY ? kMvBinaryLengthEntry : kMvStringLengthEntry;
  if (lengths.size() % entry != 0) return MAPI_E_CORRUPT_DATA;
  const size_t count = lengths.size() / entry;
  value->elements.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Bytes element;
    hr = ReadStream(storage, ValueElementStreamName(tag, static_cast<ULONG>(i)), kMaxValueSize, &element);
    if (FAILED(hr)) return hr;
    TrimText(type, &element);
    value->elements.push_back(std::move(element));
  }
  return S_OK;
}

// Fixed-size values sit in the entry itself, the others in streams named after the tag. A
// PT_OBJECT entry is kept as a tag without data.
HRESULT ReadEntry(IStorage* storage, const BYTE* entry, MsgPropertySet* properties) {
  MsgValue value;
  value.tag = ReadUlong(entry + kEntryTag);
  const ULONG type = PROP_TYPE(value.tag);
  if (IsFixedType(type)) {
    const BYTE* bytes = entry + kEntryValue;
    value.data.assign(bytes, bytes + FixedValueSize(type));
    // Only the first byte decides, and true becomes 1, so FF FF is kept as 01 00.
    if (type == PT_BOOLEAN) value.data = {static_cast<BYTE>(bytes[0] != 0 ? 1 : 0), 0};
  } else if (IsVariableType(type) || IsMultiValuedFixedType(type)) {
    // The size noted in the entry is ignored in favour of the stream's real one.
    const HRESULT hr = ReadStream(storage, ValueStreamName(value.tag), kMaxValueSize, &value.data);
    if (FAILED(hr)) return hr;
    TrimText(type, &value.data);
    if (type == PT_CLSID && value.data.size() != sizeof(GUID)) return MAPI_E_CORRUPT_DATA;
    // A partial last element is refused: with 4-byte elements, 10 bytes would leave 2 over.
    if (IsMultiValuedFixedType(type) && value.data.size() % FixedValueSize(type) != 0) return MAPI_E_CORRUPT_DATA;
  } else if (IsMultiValuedVariableType(type)) {
    const HRESULT hr = ReadMultiValuedVariable(storage, value.tag, &value);
    if (FAILED(hr)) return hr;
  } else if (type != PT_OBJECT) {
    return S_OK;  // a type this layout does not define: not kept
  }
  // Checked after the value was read, so a missing stream fails the load even for an entry that is
  // then dropped.
  if (PROP_ID(value.tag) == PROP_ID_NULL) return S_OK;
  properties->Put(std::move(value));
  return S_OK;
}

HRESULT DestroyValueStreams(IStorage* storage) {
  std::vector<std::u16string> streams;
  // The names are collected before anything is destroyed, so the storage does not change under its
  // enumerator. Asking for streams alone leaves substorages in place.
  HRESULT hr = ListElements(storage, STGTY_STREAM, &streams);
  for (size_t i = 0; SUCCEEDED(hr) && i < streams.size(); ++i) {
    if (IsValueStreamName(streams[i].c_str())) hr = storage->DestroyElement(streams[i].c_str());
  }
  return hr;
}

// Writes one stream per element, then the length stream. Unlike a single string, whose stream
// holds no terminator, each string element is stored with one: a 4-byte PT_UNICODE element becomes
// 6 bytes, and its length entry says 6.
HRESULT WriteMultiValuedVariable(IStorage* storage, const MsgValue& value, ULONG* lengthStreamSize) {
  const ULONG type = PROP_TYPE(value.tag);
  const ULONG terminator = TerminatorSize(type);
  const ULONG entry = type == PT_MV_BINARY ? kMvBinaryLengthEntry : kMvStringLengthEntry;
  Bytes lengths(value.elements.size() * entry, 0);
  for (size_t i = 0; i < value.elements.size(); ++i) {
    Bytes element = value.elements[i];
    element.resize(element.size() + terminator, 0);
    PutUlong(&lengths[i * entry], static_cast<ULONG>(element.size()));
    const HRESULT hr = WriteStream(storage, ValueElementStreamName(value.tag, static_cast<ULONG>(i)), element.data(),
                                   element.size());
    if (FAILED(hr)) return hr;
  }
  *lengthStreamSize = static_cast<ULONG>(lengths.size());
  // Written even when there are no elements, because reading takes an empty length stream as zero
  // elements and a missing one as corrupt.
  return WriteStream(storage, ValueStreamName(value.tag), lengths.data(), lengths.size());
}

}  // namespace

// Reads little-endian byte by byte, so neither alignment nor the host's byte order matters: 78 56
// 34 12 gives 0x12345678. Each byte is widened to ULONG first because shifting a promoted int by
// 24 could reach its sign bit.
ULONG ReadUlong(const BYTE* at) {
  return static_cast<ULONG>(at[0]) | static_cast<ULONG>(at[1]) << 8 | static_cast<ULONG>(at[2]) << 16 |
         static_cast<ULONG>(at[3]) << 24;
}

void PutUlong(BYTE* at, ULONG value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
  at[2] = static_cast<BYTE>(value >> 16);
  at[3] = static_cast<BYTE>(value >> 24);
}

ULONG HeaderSize(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kTopMessage: return kHeaderSizeTopMessage;
    case ObjectKind::kEmbeddedMessage: return kHeaderSizeEmbeddedMessage;
    default: return kHeaderSizeSubObject;
  }
}

// maxSize must fit in a ULONG, as the read length is cast to one. After a failure the contents of
// bytes are not meaningful.
HRESULT ReadStream(IStorage* storage, const std::u16string& name, size_t maxSize, Bytes* bytes) {
  IStream* stream = nullptr;
  HRESULT hr = storage->OpenStream(name.c_str(), nullptr, kReadMode, 0, &stream);
  if (FAILED(hr)) return AsCorrupt(hr);
  STATSTG stat{};
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  // Checked before the resize, so a damaged size cannot cause a huge allocation.
  if (SUCCEEDED(hr) && stat.cbSize.QuadPart > maxSize) hr = MAPI_E_CORRUPT_DATA;
  if (SUCCEEDED(hr)) {
    bytes->resize(static_cast<size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    hr = bytes->empty() ? S_OK : stream->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read);
    // A read may succeed with fewer bytes than asked for, which would leave zeros at the end of
    // the value.
    if (SUCCEEDED(hr) && read != bytes->size()) hr = MAPI_E_CORRUPT_DATA;
  }
  stream->Release();
  return hr;
}

// Replaces the whole stream. With size 0 it still creates an empty one and never touches data,
// which may then be null.
HRESULT WriteStream(IStorage* storage, const std::u16string& name, const BYTE* data, size_t size) {
  if (size > kMaxValueSize) return MAPI_E_TOO_BIG;
  IStream* stream = nullptr;
  HRESULT hr = storage->CreateStream(name.c_str(), kCreateMode, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  if (size != 0) hr = stream->Write(data, static_cast<ULONG>(size), &written);
  // A short write can come with a success code, so it is turned into an error here.
  if (SUCCEEDED(hr) && size != 0 && written != size) hr = STG_E_MEDIUMFULL;
  stream->Release();
  return hr;
}

// Appends to names without clearing it. type is a single STGTY value, compared for equality.
HRESULT ListElements(IStorage* storage, DWORD type, std::vector<std::u16string>* names) {
  IEnumSTATSTG* elements = nullptr;
  const HRESULT hr = storage->EnumElements(0, nullptr, 0, &elements);
  if (FAILED(hr)) return hr;
  STATSTG stat;
  ULONG fetched = 0;
  while (elements->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
    if (stat.type == type) names->emplace_back(stat.pwcsName);
    // The enumerator allocates each name and the caller frees it, including those of elements that
    // were skipped.
    CoTaskMemFree(stat.pwcsName);
  }
  elements->Release();
  return S_OK;
}

// One element of whatever type settles the answer, so a single fetch is enough.
HRESULT IsStorageEmpty(IStorage* storage, bool* empty) {
  IEnumSTATSTG* elements = nullptr;
  const HRESULT hr = storage->EnumElements(0, nullptr, 0, &elements);
  if (FAILED(hr)) return hr;
  STATSTG stat;
  ULONG fetched = 0;
  *empty = !(elements->Next(1, &stat, &fetched) == S_OK && fetched == 1);
  if (!*empty) CoTaskMemFree(stat.pwcsName);
  elements->Release();
  return S_OK;
}

// STGM_READ is 0, so a nonzero result means the storage can be written. A mode of STGM_READWRITE |
// STGM_SHARE_EXCLUSIVE gives STGM_READWRITE. If Stat fails, the storage counts as read-only.
DWORD StorageAccess(IStorage* storage) {
  STATSTG stat{};
  if (FAILED(storage->Stat(&stat, STATFLAG_NONAME))) return STGM_READ;
  return stat.grfMode & (STGM_WRITE | STGM_READWRITE);
}

// Checks the header, takes the counts from it for messages and then loads entry by entry. Kinds
// other than messages get zero counts. An entry that fails ends the load with the earlier ones
// already in properties, so callers must not use the set after an error.
HRESULT ReadObjectProperties(IStorage* storage, ObjectKind kind, MsgPropertySet* properties, SubObjectCounts* counts) {
  Bytes stream;
  HRESULT hr = ReadStream(storage, kPropertiesStreamName, kMaxValueSize, &stream);
  if (FAILED(hr)) return hr;
  const ULONG header = HeaderSize(kind);
  // Also keeps the header reads below within the stream.
  if (stream.size() < header) return MAPI_E_CORRUPT_DATA;
  // Some writers pad the stream with a few bytes: a partial last entry is no property.
  const size_t end = header + (stream.size() - header) / kEntrySize * kEntrySize;
  *counts = SubObjectCounts{};
  if (kind == ObjectKind::kTopMessage || kind == ObjectKind::kEmbeddedMessage) {
    counts->nextRecipientId = ReadUlong(&stream[kHeaderNextRecipientId]);
    counts->nextAttachmentId = ReadUlong(&stream[kHeaderNextAttachmentId]);
    counts->recipientCount = ReadUlong(&stream[kHeaderRecipientCount]);
    counts->attachmentCount = ReadUlong(&stream[kHeaderAttachmentCount]);
  }
  properties->Clear();
  for (size_t at = header; at < end; at += kEntrySize) {
    hr = ReadEntry(storage, &stream[at], properties);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Old value streams go first, then each value is written, and the stream listing them comes last.
// An error returns at once with the old values already gone, so the storage then holds neither the
// old nor the new state.
HRESULT WriteObjectProperties(IStorage* storage, ObjectKind kind, const MsgPropertySet& properties,
                              const SubObjectCounts& counts) {
  // Without this, a deleted property or a list cut from 5 elements to 3 would leave streams that
  // no entry refers to.
  HRESULT hr = DestroyValueStreams(storage);
  if (FAILED(hr)) return hr;
  const ULONG header = HeaderSize(kind);
  Bytes stream(header, 0);
  if (kind == ObjectKind::kTopMessage || kind == ObjectKind::kEmbeddedMessage) {
    PutUlong(&stream[kHeaderNextRecipientId], counts.nextRecipientId);
    PutUlong(&stream[kHeaderNextAttachmentId], counts.nextAttachmentId);
    PutUlong(&stream[kHeaderRecipientCount], counts.recipientCount);
    PutUlong(&stream[kHeaderAttachmentCount], counts.attachmentCount);
  }
  for (const auto& [id, value] : properties.Values()) {
    const ULONG type = PROP_TYPE(value.tag);
    // Zeroed so that a value shorter than its field, such as a 2-byte boolean, is padded with
    // zeros.
    BYTE entry[kEntrySize] = {};
    PutUlong(entry + kEntryTag, value.tag);
    PutUlong(entry + kEntryFlags, kEntryFlagsWritten);
    if (IsFixedType(type)) {
      std::memcpy(entry + kEntryValue, value.data.data(), std::min<size_t>(value.data.size(), kEntryValueSize));
    } else if (IsVariableType(type) || IsMultiValuedFixedType(type)) {
      hr = WriteStream(storage, ValueStreamName(value.tag), value.data.data(), value.data.size());
      if (FAILED(hr)) return hr;
      // The entry counts a terminator that the stream does not contain: a PT_UNICODE value of 4
      // bytes is noted as 6.
      PutUlong(entry + kEntryValue, static_cast<ULONG>(value.data.size() + TerminatorSize(type)));
    } else if (IsMultiValuedVariableType(type)) {
      ULONG size = 0;
      hr = WriteMultiValuedVariable(storage, value, &size);
      if (FAILED(hr)) return hr;
      // For these types the entry holds the size of the length stream, not of the data: three
      // strings give 12, three binaries 24.
      PutUlong(entry + kEntryValue, size);
    } else if (type == PT_OBJECT) {
      PutUlong(entry + kEntryValue, kObjectValueSize);
    } else {
      // Skips the insert below, so a type without a place in this layout leaves no entry, just as
      // ReadEntry drops it.
      continue;
    }
    stream.insert(stream.end(), entry, entry + kEntrySize);
  }
  return WriteStream(storage, kPropertiesStreamName, stream.data(), stream.size());
}

}  // namespace vn::msg

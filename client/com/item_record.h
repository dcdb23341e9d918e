// The item property record: the binary block in which the client hands an item's properties
// to the system (VT_UI1 | VT_BYREF) and takes them back. Little-endian:
//
//   0 u32 size, 6 u16 class code, 8 u32 content size, 12/14 DOS date/time modified,
//   16/18 DOS date/time created, 24 u32 parent id, 28 u32 parents, 32 u32 object id,
//   36 u32 owner id, 40 u16 0x00FE, 42 u16 N, 44 N x {i32 key, i32 offset from 44}
//
// Each entry: u16 M, M x {i32 type, i32 offset from the sub-table}, then per sub-entry
// (types ascending) u16 K and K values {i32 length, bytes}. Sub-entry 1 holds the kind,
// 2 the name of a named entry (key 1), 16 the values. Entries by id come first, in
// ascending signed order, then named entries ordered ignoring ASCII case.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/server_model.h"

namespace vnclient::com {

constexpr size_t kRecordHeaderSize = 40;
constexpr uint16_t kRecordMarker = 0x00FE;
constexpr size_t kRecordTableOffset = 44;
constexpr int32_t kRecordNamedKey = 1;
constexpr int32_t kSubEntryKind = 1;
constexpr int32_t kSubEntryName = 2;
constexpr int32_t kSubEntryValues = 16;

// Ids of entries by id.
enum RecordId : int32_t {
  kRecordDisplayName = 2,
  kRecordSummary = 4,
  kRecordBody = 8,
  kRecordSelf = 32,
  kRecordOwner = 64,
  kRecordCreated = 128,
  kRecordModified = 256,
  kRecordModifier = 512,
  kRecordParents = 1024,
  kRecordExpiry = 0x40000,
  kRecordDocument = static_cast<int32_t>(0x80000002),
  kRecordContentType = static_cast<int32_t>(0x80000004),
  kRecordContentLength = static_cast<int32_t>(0x80000040),
  kRecordUrlLink = static_cast<int32_t>(0xA0000002),
};

// Kind codes of named entries.
enum RecordKind : int32_t {
  kRecordKindBinary = 0,
  kRecordKindText = 1,
  kRecordKindClientData = 2,
  kRecordKindBool = 4,
  kRecordKindInt = 5,
  kRecordKindDouble = 6,
  kRecordKindDate = 8,
  kRecordKindTextList = static_cast<int32_t>(0x80000001),
};

struct RecordEntry {
  std::optional<int32_t> kind;
  std::vector<std::string> values;  // each value's bytes, without its length field
};

struct ItemRecord {
  uint8_t header[kRecordHeaderSize] = {};
  std::map<int32_t, RecordEntry> byId;
  std::map<std::u16string, RecordEntry> named;  // names as written
};

// The record of an item as the client knows it.
ItemRecord RecordOfItem(const model::ServerModel& model, const model::ServerItem& item);
std::vector<uint8_t> SerializeRecord(const ItemRecord& record);
// False when the block breaks the form anywhere (every offset and length is checked).
bool ParseRecord(const uint8_t* block, size_t available, ItemRecord& record);
// Takes the texts, dates and named properties of a record into an item.
void ApplyRecord(const ItemRecord& record, model::ServerItem& item);

// Value encoders and decoders.
std::string TextValue(std::string_view utf8);
std::string IntValue(int32_t value);
std::string DateValue(model::UnixTime time);
std::optional<std::string> TextOfValue(const std::string& value);
std::optional<int32_t> IntOfValue(const std::string& value);
std::optional<model::UnixTime> DateOfValue(const std::string& value);

}  // namespace vnclient::com

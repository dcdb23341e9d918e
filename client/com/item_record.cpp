/*
 * Converts a model item to and from a flat binary block: a fixed header, then a table of slots
 * that point to self-describing entries. Outbound, RecordOfItem gathers the item's fields and
 * properties into an ItemRecord and SerializeRecord lays that out as bytes. Inbound, ParseRecord
 * checks a block and rebuilds the ItemRecord, and ApplyRecord then copies the settable part onto
 * an item. The value helpers fix the encoding used in both directions, so a change to a writer
 * needs the same change in its reader. Integers are little-endian whatever the machine.
 */
#include "com/item_record.h"

#include <algorithm>
#include <cstring>

#include "com/wide_text.h"

namespace vnclient::com {
namespace {

// Byte positions in the block. SerializeRecord appends marker and count straight after the header
// while ParseRecord reads them at 40 and 42, so the two agree only with a header of 40 bytes and a
// table starting at 44.
constexpr size_t kOffsetSize = 0, kOffsetClass = 6, kOffsetContentSize = 8, kOffsetModifiedDate = 12,
                 kOffsetModifiedTime = 14, kOffsetCreatedDate = 16, kOffsetCreatedTime = 18, kOffsetParentId = 24,
                 kOffsetParentCount = 28, kOffsetObjectId = 32, kOffsetOwnerId = 36, kOffsetMarker = 40,
                 kOffsetCount = 42;
// A slot is a 4-byte key followed by a 4-byte offset, both in the record's table and in the table
// inside an entry.
constexpr size_t kSlotSize = 8;
constexpr const char* kClientDataName = "client_data";
// Ticks of 100 nanoseconds between the FILETIME epoch, 1601, and the Unix epoch, 1970.
constexpr uint64_t kFileTimeUnixOffset = 116444736000000000ULL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t Get32(const uint8_t* at) {
  // The bytes are widened before shifting, since a top byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}
void Append16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Append32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The terminating zero unit is part of the value and counts in its stored length: "Hi" takes 6
// bytes.
std::string Utf16Bytes(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) Append16(out, c);
  Append16(out, 0);
  return out;
}

// A reference is class code (2 bytes), id (4 bytes) and terminated name. An id the model doesn't
// know gives class 0, id 0xFFFFFFFF and an empty name, 8 bytes in total, so the value is still
// well formed.
std::string ObjectRefValue(const model::ServerModel& model, uint32_t id) {
  const auto item = model.Get(id);
  std::string out;
  Append16(out, item ? item->classCode : 0);
  Append32(out, item ? id : 0xFFFFFFFFu);
  out += Utf16Bytes(Utf16(item ? item->name : std::string()));
  return out;
}

// DOS date and time of a moment (UTC), 0 for none or before 1980.
std::pair<uint16_t, uint16_t> DosDateTime(model::UnixTime time) {
  if (time == model::kNoDate) return {0, 0};
  const auto c = model::ToCivil(time);
  if (c.year < 1980) return {0, 0};
  // The date packs years since 1980, month and day; the time packs hour, minute and seconds
  // halved, so odd seconds round down. 2024-03-15 13:45:30 gives 0x586F and 0x6DAF.
  return {static_cast<uint16_t>(((c.year - 1980) << 9) | (c.month << 5) | c.day),
          static_cast<uint16_t>((c.hour << 11) | (c.minute << 5) | (c.second / 2))};
}

// Names ordered ignoring ASCII case; a proper prefix first.
struct NameLess {
  // Folding goes to upper case, which decides where the characters between 'Z' and 'a' sort: "a_b"
  // comes after "abc", because '_' is above 'B'.
  static char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return Fold(x) < Fold(y); });
  }
};

// Appends one entry: a sub-entry count, a slot table, then the sub-entries, each a value count
// followed by length-prefixed values. Kind and name are left out when absent; the values sub-entry
// is written even when it is empty.
void WriteEntry(std::string& out, const RecordEntry& entry, const std::u16string* name) {
  std::vector<std::pair<int32_t, std::vector<std::string>>> subs;
  if (entry.kind) subs.push_back({kSubEntryKind, {IntValue(*entry.kind)}});
  if (name) subs.push_back({kSubEntryName, {Utf16Bytes(*name)}});
  subs.push_back({kSubEntryValues, entry.values});
  Append16(out, static_cast<uint16_t>(subs.size()));
  const size_t table = out.size();
  out.append(subs.size() * kSlotSize, '\0');
  for (size_t i = 0; i < subs.size(); ++i) {
    // Offsets count from the entry's own slot table, not from the block, and must be taken before
    // the sub-entry is appended. For a named integer "ab" the three slots take 24 bytes, so kind
    // starts at 24, name at 34 and values at 46.
    const uint32_t offset = static_cast<uint32_t>(out.size() - table);
    // The address is computed anew for each write because appending to the string may move its
    // buffer.
    Put32(reinterpret_cast<uint8_t*>(&out[table + i * kSlotSize]), static_cast<uint32_t>(subs[i].first));
    Put32(reinterpret_cast<uint8_t*>(&out[table + i * kSlotSize + 4]), offset);
    Append16(out, static_cast<uint16_t>(subs[i].second.size()));
    for (const auto& value : subs[i].second) {
      Append32(out, static_cast<uint32_t>(value.size()));
      out += value;
    }
  }
}

// Reads one entry at block[at]; every read is checked against the block's size.
bool ReadEntry(const uint8_t* block, size_t size, size_t at, RecordEntry& entry, std::u16string* name) {
  if (at + 2 > size) return false;
  const uint16_t subCount = Get16(block + at);
  const size_t table = at + 2;
  if (table + subCount * kSlotSize > size) return false;
  for (uint16_t i = 0; i < subCount; ++i) {
    const int32_t type = static_cast<int32_t>(Get32(block + table + i * kSlotSize));
    size_t pos = table + Get32(block + table + i * kSlotSize + 4);
    // The first test catches an offset that wraps around where size_t has 32 bits.
    if (pos < table || pos + 2 > size) return false;
    const uint16_t valueCount = Get16(block + pos);
    pos += 2;
    std::vector<std::string> values;
    for (uint16_t v = 0; v < valueCount; ++v) {
      if (pos + 4 > size) return false;
      const uint32_t length = Get32(block + pos);
      pos += 4;
      // Compared by subtraction, so a huge length can't overflow the sum; pos is known not to
      // exceed size here.
      if (length > size - pos) return false;
      values.emplace_back(reinterpret_cast<const char*>(block + pos), length);
      pos += length;
    }
    // Sub-entries of other types have been bounds-checked by now and are skipped. A kind that
    // isn't exactly 4 bytes leaves the entry without a kind, while a name with an odd byte count
    // fails the whole read.
    if (type == kSubEntryKind && !values.empty()) {
      entry.kind = IntOfValue(values.front());
    } else if (type == kSubEntryName && name && !values.empty()) {
      const auto text = TextOfValue(values.front());
      if (!text) return false;
      *name = Utf16(*text);
    } else if (type == kSubEntryValues) {
      entry.values = std::move(values);
    }
  }
  return true;
}

}  // namespace

std::string TextValue(std::string_view utf8) { return Utf16Bytes(Utf16(utf8)); }

std::string IntValue(int32_t value) {
  std::string out;
  Append32(out, static_cast<uint32_t>(value));
  return out;
}

std::string DateValue(model::UnixTime time) {
  // No date is stored as 0. One second after the Unix epoch becomes 116444736010000000.
  const uint64_t ft = time == model::kNoDate ? 0 : static_cast<uint64_t>(time) * kTicksPerSecond + kFileTimeUnixOffset;
  std::string out;
  // The high half goes first, though each half is little-endian in itself; DateOfValue reads them
  // in the same order.
  Append32(out, static_cast<uint32_t>(ft >> 32));
  Append32(out, static_cast<uint32_t>(ft));
  return out;
}

// Decodes up to the first zero unit or the end, so a missing terminator is accepted. An odd number
// of bytes gives nothing, which callers can tell from an empty text.
std::optional<std::string> TextOfValue(const std::string& value) {
  if (value.size() % 2) return std::nullopt;
  std::u16string text;
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    // The bytes pass through uint8_t because char may be signed: 0xE9 would otherwise extend into
    // the upper byte.
    const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(value[i]) | (static_cast<uint8_t>(value[i + 1]) << 8));
    if (c == 0) break;
    text += c;
  }
  return Utf8(text);
}

std::optional<int32_t> IntOfValue(const std::string& value) {
  if (value.size() != 4) return std::nullopt;
  return static_cast<int32_t>(Get32(reinterpret_cast<const uint8_t*>(value.data())));
}

// Zero means no date, which differs from the empty result for a wrong size or a moment before
// 1970. Fractions of a second are dropped.
std::optional<model::UnixTime> DateOfValue(const std::string& value) {
  if (value.size() != 8) return std::nullopt;
  const auto* b = reinterpret_cast<const uint8_t*>(value.data());
  const uint64_t ft = (static_cast<uint64_t>(Get32(b)) << 32) | Get32(b + 4);
  if (ft == 0) return model::kNoDate;
  if (ft < kFileTimeUnixOffset) return std::nullopt;
  return static_cast<model::UnixTime>((ft - kFileTimeUnixOffset) / kTicksPerSecond);
}

ItemRecord RecordOfItem(const model::ServerModel& model, const model::ServerItem& item) {
  ItemRecord record;
  // Empty texts get no entry, so a reader sees them as absent rather than as cleared.
  auto text = [&](int32_t id, const std::string& value) {
    if (!value.empty()) record.byId[id].values = {TextValue(value)};
  };
  text(kRecordDisplayName, item.name);
  // The description stands in for a missing summary, and ApplyRecord would then store it as the
  // summary.
  text(kRecordSummary, item.summary.empty() ? item.description : item.summary);
  text(kRecordBody, item.body);
  text(kRecordDocument, item.fileName);
  text(kRecordContentType, item.contentType);
  if (!item.url.empty()) text(kRecordUrlLink, item.url);
  if (item.id) record.byId[kRecordSelf].values = {ObjectRefValue(model, item.id)};
  if (item.owner) record.byId[kRecordOwner].values = {ObjectRefValue(model, item.owner)};
  if (item.modifier) record.byId[kRecordModifier].values = {ObjectRefValue(model, item.modifier)};
  if (item.created != model::kNoDate) record.byId[kRecordCreated].values = {DateValue(item.created)};
  if (item.modified != model::kNoDate) record.byId[kRecordModified].values = {DateValue(item.modified)};
  if (item.expires != model::kNoDate) record.byId[kRecordExpiry].values = {DateValue(item.expires)};
  // Written even for a size of 0, so a record built here has at least one entry and
  // SerializeRecord gives it a table.
  record.byId[kRecordContentLength].values = {IntValue(static_cast<int32_t>(item.ContentSize()))};
  if (!item.parents.empty()) {
    auto& parents = record.byId[kRecordParents].values;
    for (uint32_t parent : item.parents) parents.push_back(ObjectRefValue(model, parent));
  }
  for (const auto& [name, value] : item.properties) {
    RecordEntry entry;
    switch (value.kind) {
      case model::ValueKind::kText:
        // Client data is ordinary text marked with its own kind, chosen by an exact match of the
        // property name.
        entry = {name == kClientDataName ? kRecordKindClientData : kRecordKindText, {TextValue(value.text)}};
        break;
      case model::ValueKind::kInt: entry = {kRecordKindInt, {IntValue(static_cast<int32_t>(value.number))}}; break;
      case model::ValueKind::kBool: entry = {kRecordKindBool, {IntValue(value.number ? 1 : 0)}}; break;
      case model::ValueKind::kDate: entry = {kRecordKindDate, {DateValue(value.number)}}; break;
      case model::ValueKind::kBinary: entry = {kRecordKindBinary, {value.text}}; break;
      case model::ValueKind::kDouble: {
        std::string bytes(sizeof(double), '\0');
        std::memcpy(bytes.data(), &value.real, sizeof(double));
        entry = {kRecordKindDouble, {bytes}};
        break;
      }
      case model::ValueKind::kTextList:
        entry.kind = kRecordKindTextList;
        for (const auto& t : value.list) entry.values.push_back(TextValue(t));
        break;
    }
    record.named[Utf16(name)] = std::move(entry);
  }
  // The header repeats some of the entries at fixed positions. Its size field is left to
  // SerializeRecord, which knows the final length.
  uint8_t* h = record.header;
  Put16(h + kOffsetClass, item.classCode);
  Put32(h + kOffsetContentSize, static_cast<uint32_t>(item.ContentSize()));
  const auto [mDate, mTime] = DosDateTime(item.modified);
  const auto [cDate, cTime] = DosDateTime(item.created);
  Put16(h + kOffsetModifiedDate, mDate);
  Put16(h + kOffsetModifiedTime, mTime);
  Put16(h + kOffsetCreatedDate, cDate);
  Put16(h + kOffsetCreatedTime, cTime);
  Put32(h + kOffsetParentId, item.HomeContainer());
  Put32(h + kOffsetParentCount, static_cast<uint32_t>(item.parents.size()));
  Put32(h + kOffsetObjectId, item.id);
  Put32(h + kOffsetOwnerId, item.owner);
  return record;
}

std::vector<uint8_t> SerializeRecord(const ItemRecord& record) {
  std::string out(reinterpret_cast<const char*>(record.header), kRecordHeaderSize);
  const size_t count = record.byId.size() + record.named.size();
  // Without entries the block is the bare header, with no marker or count; ParseRecord accepts
  // that form.
  if (count > 0) {
    Append16(out, kRecordMarker);
    Append16(out, static_cast<uint16_t>(count));
    const size_t table = out.size();
    out.append(count * kSlotSize, '\0');
    size_t slot = 0;
    auto slotFor = [&](int32_t key) {
      Put32(reinterpret_cast<uint8_t*>(&out[table + slot * kSlotSize]), static_cast<uint32_t>(key));
      // The entry starts at the current end of the block, so slotFor must run immediately before
      // the matching WriteEntry. With two entries the table takes 16 bytes and the first offset is
      // 16.
      Put32(reinterpret_cast<uint8_t*>(&out[table + slot * kSlotSize + 4]), static_cast<uint32_t>(out.size() - table));
      ++slot;
    };
    for (const auto& [id, entry] : record.byId) {
      slotFor(id);
      WriteEntry(out, entry, nullptr);
    }
    std::vector<const std::u16string*> names;
    for (const auto& [name, entry] : record.named) names.push_back(&name);
    // The sort is stable, so names that differ only in ASCII case keep the order they have in the
    // record.
    std::stable_sort(names.begin(), names.end(), [](auto* a, auto* b) { return NameLess()(*a, *b); });
    for (const auto* name : names) {
      // Named entries share one key and carry their name inside. That key must be odd and the ids
      // even, because ParseRecord tells them apart by the lowest bit.
      slotFor(kRecordNamedKey);
      WriteEntry(out, record.named.at(*name), name);
    }
  }
  Put32(reinterpret_cast<uint8_t*>(out.data()) + kOffsetSize, static_cast<uint32_t>(out.size()));
  return std::vector<uint8_t>(out.begin(), out.end());
}

// A block rejected by the first checks leaves the record untouched. After that the record is
// reset, and a later failure leaves it partly filled, so callers must not use it when the result
// is false.
bool ParseRecord(const uint8_t* block, size_t available, ItemRecord& record) {
  if (!block || available < kRecordHeaderSize) return false;
  // The block's own size, once known to fit in the available bytes, bounds the reads that follow;
  // bytes after it are ignored.
  const size_t size = Get32(block + kOffsetSize);
  if (size > available) return false;
  record = ItemRecord();
  std::memcpy(record.header, block, kRecordHeaderSize);
  if (size <= kRecordHeaderSize) return true;
  if (size < kRecordTableOffset || Get16(block + kOffsetMarker) != kRecordMarker) return false;
  const size_t count = Get16(block + kOffsetCount);
  if (kRecordTableOffset + count * kSlotSize > size) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* slot = block + kRecordTableOffset + i * kSlotSize;
    const int32_t key = static_cast<int32_t>(Get32(slot));
    const size_t at = kRecordTableOffset + Get32(slot + 4);
    if (at < kRecordTableOffset || at >= size) return false;
    RecordEntry entry;
    if (key & 1) {
      std::u16string name;
      if (!ReadEntry(block, size, at, entry, &name)) return false;
      if (!name.empty()) record.named.emplace(std::move(name), std::move(entry));  // the first of a name wins
    } else {
      if (!ReadEntry(block, size, at, entry, nullptr)) return false;
      // As with names, emplace keeps the first entry when an id is repeated.
      record.byId.emplace(key, std::move(entry));
    }
  }
  return true;
}

// Overwrites what the record has a readable value for and keeps the rest of the item. Ids, owner,
// modifier, parents, modification date and content length are not taken over, nor is anything from
// the header.
void ApplyRecord(const ItemRecord& record, model::ServerItem& item) {
  auto firstText = [&](int32_t id, std::string& target) {
    auto it = record.byId.find(id);
    // A present but empty text does clear the field, unlike an absent entry.
    if (it != record.byId.end() && !it->second.values.empty())
      if (auto text = TextOfValue(it->second.values.front())) target = *text;
  };
  auto firstDate = [&](int32_t id, model::UnixTime& target) {
    auto it = record.byId.find(id);
    if (it != record.byId.end() && !it->second.values.empty())
      if (auto date = DateOfValue(it->second.values.front())) target = *date;
  };
  firstText(kRecordDisplayName, item.name);
  firstText(kRecordSummary, item.summary);
  firstText(kRecordBody, item.body);
  firstText(kRecordDocument, item.fileName);
  firstText(kRecordContentType, item.contentType);
  firstDate(kRecordCreated, item.created);
  firstDate(kRecordExpiry, item.expires);
  for (const auto& [wideName, entry] : record.named) {
    const std::string name = Utf8(wideName);
    if (entry.values.empty()) continue;
    // An entry without a readable kind is taken as text.
    const int32_t kind = entry.kind.value_or(kRecordKindText);
    model::PropertyValue value;
    if (kind == kRecordKindTextList) {
      value.kind = model::ValueKind::kTextList;
      for (const auto& v : entry.values)
        if (auto t = TextOfValue(v)) value.list.push_back(*t);
    } else if (kind == kRecordKindInt || kind == kRecordKindBool) {
      auto number = IntOfValue(entry.values.front());
      // A value of the wrong size skips this property, so the item keeps its earlier value, if it
      // had one.
      if (!number) continue;
      value = kind == kRecordKindInt ? model::PropertyValue::Int(*number) : model::PropertyValue::Bool(*number != 0);
    } else if (kind == kRecordKindDate) {
      auto date = DateOfValue(entry.values.front());
      if (!date) continue;
      value = model::PropertyValue::Date(*date);
    } else if (kind == kRecordKindBinary) {
      // Binary bytes are kept raw in the text member, matching how RecordOfItem writes them.
      value = {model::ValueKind::kBinary, entry.values.front(), 0, 0.0, {}};
    } else {
      auto text = TextOfValue(entry.values.front());
      if (!text) continue;
      value = model::PropertyValue::Text(*text);
    }
    item.properties[name] = std::move(value);
  }
}

}  // namespace vnclient::com

// ReplyRecordBuilder and VnXmlObject::ToPropRecord: the properties of a reply object as an item
// property record.
#include "server/reply_prop_record.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"
#include "platform/win32/kernel/dos_date_fields.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_editor.h"
#include "server/item_prop_record_writer.h"
#include "server/item_prop_record_format.h"
#include "server/propfind_dates.h"
#include "server/reply_objects.h"

namespace {

using namespace item_record;

constexpr size_t kBlockSlack = 4;  // the block is the serialised size plus 4 bytes
constexpr char kServerPropertyPrefix = 'x';
// MAPI properties kept on the item ("zpv_0x%08X", "zpv_OLCPropTags"): the folder load asks
// for them so that the record answers them and lists the item's named-property tags.
constexpr std::string_view kMapiValuePrefix = "zpv_";
constexpr std::string_view kReceivedName = "received";  // a mail's delivery time
constexpr int32_t kTextListKind = static_cast<int32_t>(kItemKindMultiValuedBit | kItemKindText);

enum class Action {
  kIsoDateById,
  kModifiedDate,
  kTextById,
  kContentLength,
  kReferenceById,
  kParents,
  kNamedText,
  kNamedClientData,
  kNamedInt,
  kNamedIsoDate,
  kTextList,
  kSizeOnly,
};

struct PropertyRule {
  std::string_view name;
  Action action;
  int32_t id;  // entries by id
};

// Exact names; the first match decides.
constexpr PropertyRule kRules[] = {
    {"creationdate", Action::kIsoDateById, kItemPropCreated},
    {"client_data", Action::kNamedClientData, 0},
    {"cc", Action::kTextList, 0},
    {"displayname", Action::kTextById, kItemPropDisplayName},
    {"document", Action::kTextById, kItemPropDocument},
    {"entityowner", Action::kReferenceById, kItemPropOwner},
    {"expiration_date", Action::kIsoDateById, kItemPropExpiration},
    {"from", Action::kNamedText, 0},
    {"getattachmentcount", Action::kNamedInt, 0},
    {"getlastmodified", Action::kModifiedDate, kItemPropModified},
    {"getcontenttype", Action::kTextById, kItemPropContentType},
    {"getcontentlength", Action::kContentLength, kItemPropContentLength},
    {"modified_by", Action::kReferenceById, kItemPropModifiedBy},
    {"messageID", Action::kNamedText, 0},
    {"parents", Action::kParents, kItemPropParents},
    {"postedDate", Action::kNamedIsoDate, 0},
    {kReceivedName, Action::kNamedIsoDate, 0},
    {"summary", Action::kTextById, kItemPropSummary},
    {"subject", Action::kNamedText, 0},
    {"size", Action::kSizeOnly, 0},
    {"to", Action::kTextList, 0},
    {"OutlookMessageClass", Action::kNamedText, 0},
};

constexpr size_t kLongestRuleName = std::max_element(std::begin(kRules), std::end(kRules), [](const auto& a, const auto& b) {
                                       return a.name.size() < b.name.size();
                                     })->name.size();

// The rules' names as the record's wide names, widened at compile time: every property asks.
struct WideName {
  char16_t units[kLongestRuleName] = {};
  size_t size = 0;
};
constexpr auto kWideRuleNames = [] {
  std::array<WideName, std::size(kRules)> wide{};
  for (size_t i = 0; i < std::size(kRules); ++i) {
    for (size_t unit = 0; unit < kRules[i].name.size(); ++unit) wide[i].units[unit] = kRules[i].name[unit];
    wide[i].size = kRules[i].name.size();
  }
  return wide;
}();

std::u16string_view WideRuleName(const PropertyRule& rule) {
  const WideName& wide = kWideRuleNames[static_cast<size_t>(&rule - kRules)];
  return std::u16string_view(wide.units, wide.size);
}

// Called for every property of every object: a name's length and first and last bytes pick
// the one rule it can be (no two rules share a slot, which the table's making checks), and
// the whole name is then compared once.
constexpr size_t kRuleSlots = 64;
constexpr size_t kRuleSlotLengthFactor = 7;
constexpr size_t kRuleSlotFirstFactor = 32;
constexpr int8_t kNoRule = -1;
constexpr size_t RuleSlot(size_t length, char first, char last) {
  return (length * kRuleSlotLengthFactor + static_cast<unsigned char>(first) * kRuleSlotFirstFactor +
          static_cast<unsigned char>(last)) %
         kRuleSlots;
}
constexpr auto kRuleBySlot = [] {
  std::array<int8_t, kRuleSlots> slots{};
  for (int8_t& slot : slots) slot = kNoRule;
  for (size_t i = 0; i < std::size(kRules); ++i) {
    const std::string_view name = kRules[i].name;
    int8_t& slot = slots[RuleSlot(name.size(), name.front(), name.back())];
    if (slot != kNoRule) throw "two rules share a slot: change the slot's factors";
    slot = static_cast<int8_t>(i);
  }
  return slots;
}();
static_assert(std::size(kRules) < 128, "a rule's index fits a slot");

const PropertyRule* RuleFor(std::string_view name) {
  if (name.empty() || name.size() > kLongestRuleName) return nullptr;
  const int8_t index = kRuleBySlot[RuleSlot(name.size(), name.front(), name.back())];
  if (index == kNoRule) return nullptr;
  const PropertyRule& rule = kRules[static_cast<size_t>(index)];
  return rule.name == name ? &rule : nullptr;
}

// An ISO 8601 or RFC 1123 value as a FILETIME and, for a year within the DOS years, as a DOS
// date and time (*dosRead tells); false when the parser or the conversion refuses it. The
// fields are checked and converted once for both.
struct ReadDateTime {
  FILETIME time{};
  BOOL dosRead = FALSE;
  WORD dosDate = 0;
  WORD dosTime = 0;
};
bool ReadDate(std::string_view value, bool rfc1123, ReadDateTime* date) {
  PropfindDateParser parser(value.data(), static_cast<int32_t>(value.size()));
  const HRESULT parsed = rfc1123 ? parser.ParseRfc1123() : parser.ParseIso8601();
  if (parsed != 1 && parsed != kDateHasNumericZone) return false;
  return vnp::SystemTimeToFileAndDosTime(&parser.Time(), &date->time, &date->dosDate, &date->dosTime,
                                         &date->dosRead) != FALSE;
}

// Eight bytes at a time: every value of every object is asked.
bool IsAscii(std::string_view value) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= value.size(); i += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, value.data() + i, sizeof word);
    seen |= word;
  }
  for (; i < value.size(); ++i) seen |= static_cast<unsigned char>(value[i]);
  return (seen & kHighBits) == 0;
}

}  // namespace

void ReplyRecordBuilder::Add(const VnXmlElement& element) {
  const std::string_view name = element.Name();
  const PropertyRule* rule = RuleFor(name);
  if (!rule) {
    if (name.empty() || (name.front() != kServerPropertyPrefix && !name.starts_with(kMapiValuePrefix))) return;
    if (CopyUtf8ValueToWide(name, nameBuffer_)) AddNamedText(nameBuffer_, kItemKindText, element.Value());
    return;
  }
  const std::u16string_view ruleName = WideRuleName(*rule);
  switch (rule->action) {
    case Action::kIsoDateById:
      AddDateById(rule->id, element.Value(), false);
      break;
    case Action::kModifiedDate:
      AddDateById(rule->id, element.Value(), true);
      break;
    case Action::kTextById:
      AppendValueText(writer_.EntryById(rule->id), element.Value());
      break;
    case Action::kContentLength:
      size_ = ReplyDecimalValue(element.Value());
      writer_.AppendInt(writer_.EntryById(rule->id), size_);
      break;
    case Action::kReferenceById:
      AddReferenceById(rule->id, element);
      break;
    case Action::kParents:
      AddParents(rule->id, element);
      break;
    case Action::kNamedText:
      AddNamedText(ruleName, kItemKindText, element.Value());
      break;
    case Action::kNamedClientData:
      AddNamedText(ruleName, kItemKindClientData, element.Value());
      break;
    case Action::kNamedInt:
      writer_.AppendInt(NamedEntry(ruleName, kItemKindText), ReplyDecimalValue(element.Value()));
      break;
    case Action::kNamedIsoDate: {
      ReadDateTime date;
      const bool usable = ReadDate(element.Value(), false, &date);
      if (rule->name == kReceivedName) received_.NoteFirst(usable, date.time);
      if (usable) AppendDate(NamedEntry(ruleName, kItemKindDate), date.time);
      break;
    }
    case Action::kTextList:
      AddTextList(ruleName, element.Value());
      break;
    case Action::kSizeOnly:
      size_ = ReplyDecimalValue(element.Value());
      break;
  }
}

size_t ReplyRecordBuilder::Lay(const VnXmlObject& object, int32_t parentId) {
  try {
    writer_.Reset();
    if (object.ClassMaps() != maps_) referencesUsed_ = nextReplaced_ = 0;  // parsed against other class names
    maps_ = object.ClassMaps();
    classCode_ = object.ClassCode();
    objectId_ = object.ObjectId();
    parentId_ = parentId;
    size_ = parentCount_ = ownerId_ = 0;
    created_ = modified_ = received_ = FirstDate{};
    modifiedDosDate_ = modifiedDosTime_ = createdDosDate_ = createdDosTime_ = 0;
    createdDated_ = false;
    if (const VnXmlPropertySet* set = object.SuccessfulSet()) {
      for (const VnXmlElement& element : *set) Add(element);
    }
    return writer_.Size();
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

size_t ReplyRecordBuilder::WriteLaid(BYTE* block, size_t capacity) const {
  // The header's fields are the builder's own, kept as the entries were added: the writer
  // need not read them back from the entries.
  const size_t written = writer_.WriteTo(block, capacity, ItemRecordWriter::HeaderFields::kLeftZero);
  if (written == 0) return 0;
  WriteU16(block + kClassCodeOffset, static_cast<uint16_t>(classCode_));
  WriteU16(block + kCreatedDosDateOffset, createdDosDate_);
  WriteU16(block + kCreatedDosTimeOffset, createdDosTime_);
  WriteI32(block + kContentSizeOffset, size_);
  WriteU16(block + kModifiedDosDateOffset, modifiedDosDate_);
  WriteU16(block + kModifiedDosTimeOffset, modifiedDosTime_);
  WriteI32(block + kParentIdOffset, parentId_);
  WriteI32(block + kParentCountOffset, parentCount_);
  WriteI32(block + kObjectIdOffset, objectId_);
  WriteI32(block + kOwnerIdOffset, ownerId_);
  return written;
}

bool ReplyRecordBuilder::Write(const VnXmlObject& object, int32_t parentId, std::vector<BYTE>& record) {
  const size_t size = Lay(object, parentId);
  if (size == 0) return false;
  try {
    record.assign(size + kBlockSlack, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return WriteLaid(record.data(), record.size()) != 0;
}

// An ASCII value goes straight into the record, unit by unit; any other through the code page
// conversion, and one that cannot be converted is an empty text.
void ReplyRecordBuilder::AppendValueText(ItemRecordWriter::EntryIndex entry, std::string_view value) {
  if (IsAscii(value)) return writer_.AppendAsciiText(entry, value);
  if (!CopyUtf8ValueToWide(value, text_)) text_.clear();
  writer_.AppendText(entry, text_);
}

ItemRecordWriter::EntryIndex ReplyRecordBuilder::NamedEntry(std::u16string_view name, int32_t kind) {
  const ItemRecordWriter::EntryIndex entry = writer_.EntryByName(name);
  writer_.SetKind(entry, kind);
  return entry;
}

void ReplyRecordBuilder::AddNamedText(std::u16string_view name, int32_t kind, std::string_view value) {
  AppendValueText(NamedEntry(name, kind), value);
}

void ReplyRecordBuilder::AppendDate(ItemRecordWriter::EntryIndex entry, const FILETIME& date) {
  writer_.AppendIntPair(entry, static_cast<int32_t>(date.dwHighDateTime), static_cast<int32_t>(date.dwLowDateTime));
}

// The header's modification time is the last usable one's (the builder's own), its creation
// time the first usable one's (the entry's first value, as the editor refreshes it); each is
// left as it was when the date lies outside the DOS years.
void ReplyRecordBuilder::AddDateById(int32_t id, std::string_view value, bool rfc1123) {
  ReadDateTime date;
  const bool usable = ReadDate(value, rfc1123, &date);
  if (id == kItemPropCreated) created_.NoteFirst(usable, date.time);
  if (id == kItemPropModified) modified_.NoteFirst(usable, date.time);
  if (!usable) return;
  if (id == kItemPropModified && date.dosRead) {
    modifiedDosDate_ = date.dosDate;
    modifiedDosTime_ = date.dosTime;
  }
  if (id == kItemPropCreated && !createdDated_) {
    createdDated_ = true;
    if (date.dosRead) {
      createdDosDate_ = date.dosDate;
      createdDosTime_ = date.dosTime;
    }
  }
  AppendDate(writer_.EntryById(id), date.time);
}

void ReplyRecordBuilder::FirstDate::NoteFirst(bool usable, const FILETIME& date) {
  if (seen) return;
  seen = true;
  if (usable) time = date;
  this->usable = usable;
}

bool ReplyRecordBuilder::DeliveryTime(bool mail, FILETIME* time) const {
  const FirstDate& preferred = mail ? received_ : modified_;
  const FirstDate& chosen = preferred.usable ? preferred : created_;
  if (!chosen.usable) return false;
  *time = chosen.time;
  return true;
}

ReplyRecordBuilder::ParsedReference* ReplyRecordBuilder::RememberedReference(const ReferenceKey& key) {
  for (size_t i = 0; i < referencesUsed_; ++i) {
    ParsedReference& known = references_[i];
    if (known.key.maps == key.maps && known.key.nameLength == key.nameLength &&
        known.key.attributeLength == key.attributeLength && known.key.valueLength == key.valueLength &&
        known.text == key.bytes)
      return &known;
  }
  return nullptr;
}

ReplyRecordBuilder::ParsedReference& ReplyRecordBuilder::SlotFor(const ReferenceKey& key) {
  ParsedReference* slot = &uncached_;
  if (key.whole) {
    if (referencesUsed_ < kRememberedReferences) {
      slot = &references_[referencesUsed_++];
    } else {
      slot = &references_[nextReplaced_];
      nextReplaced_ = (nextReplaced_ + 1) % kRememberedReferences;
    }
  }
  slot->text.assign(key.bytes);
  slot->key = key;
  slot->key.bytes = slot->text;
  slot->found = slot->parsed = false;
  slot->code = 0;
  slot->id = 0;
  slot->name.clear();
  slot->value.clear();
  return *slot;
}

// The display name fits a buffer as long as the element's value, which holds it.
void ReplyRecordBuilder::Parse(const VnXmlElement& reference, const VnxClassMaps* maps, ParsedReference& slot) {
  text_.assign(reference.Value().size() + 1, u'\0');
  slot.found = true;
  int base = 0;
  slot.parsed = reference.ParseRef(&slot.code, &slot.id, &base, text_.data(), static_cast<int>(text_.size()), maps);
  slot.name.assign(text_.c_str());
  if (slot.parsed) ItemRecordWriter::LayObjectRef(slot.code, slot.id, slot.name, slot.value);
}

// Equal bytes, split alike into name, attributes and value, parse alike.
const ReplyRecordBuilder::ParsedReference& ReplyRecordBuilder::ParseReference(const VnXmlElement& reference,
                                                                              const VnxClassMaps* maps) {
  const std::string_view name = reference.Name();
  const std::string_view value = reference.Value();
  const char* begin = name.data();
  const char* end = value.data() + value.size();
  ReferenceKey key;
  key.whole = begin && value.data() && end >= begin;
  if (key.whole) key.bytes = std::string_view(begin, static_cast<size_t>(end - begin));
  key.nameLength = static_cast<int32_t>(name.size());
  key.attributeLength = static_cast<int32_t>(reference.AttributeText().size());
  key.valueLength = static_cast<int32_t>(value.size());
  key.maps = maps;
  if (key.whole) {
    if (const ParsedReference* known = RememberedReference(key)) return *known;
  }
  ParsedReference& slot = SlotFor(key);
  Parse(reference, maps, slot);
  return slot;
}

void ReplyRecordBuilder::AppendParsed(ItemRecordWriter::EntryIndex entry, const ParsedReference& parsed,
                                      int32_t* referencedId) {
  if (!parsed.parsed) return;
  if (referencedId) *referencedId = parsed.id;
  writer_.AppendLaidValue(entry, parsed.value);
}

// A property holding one reference (its first element, when that is a reference): remembered
// by the property's value, so that a repeated one is not even scanned for its element.
void ReplyRecordBuilder::AddReferenceById(int32_t id, const VnXmlElement& element) {
  int32_t* referencedId = id == kItemPropOwner ? &ownerId_ : nullptr;
  ReferenceKey key;
  key.bytes = element.Value();
  key.whole = key.bytes.data() != nullptr;
  key.nameLength = kValueKey;
  key.valueLength = static_cast<int32_t>(key.bytes.size());
  if (key.whole) {
    if (const ParsedReference* known = RememberedReference(key)) {
      // A reference that does not parse still makes its (empty) entry.
      if (known->found) AppendParsed(writer_.EntryById(id), *known, referencedId);
      return;
    }
  }
  ParsedReference& slot = SlotFor(key);
  VnXmlScanner scanner(element.Value());
  VnXmlElement reference;
  if (!scanner.NextElement(&reference) || !reference.Is("vnref")) return;  // the slot stays unparsed
  Parse(reference, nullptr, slot);
  AppendParsed(writer_.EntryById(id), slot, referencedId);
}

// What the property's bytes give depends on them and the class names alone: a chain seen
// last is written from what it gave then.
void ReplyRecordBuilder::AddParents(int32_t id, const VnXmlElement& element) {
  const ItemRecordWriter::EntryIndex entry = writer_.EntryById(id);
  const std::string_view bytes = element.Value();
  if (!parents_.known || parents_.maps != maps_ || parents_.bytes != bytes) {
    parents_.known = false;
    parents_.bytes.assign(bytes);
    parents_.maps = maps_;
    parents_.count = 0;
    parents_.valuesUsed = 0;
    VnXmlScanner scanner(bytes);
    VnXmlElement reference;
    while (scanner.NextElement(&reference)) {
      ++parents_.count;
      const ParsedReference& parsed = ParseReference(reference, maps_);
      if (!parsed.parsed) continue;
      if (parents_.valuesUsed == parents_.values.size()) parents_.values.emplace_back();
      parents_.values[parents_.valuesUsed++] = parsed.value;
    }
    parents_.known = true;
  }
  parentCount_ = parents_.count;
  for (size_t i = 0; i < parents_.valuesUsed; ++i) writer_.AppendLaidValue(entry, parents_.values[i]);
}

void ReplyRecordBuilder::AddTextList(std::u16string_view name, std::string_view value) {
  if (value.empty()) return AddNamedText(name, kItemKindText, value);
  const ItemRecordWriter::EntryIndex entry = NamedEntry(name, kTextListKind);
  VnXmlScanner scanner(value);
  VnXmlElement item;
  while (scanner.NextElement(&item)) AppendValueText(entry, item.Value());
}

bool VnXmlObject::WritePropRecord(int32_t parentId, std::vector<BYTE>& record) const {
  ReplyRecordBuilder builder;
  return builder.Write(*this, parentId, record);
}

BYTE* VnXmlObject::ToPropRecord(int32_t parentId) const {
  std::vector<BYTE> record;
  if (!WritePropRecord(parentId, record)) return nullptr;
  auto* block = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, record.size()));
  if (block) std::memcpy(block, record.data(), record.size());
  return block;
}

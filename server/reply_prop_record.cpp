// VnXmlObject::ToPropRecord: the properties of a reply object as an item property record.
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_editor.h"
#include "server/item_prop_record_format.h"
#include "server/propfind_dates.h"
#include "server/reply_objects.h"

namespace {

using namespace item_record;

constexpr size_t kWorkingBufferChars = 256;
constexpr size_t kBlockSlack = 4;  // the block is the serialised size plus 4 bytes
constexpr char kServerPropertyPrefix = 'x';
// MAPI properties kept on the item ("zpv_0x%08X", "zpv_OLCPropTags"): the folder load asks
// for them so that the record answers them and lists the item's named-property tags.
constexpr std::string_view kMapiValuePrefix = "zpv_";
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
    {"received", Action::kNamedIsoDate, 0},
    {"summary", Action::kTextById, kItemPropSummary},
    {"subject", Action::kNamedText, 0},
    {"size", Action::kSizeOnly, 0},
    {"to", Action::kTextList, 0},
    {"OutlookMessageClass", Action::kNamedText, 0},
};

// The rules' names as the record's wide names, made once rather than once per property.
const WCHAR* WideRuleName(const PropertyRule& rule) {
  static const std::vector<std::u16string> names = [] {
    std::vector<std::u16string> wide;
    for (const PropertyRule& each : kRules) wide.emplace_back(each.name.begin(), each.name.end());
    return wide;
  }();
  return names[static_cast<size_t>(&rule - kRules)].c_str();
}

const PropertyRule* RuleFor(std::string_view name) {
  for (const PropertyRule& rule : kRules) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

// An ISO 8601 or RFC 1123 value as FILETIME; false when the parser or the conversion
// refuses it.
bool ReadDate(std::string_view value, bool rfc1123, FILETIME* date) {
  PropfindDateParser parser(value.data(), static_cast<int32_t>(value.size()));
  const HRESULT parsed = rfc1123 ? parser.ParseRfc1123() : parser.ParseIso8601();
  if (parsed != 1 && parsed != kDateHasNumericZone) return false;
  return SystemTimeToFileTime(&parser.Time(), date) != FALSE;
}

class RecordBuilder {
 public:
  explicit RecordBuilder(const VnxClassMaps* maps) : maps_(maps) { text_.reserve(kWorkingBufferChars); }

  HRESULT Add(const VnXmlElement& element) {
    const std::string_view name = element.Name();
    const PropertyRule* rule = RuleFor(name);
    if (!rule) {
      if (name.empty() || (name.front() != kServerPropertyPrefix && !name.starts_with(kMapiValuePrefix))) return S_OK;
      std::u16string wideName;
      if (!CopyUtf8ValueToWide(name, wideName)) return S_OK;
      return AddNamedText(wideName.c_str(), kItemKindText, element.Value());
    }
    const WCHAR* ruleName = WideRuleName(*rule);
    switch (rule->action) {
      case Action::kIsoDateById:
        return AddDateById(rule->id, element.Value(), false);
      case Action::kModifiedDate:
        return AddDateById(rule->id, element.Value(), true);
      case Action::kTextById:
        return AddTextById(rule->id, element.Value());
      case Action::kContentLength: {
        size_ = ReplyDecimalValue(element.Value());
        RecordValueList* values = ValuesById(rule->id);
        return values ? editor_.AppendInt(values, size_) : E_OUTOFMEMORY;
      }
      case Action::kReferenceById:
        return AddReferenceById(rule->id, element);
      case Action::kParents:
        return AddParents(rule->id, element);
      case Action::kNamedText:
        return AddNamedText(ruleName, kItemKindText, element.Value());
      case Action::kNamedClientData:
        return AddNamedText(ruleName, kItemKindClientData, element.Value());
      case Action::kNamedInt: {
        RecordValueList* values = NamedValues(ruleName, kItemKindText);
        return values ? editor_.AppendInt(values, ReplyDecimalValue(element.Value())) : E_OUTOFMEMORY;
      }
      case Action::kNamedIsoDate: {
        FILETIME date{};
        if (!ReadDate(element.Value(), false, &date)) return S_OK;
        RecordValueList* values = NamedValues(ruleName, kItemKindDate);
        return values ? AppendDate(values, date) : E_OUTOFMEMORY;
      }
      case Action::kTextList:
        return AddTextList(ruleName, element.Value());
      case Action::kSizeOnly:
        size_ = ReplyDecimalValue(element.Value());
        return S_OK;
    }
    return S_OK;
  }

  // The serialised record with the header of the object in `record` (its bytes replaced,
  // zero-filled beyond the record): false when the editor cannot write it.
  bool Finish(const VnXmlObject& object, int32_t parentId, std::vector<BYTE>& record) {
    const size_t capacity = static_cast<size_t>(editor_.GetSize()) + kBlockSlack;
    record.assign(capacity, 0);
    BYTE* block = record.data();
    if (editor_.WriteTo(block, capacity) == 0) return false;
    WriteU16(block + kClassCodeOffset, static_cast<uint16_t>(object.ClassCode()));
    WriteI32(block + kContentSizeOffset, size_);
    WriteU16(block + kModifiedDosDateOffset, modifiedDosDate_);
    WriteU16(block + kModifiedDosTimeOffset, modifiedDosTime_);
    WriteI32(block + kParentIdOffset, parentId);
    WriteI32(block + kParentCountOffset, parentCount_);
    WriteI32(block + kObjectIdOffset, object.ObjectId());
    WriteI32(block + kOwnerIdOffset, ownerId_);
    return true;
  }

 private:
  RecordValueList* ValuesById(int32_t id) {
    RecordEntry* entry = editor_.AddEntryById(id);
    return entry ? editor_.AddSubEntry(entry, kSubEntryValues) : nullptr;
  }

  RecordValueList* NamedValues(const WCHAR* name, int32_t kind) {
    RecordEntry* entry = editor_.AddEntryByName(name);
    if (!entry) return nullptr;
    RecordValueList* kinds = editor_.AddSubEntry(entry, kSubEntryKind);
    if (!kinds) return nullptr;
    editor_.ClearValues(kinds);
    if (FAILED(editor_.AppendInt(kinds, kind))) return nullptr;
    return editor_.AddSubEntry(entry, kSubEntryValues);
  }

  HRESULT AppendText(RecordValueList* values, std::string_view value) {
    if (!values) return E_OUTOFMEMORY;
    if (!CopyUtf8ValueToWide(value, text_)) text_.clear();
    return editor_.AppendString(values, text_.c_str());
  }

  HRESULT AppendDate(RecordValueList* values, const FILETIME& date) {
    return editor_.AppendIntPair(values, static_cast<int32_t>(date.dwHighDateTime),
                                 static_cast<int32_t>(date.dwLowDateTime));
  }

  HRESULT AddTextById(int32_t id, std::string_view value) { return AppendText(ValuesById(id), value); }

  HRESULT AddNamedText(const WCHAR* name, int32_t kind, std::string_view value) {
    return AppendText(NamedValues(name, kind), value);
  }

  HRESULT AddDateById(int32_t id, std::string_view value, bool rfc1123) {
    FILETIME date{};
    if (!ReadDate(value, rfc1123, &date)) return S_OK;
    if (id == kItemPropModified) FileTimeToDosDateTime(&date, &modifiedDosDate_, &modifiedDosTime_);
    RecordValueList* values = ValuesById(id);
    return values ? AppendDate(values, date) : E_OUTOFMEMORY;
  }

  // The display name fits a buffer as long as the element's value, which holds it.
  HRESULT AppendReference(RecordValueList* values, const VnXmlElement& reference, const VnxClassMaps* maps,
                          bool* added, int32_t* referencedId) {
    nameBuffer_.assign(reference.Value().size() + 1, u'\0');
    int code = 0, base = 0;
    int32_t id = 0;
    *added = reference.ParseRef(&code, &id, &base, nameBuffer_.data(), static_cast<int>(nameBuffer_.size()), maps) != 0;
    if (!*added) return S_OK;
    if (referencedId) *referencedId = id;
    return editor_.AppendObjectRef(values, code, id, nameBuffer_.c_str());
  }

  HRESULT AddReferenceById(int32_t id, const VnXmlElement& element) {
    VnXmlScanner scanner(element.Value());
    VnXmlElement reference;
    if (!scanner.NextElement(&reference) || !reference.Is("vnref")) return S_OK;
    RecordValueList* values = ValuesById(id);
    if (!values) return E_OUTOFMEMORY;
    bool added = false;
    return AppendReference(values, reference, nullptr, &added, id == kItemPropOwner ? &ownerId_ : nullptr);
  }

  HRESULT AddParents(int32_t id, const VnXmlElement& element) {
    RecordValueList* values = ValuesById(id);
    if (!values) return E_OUTOFMEMORY;
    parentCount_ = 0;
    VnXmlScanner scanner(element.Value());
    VnXmlElement reference;
    while (scanner.NextElement(&reference)) {
      ++parentCount_;
      bool added = false;
      const HRESULT hr = AppendReference(values, reference, maps_, &added, nullptr);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT AddTextList(const WCHAR* name, std::string_view value) {
    if (value.empty()) return AddNamedText(name, kItemKindText, value);
    RecordValueList* values = NamedValues(name, kTextListKind);
    if (!values) return E_OUTOFMEMORY;
    VnXmlScanner scanner(value);
    VnXmlElement item;
    while (scanner.NextElement(&item)) {
      const HRESULT hr = AppendText(values, item.Value());
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  const VnxClassMaps* maps_;
  ItemPropRecordEditor editor_;
  std::u16string text_;
  std::u16string nameBuffer_;
  int32_t size_ = 0;
  int32_t parentCount_ = 0;
  int32_t ownerId_ = 0;
  WORD modifiedDosDate_ = 0;
  WORD modifiedDosTime_ = 0;
};

}  // namespace

bool VnXmlObject::WritePropRecord(int32_t parentId, std::vector<BYTE>& record) const {
  try {
    RecordBuilder builder(maps_);
    if (const VnXmlPropertySet* set = SuccessfulSet()) {
      for (const VnXmlElement& element : *set) {
        if (FAILED(builder.Add(element))) return false;
      }
    }
    return builder.Finish(*this, parentId, record);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

BYTE* VnXmlObject::ToPropRecord(int32_t parentId) const {
  std::vector<BYTE> record;
  if (!WritePropRecord(parentId, record)) return nullptr;
  auto* block = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, record.size()));
  if (block) std::memcpy(block, record.data(), record.size());
  return block;
}

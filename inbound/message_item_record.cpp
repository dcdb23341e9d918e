/*
 * Turns the texts, numbers, dates and lists of a server item's property record into MAPI property
 * values, and writes single properties back into the record. A message holds its record as an
 * owned global block or as a view of foreign bytes; Load turns a view into an owned copy, or
 * fetches a missing record from the parent folder, before a lookup reads it. A lookup then tries
 * the record's typed readers and falls back to its text, which AddRecordText converts to the tag's
 * type. The item object and the kept marks derive from the record, so TakeRecord drops both when
 * the record is replaced. A lookup without an answer gives kItemRecordNoValue, which is no failure
 * code, so callers compare results with it or with S_OK rather than rely on FAILED.
 */
#include "inbound/message_item_record.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "inbound/message_content_loader.h"
#include "inbound/message_members_addresses.h"
#include "inbound/record_bodies.h"
#include "support/ole_holders.h"
#include "server/server_prop_names.h"
#include "support/time_values.h"
#include "storekit/properties/prop_values.h"
#include "storekit/server_object_base.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_editor.h"
#include "server/item_prop_record_format.h"
#include "server/object_descriptor.h"
#include "vnclient/item.h"

namespace {

// Bounds the digits before they are summed: eleven nines still fit a long long, so the sum cannot
// overflow before the range check. Leading zeros count too.
constexpr LONG kMaxDecimalDigits = 11;
constexpr std::u16string_view kRecordSizeName = u"size";
constexpr std::u16string_view kRecordContentLengthName = u"getcontentlength";
constexpr std::u16string_view kDisplayListJoin = u"; ";

// Strips quotation marks along with blanks and tabs, in any mix and at both ends; marks inside the
// text stay. A text of nothing else comes out empty.
std::u16string Trim(std::u16string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t' || text[begin] == u'"')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t' || text[end - 1] == u'"')) --end;
  return std::u16string(text.substr(begin, end - begin));
}

// "Name <address>" gives the name; a bare address stays as it is.
std::u16string PersonName(std::u16string_view text) {
  const size_t open = text.find(u'<');
  // With the bracket in first place there is no name before it, so the whole text stands in for
  // one. The same happens below when only blanks or quotes precede the bracket.
  if (open == std::u16string_view::npos || open == 0) return Trim(text);
  std::u16string name = Trim(text.substr(0, open));
  return name.empty() ? Trim(text) : name;
}

// Splits at commas and semicolons and joins the names again with "; ", leaving out empty pieces:
// "Ann <a>, Bob; ;Cy" becomes "Ann; Bob; Cy".
std::u16string RecipientNames(std::u16string_view text) {
  std::u16string joined;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of(u",;", at);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string name = PersonName(text.substr(at, end - at));
    if (!name.empty()) {
      if (!joined.empty()) joined += u"; ";
      joined += name;
    }
    // After the last piece this steps one past the text's length, which ends the loop; a text
    // ending in a separator yields one more, empty piece first.
    at = end + 1;
  }
  return joined;
}

}  // namespace

// Reads a whole text as a signed 32-bit decimal and leaves *value alone on failure. "-2147483648"
// passes, "2147483648" is out of range, and "12a", a lone sign or an empty text is refused.
bool ParseServerDecimal(std::u16string_view text, LONG* value) {
  std::u16string trimmed = Trim(text);
  std::u16string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits[0] == u'-' || digits[0] == u'+')) {
    negative = digits[0] == u'-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > kMaxDecimalDigits) return false;
  long long number = 0;
  for (WCHAR c : digits) {
    if (c < u'0' || c > u'9') return false;
    number = number * 10 + (c - u'0');
  }
  if (negative) number = -number;
  // The sign is applied before the range check because the negative side reaches one further than
  // the positive.
  if (number < INT32_MIN || number > INT32_MAX) return false;
  *value = static_cast<LONG>(number);
  return true;
}

namespace {

constexpr size_t kMaxRealChars = 64;

// A finite decimal number of the whole text (blanks around it allowed), read in the C locale.
bool ParseServerReal(std::u16string_view text, double* value) {
  const std::u16string trimmed = Trim(text);
  if (trimmed.empty() || trimmed.size() > kMaxRealChars) return false;
  std::string narrow;
  for (char16_t c : trimmed) {
    // The text is narrowed character by character for from_chars; anything beyond ASCII cannot
    // belong to a number and ends the attempt.
    if (c > 0x7F) return false;
    narrow += static_cast<char>(c);
  }
  const char* end = narrow.c_str() + narrow.size();
  // from_chars takes no leading plus, so it is stepped over. It also accepts "inf" and "nan",
  // which the isfinite test then refuses, and stop == end refuses trailing text such as "1.5x".
  const auto [stop, error] = std::from_chars(narrow.c_str() + (narrow[0] == '+'), end, *value);
  return error == std::errc() && stop == end && std::isfinite(*value);
}

// Only narrows the characters; whether they are hex digits is left to the parser. A character
// beyond ASCII empties the result, which the caller takes as no value.
std::string NarrowHex(std::u16string_view text) {
  std::string hex;
  for (WCHAR c : text) {
    if (c > 0x7F) return std::string();
    hex += static_cast<char>(c);
  }
  return hex;
}

}  // namespace

namespace {

// Compares property ids without their type, so the 8-bit and the Unicode form of a name tag are
// both recognized.
bool IsSenderNameId(ULONG id) { return id == 0x0042 || id == 0x005A || id == 0x0C1A; }

// A string value under the tag's own width; 1 for a tag of another type.
HRESULT AddSenderString(ULONG tag, const std::u16string& text, MAPIPropValues& out) {
  if (PROP_TYPE(tag) == PT_UNICODE) return out.AddStringW(tag, text.c_str());
  if (PROP_TYPE(tag) == PT_STRING8) return out.AddWideAsString(tag, text.c_str());
  return kItemRecordNoValue;
}

// A sender's value from its address text ("Name <address>" or "Name [address]"): the name
// for the name tags; the address, its type or the search key "TYPE:ADDRESS" (upper case,
// UTF-16 bytes) for the others. 1 when the text names no address of that kind, or for any
// other tag.
HRESULT AddSenderText(ULONG tag, std::u16string_view text, MAPIPropValues& out) {
  const ULONG id = PROP_ID(tag);
  if (IsSenderNameId(id)) return AddSenderString(tag, PersonName(text), out);
  // A square bracket wins over an angle bracket when the text has both. The name tags have left by
  // now, so a text without brackets has nothing to give.
  size_t open = text.find(u'[');
  if (open == std::u16string_view::npos) open = text.find(u'<');
  if (open == std::u16string_view::npos) return kItemRecordNoValue;
  const std::u16string_view rest = text.substr(open + 1);
  // Searching from the end keeps closing brackets inside the address as part of it.
  size_t close = rest.rfind(u']');
  if (close == std::u16string_view::npos) close = rest.rfind(u'>');
  if (close == std::u16string_view::npos) return kItemRecordNoValue;
  const std::u16string address(rest.substr(0, close));
  const WCHAR* type = AddressTypeOf(address);
  switch (id) {
    case 0x003B:  // the search keys
    case 0x0C1D: {
      if (!type || PROP_TYPE(tag) != PT_BINARY) return kItemRecordNoValue;
      // With type "SMTP" and address "ann@x" the key is "SMTP:ANN@X": 10 characters, stored as 20
      // bytes without a terminating null.
      std::u16string key = std::u16string(type) + u":" + address;
      for (char16_t& c : key) c = static_cast<char16_t>(std::towupper(static_cast<wint_t>(c)));
      return out.AddBinary(tag, reinterpret_cast<const BYTE*>(key.data()), static_cast<ULONG>(key.size() * sizeof(char16_t)));
    }
    case 0x0064:  // the address types
    case 0x0C1E:
      return type ? AddSenderString(tag, type, out) : kItemRecordNoValue;
    case 0x0065:  // the addresses
    case 0x0C1F:
      return AddSenderString(tag, address, out);
    default:
      return kItemRecordNoValue;
  }
}

}  // namespace

// The converter shared by the record lookups and the live item: the tag's type picks the parser
// and the option picks the reading of the text. A text that does not fit the type gives
// kItemRecordNoValue, so that a caller can try its next source, while failures to store the value
// come back as they are.
HRESULT AddRecordText(ULONG tag, const WCHAR* text, ULONG option, MAPIPropValues& out) {
  if (!text) return kItemRecordNoValue;
  const std::u16string_view view(text);
  // Sender texts leave before the switch on type, because there the tag's id decides which part of
  // the text is wanted.
  if (option == kRecordOptionPerson) return AddSenderText(tag, view, out);
  switch (PROP_TYPE(tag)) {
    case PT_UNICODE:
    case PT_STRING8: {
      std::u16string converted = option == kRecordOptionPerson       ? PersonName(view)
                                 : option == kRecordOptionRecipients ? RecipientNames(view)
                                                                     : std::u16string(view);
      return PROP_TYPE(tag) == PT_UNICODE ? out.AddStringW(tag, converted.c_str())
                                          : out.AddWideAsString(tag, converted.c_str());
    }
    case PT_I2:
    case PT_LONG:
    case PT_BOOLEAN: {
      LONG number = 0;
      if (!ParseServerDecimal(view, &number)) return kItemRecordNoValue;
      // Reduced to 0 or 1 first, so that "5" or "-1" reads as true.
      if (PROP_TYPE(tag) == PT_BOOLEAN) number = number != 0;
      // A number the type cannot hold does not fit it either.
      const HRESULT hr = out.AddNumber(tag, number);
      return hr == MAPI_E_NO_SUPPORT ? kItemRecordNoValue : hr;
    }
    case PT_R4:
    case PT_DOUBLE: {
      double number = 0;
      if (!ParseServerReal(view, &number)) return kItemRecordNoValue;
      // AddValue takes the value as raw bits. 1.5 goes in as 0x3FC00000 for a PT_R4 tag, in the
      // low four bytes, and as 0x3FF8000000000000 for a PT_DOUBLE one.
      ULONGLONG bits = 0;
      if (PROP_TYPE(tag) == PT_R4) {
        const float single = static_cast<float>(number);
        // A number that is finite as a double can still exceed a float, as 1e39 does; it counts as
        // not fitting the type.
        if (!std::isfinite(single)) return kItemRecordNoValue;
        ULONG singleBits = 0;
        std::memcpy(&singleBits, &single, sizeof singleBits);
        bits = singleBits;
      } else {
        std::memcpy(&bits, &number, sizeof bits);
      }
      return out.AddValue(tag, PROP_TYPE(tag), bits);
    }
    case PT_SYSTIME: {
      VnsupGMT3 time;
      if (!time.ParseISO(text)) return kItemRecordNoValue;
      return out.AddSystemTime(tag, time.gmt);
    }
    case PT_BINARY: {
      // An HTML body is its text's bytes in the system code page.
      if (option == kFetchKindHtmlBody) {
        const std::string bytes = AnsiOfWide(std::u16string(view));
        return out.AddBinary(tag, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()));
      }
      // Other binaries are hexadecimal; a text that is not does not fit the type.
      const std::string hex = NarrowHex(view);
      if (hex.empty()) return kItemRecordNoValue;
      // Parsed into a list of its own first, so that bad hex becomes "no value" and leaves the
      // caller's list untouched, while a failure to add the finished value is still reported.
      MAPIPropValues parsed(1);
      if (FAILED(parsed.AddBinaryFromHex(tag, hex.c_str()))) return kItemRecordNoValue;
      return out.AddValueCopy(parsed[0]);
    }
    default:
      return kItemRecordNoValue;
  }
}

// Builds one display string from the list stored under the name: entries for "Ann" and "Bob" give
// "Ann; Bob". Entries without a display name are skipped, and if none has one the result is no
// value rather than an empty string.
HRESULT MessageItemRecord::AddDisplayList(ULONG tag, const WCHAR* name, MAPIPropValues& out) const {
  if (PROP_TYPE(tag) != PT_UNICODE && PROP_TYPE(tag) != PT_STRING8) return kItemRecordNoValue;
  std::vector<std::u16string> texts;
  if (ReadRecordTexts(record_, name, texts) != S_OK) return kItemRecordNoValue;
  // One address per entry: names are parsed as the recipient rows' are, so a quoted name
  // keeps its comma.
  std::u16string joined;
  for (const std::u16string& text : texts) {
    const std::u16string displayName = ParseAddressText(text).name;
    if (displayName.empty()) continue;
    if (!joined.empty()) joined += kDisplayListJoin;
    joined += displayName;
  }
  if (joined.empty()) return kItemRecordNoValue;
  return PROP_TYPE(tag) == PT_UNICODE ? out.AddStringW(tag, joined.c_str()) : out.AddWideAsString(tag, joined.c_str());
}

// Answers a multi-value tag from the first lookup name that has values. Null and empty names are
// passed over, so callers may hand in names they do not have.
HRESULT MessageItemRecord::AddRecordList(ULONG tag, std::initializer_list<const WCHAR*> lookups,
                                         MAPIPropValues& out) const {
  if (PROP_ID(tag) == 0) return kItemRecordNoValue;
  for (const WCHAR* lookup : lookups) {
    if (!lookup || !*lookup) continue;
    // Every value of the list: asked for its length first, then read whole.
    ULONG count = 0;
    if (ItemPropRecord::GetNamedValueList(record_, lookup, 0, &count, nullptr) != S_OK || count == 0) continue;
    // The count goes in as the room available and comes back as the number delivered, so it is
    // checked again after the second call.
    std::vector<const BYTE*> values(count);
    if (ItemPropRecord::GetNamedValueList(record_, lookup, 0, &count, values.data()) != S_OK || count == 0) continue;
    std::vector<WCHAR*> texts(count);
    for (ULONG i = 0; i < count; ++i) texts[i] = const_cast<WCHAR*>(reinterpret_cast<const WCHAR*>(values[i]));
    // An empty first value ends the search here; the remaining lookup names are not tried.
    if (!texts[0] || !*texts[0]) return kItemRecordNoValue;
    if (PROP_TYPE(tag) != PT_MV_UNICODE) return out.AddMultiValueFromText(tag, count, texts.data());
    // This value only borrows the pointers in texts, a local, so it must be added to the output
    // before the function returns.
    SPropValue list{};
    list.ulPropTag = tag;
    list.Value.MVszW.cValues = count;
    list.Value.MVszW.lppszW = texts.data();
    return out.AddValueCopy(list);
  }
  return kItemRecordNoValue;
}

// The usable length of a record in a global block: the header's size field cut to the block's real
// size, so a field of 500 in a block of 400 gives 400. GlobalSize needs the start of a global
// block, so viewed bytes must go through BoundedRecord instead.
size_t ItemRecordLength(const BYTE* record) {
  if (!record) return 0;
  const size_t block = GlobalSize(const_cast<BYTE*>(record));
  if (block < item_record::kHeaderSize) return 0;
  return std::min<size_t>(item_record::ReadU32(record + item_record::kTotalSizeOffset), block);
}

// Replaces the value stored under a name, adding the entry if it is missing. An entry keeps its
// kind and its values in two sub-entries; both are emptied and refilled so that they agree. The
// caller's pointer may be changed by the commit and has to be read again afterwards.
HRESULT SetRecordProp(const WCHAR* name, const WCHAR* text, int32_t kind, BYTE** block) {
  constexpr int32_t kTextKinds[] = {kItemKindText, kItemKindClientData, kItemKindText3, kItemKindText7,
                                    kItemKindText9, 10, kItemKindText14};
  constexpr int32_t kSubEntryKind = 1;
  constexpr int32_t kSubEntryValues = 16;
  // Zero means the caller has no particular kind in mind and is stored as text; a kind outside the
  // text kinds is refused, since the value is written as a string.
  if (kind == 0) kind = kItemKindText;
  if (std::find(std::begin(kTextKinds), std::end(kTextKinds), kind) == std::end(kTextKinds)) return E_INVALIDARG;
  if (!name || !*name || !block) return E_INVALIDARG;
  ItemPropRecordEditor editor;
  if (FAILED(editor.Open(*block, ItemRecordLength(*block)))) return kItemRecordNoValue;
  RecordEntry* entry = editor.FindEntryByName(name);
  if (!entry) entry = editor.AddEntryByName(name);
  RecordValueList* kinds = editor.AddSubEntry(entry, kSubEntryKind);
  RecordValueList* values = editor.AddSubEntry(entry, kSubEntryValues);
  if (!kinds || !values) return E_OUTOFMEMORY;
  editor.ClearValues(kinds);
  editor.ClearValues(values);
  HRESULT hr = editor.AppendInt(kinds, kind);
  if (SUCCEEDED(hr)) hr = editor.AppendString(values, text ? text : u"");
  // Committing comes last, so a failed append returns without the commit having touched the
  // caller's block.
  if (SUCCEEDED(hr)) hr = editor.CommitTo(block);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT MessageItemRecord::SetProp(const WCHAR* name, const WCHAR* text, int32_t kind) {
  // A viewed record is written into a copy: the bytes it views are not the message's.
  BYTE* block = OwnedRecord();
  // A null block is fine for a message without a record yet; it is an error only when there was a
  // view and copying it failed.
  if (!block && !viewed_.empty()) return E_OUTOFMEMORY;
  const HRESULT hr = SetRecordProp(name, text, kind, &block);
  if (hr == S_OK && block != record_) {
    // CommitTo freed the old block.
    DropItemObj();
    record_ = block;
  }
  // The changed property may be one of the marks, so they are read afresh at the next request.
  marks_ = KeptMarks{};
  return hr;
}

// Only the owned block is freed; viewed bytes belong to someone else.
MessageItemRecord::~MessageItemRecord() {
  DropItemObj();
  if (record_) GlobalFree(record_);
}

// Takes a copy of a record in a global block, whose size bounds the copy. Null clears the
// message's record and succeeds.
HRESULT MessageItemRecord::SetRecord(const BYTE* record) {
  if (!record) {
    TakeRecord(nullptr);
    return S_OK;
  }
  return SetRecordBytes(record, GlobalSize(const_cast<BYTE*>(record)));
}

namespace {

// The bytes of a record lying within `bound` bytes: its size field cut to the bound; empty for
// no record or one shorter than its header.
std::span<const BYTE> BoundedRecord(const BYTE* record, size_t bound) {
  if (!record || bound < item_record::kHeaderSize) return {};
  const size_t length = std::min<size_t>(item_record::ReadU32(record + item_record::kTotalSizeOffset), bound);
  // The size field itself may be smaller than a header, which the check on the bound does not
  // catch.
  if (length < item_record::kHeaderSize) return {};
  return {record, length};
}

}  // namespace

HRESULT MessageItemRecord::SetRecordBytes(const BYTE* record, size_t bound) {
  const std::span<const BYTE> bytes = BoundedRecord(record, bound);
  if (bytes.empty()) return E_INVALIDARG;
  BYTE* copy = nullptr;
  // The copy is made before the old record is let go, so a failure leaves the message as it was.
  const HRESULT hr = ItemPropRecord::Copy(bytes.data(), &copy, bytes.size());
  if (FAILED(hr)) return hr;
  TakeRecord(copy);
  return S_OK;
}

// Keeps a pointer instead of a copy: the bytes must stay in place and unchanged until the record
// is replaced or OwnedRecord has copied them. A refused record leaves the present one standing.
HRESULT MessageItemRecord::ViewRecordBytes(const BYTE* record, size_t bound) {
  const std::span<const BYTE> bytes = BoundedRecord(record, bound);
  if (bytes.empty()) return E_INVALIDARG;
  TakeRecord(nullptr);
  viewed_ = bytes;
  return S_OK;
}

// Turns a view into an owned block on first need and returns the owned block, or null when there
// is none. If the copy fails the view stays in force, so the next call tries again. The marks are
// kept on purpose.
BYTE* MessageItemRecord::OwnedRecord() const {
  if (viewed_.empty()) return record_;
  // A view has no item object and nothing else to drop (ViewRecordBytes took the record as
  // TakeRecord does), and the copy holds the very bytes its marks were taken from.
  BYTE* copy = nullptr;
  if (FAILED(ItemPropRecord::Copy(viewed_.data(), &copy, viewed_.size()))) return nullptr;
  record_ = copy;
  viewed_ = {};
  return record_;
}

HRESULT MessageItemRecord::SetFromItem(IItemObj* item) {
  if (!item) return E_INVALIDARG;
  VARIANT record;
  VariantInit(&record);
  // The record is accepted only as a by-reference byte pointer. Those bytes are the item's, hence
  // the copy made by SetRecord below.
  const bool given = SUCCEEDED(item->GetPropRecord(&record)) && V_VT(&record) == (VT_UI1 | VT_BYREF) && record.pbVal;
  if (!given) {
    // An item that gives no record also clears the one held before, so the message does not go on
    // answering with outdated values.
    TakeRecord(nullptr);
    return E_INVALIDARG;
  }
  return SetRecord(record.pbVal);
}

// Takes ownership of a global block, or of nothing for null, and resets what was derived from the
// former record, including the note that the folder has none.
void MessageItemRecord::TakeRecord(BYTE* record) {
  DropItemObj();
  noCachedRecord_ = false;
  viewed_ = {};
  if (record_ && record_ != record) GlobalFree(record_);
  record_ = record;
  marks_ = KeptMarks{};
}

void MessageItemRecord::DropItemObj() {
  if (item_) item_->Release();
  item_ = nullptr;
}

namespace {

// Items are made on several threads (the search workers, the add-in's monitor).
std::atomic<ULONG> itemObjectsMade{0};

}  // namespace

ULONG ItemObjectsMadeFromRecords() { return itemObjectsMade.load(); }

// Makes the item object from the record on first use and keeps it for later calls. The caller gets
// a reference of its own to release; the kept one goes when the record changes or the message
// ends.
HRESULT MessageItemRecord::GetItemObj(IItemObj** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (!item_) {
    if (!owner_ || FAILED(Load()) || !record_) return E_FAIL;
    IItemObj* made = nullptr;
    HRESULT hr = owner_->NewServerItem(&made);
    if (FAILED(hr)) return hr;
    VARIANT record;
    VariantInit(&record);
    V_VT(&record) = VT_UI1 | VT_BYREF;
    record.pbVal = record_;
    LONG read = 0;
    hr = made->SetPropRecord(record, &read);
    // A non-zero count in read is treated as a failure even when the call succeeded, so such an
    // object is released and not kept.
    if (FAILED(hr) || read != 0) {
      made->Release();
      return FAILED(hr) ? hr : E_FAIL;
    }
    item_ = made;
    itemObjectsMade.fetch_add(1, std::memory_order_relaxed);
  }
  item_->AddRef();
  *item = item_;
  return S_OK;
}

// Ensures an owned record: S_FALSE when one was at hand or a view was copied, S_OK when the folder
// supplied it now. Both are successes, so callers test with FAILED.
HRESULT MessageItemRecord::Load() {
  if (!viewed_.empty()) return OwnedRecord() ? S_FALSE : E_OUTOFMEMORY;
  if (record_) return S_FALSE;
  // Every lookup loads first: a message the folder keeps no record of asks the folder once.
  if (noCachedRecord_) return MAPI_E_NOT_FOUND;
  VNMAPICommon* folder = owner_ ? owner_->GetParentFolder() : nullptr;
  BYTE* loaded = nullptr;
  const HRESULT hr = folder ? folder->CopyChildItemRecord(owner_, &loaded) : MAPI_E_NOT_FOUND;
  if (FAILED(hr)) {
    // Only "not found" is remembered, which includes a message without a folder; other failures
    // are tried again at the next lookup. TakeRecord clears the note.
    noCachedRecord_ = hr == MAPI_E_NOT_FOUND;
    return hr;
  }
  TakeRecord(loaded);
  return S_OK;
}

HRESULT MessageItemRecord::CopyRecordTo(MessageItemRecord& other) {
  const HRESULT loaded = Load();
  // Copying onto itself ends after the load, and the caller still learns from the result whether
  // the record was fetched now.
  if (FAILED(loaded) || &other == this) return loaded;
  const HRESULT hr = other.SetRecord(record_);
  return FAILED(hr) ? hr : loaded;
}

// Folds Load's results for the lookups: a missing record is just no value, other failures become
// E_FAIL, and both success codes become S_OK.
HRESULT MessageItemRecord::LoadForLookup() {
  const HRESULT hr = Load();
  if (hr == MAPI_E_NOT_FOUND) return kItemRecordNoValue;
  return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT MessageItemRecord::GetProp(ULONG tag, const WCHAR* name, MAPIPropValues& out, ULONG option) {
  const HRESULT loaded = LoadForLookup();
  if (loaded != S_OK) return loaded;
  if (ItemRecordLength(record_) < item_record::kHeaderSize) return kItemRecordNoValue;
  // The size the record's header reports stands for the server's size names.
  if (PROP_TYPE(tag) == PT_LONG && name && (std::u16string_view(name) == kRecordSizeName ||
                                            std::u16string_view(name) == kRecordContentLengthName)) {
    const int32_t length = item_record::ReadI32(record_ + item_record::kContentSizeOffset);
    // 0 and -1 mean that the header states no size; the search then goes on by name.
    if (length != 0 && length != -1) return out.AddNumber(tag, length);
  }
  const std::u16string tagName = ServerPropNameOfTag(tag);
  if (PROP_TYPE(tag) & MV_FLAG) return AddRecordList(tag, {tagName.c_str(), name}, out);
  // The tag's own entry comes before the server's name. For each, the typed reading is tried first
  // and the text second, so a date or number stored as text is still found.
  for (const WCHAR* lookup : {tagName.c_str(), name}) {
    if (!lookup || !*lookup) continue;
    if (PROP_TYPE(tag) == PT_SYSTIME) {
      FILETIME date{};
      if (ItemPropRecord::GetNamedDate(record_, lookup, &date) == S_OK) return out.AddFileTime(tag, date);
    }
    if (PROP_TYPE(tag) == PT_LONG || PROP_TYPE(tag) == PT_I2 || PROP_TYPE(tag) == PT_BOOLEAN) {
      int32_t number = 0;
      if (ItemPropRecord::GetNamedInt(record_, lookup, &number) == S_OK)
        return out.AddNumber(tag, PROP_TYPE(tag) == PT_BOOLEAN ? (number != 0) : number);
    }
    // A server list answers a display list with every entry, not its first alone.
    if (lookup != tagName.c_str() && option == kRecordOptionRecipients) return AddDisplayList(tag, lookup, out);
    const WCHAR* text = nullptr;
    if (ItemPropRecord::GetNamedString(record_, lookup, &text) == S_OK && text) {
      // The tag's own entry holds the value itself; the option reads the server's text.
      const ULONG read = lookup == tagName.c_str() ? kRecordOptionPlain : option;
      const HRESULT hr = read == kRecordOptionPerson ? GetSenderProp(tag, text, out) : AddRecordText(tag, text, read, out);
      if (hr != kItemRecordNoValue) return hr;
    }
  }
  return kItemRecordNoValue;
}

HRESULT MessageItemRecord::GetMarkProp(ULONG tag, MAPIPropValues& out) {
  const auto* listed = std::find(std::begin(kRecordMarkTags), std::end(kRecordMarkTags), tag);
  if (listed == std::end(kRecordMarkTags)) return GetProp(tag, nullptr, out, kRecordOptionPlain);
  // A viewed record is whole (ViewRecordBytes checked its header) and answers the marks taken
  // from it in place; reading them afresh copies it.
  if (viewed_.empty() || !marks_.read) {
    const HRESULT loaded = LoadForLookup();
    if (loaded != S_OK) return loaded;
    if (ItemRecordLength(record_) < item_record::kHeaderSize) return kItemRecordNoValue;
    if (!marks_.read) ReadMarks();
  }
  const size_t index = static_cast<size_t>(listed - std::begin(kRecordMarkTags));
  // One bit per tag tells a mark that is absent from one whose value is 0: index 2 is tested with
  // mask 4.
  if (!(marks_.found & (1u << index))) return kItemRecordNoValue;
  return out.AddNumber(tag, marks_.values[index]);
}

namespace {

// The server names of kRecordMarkTags and the queries finding their entries.
struct MarkLookups {
  std::array<std::u16string, std::size(kRecordMarkTags)> names;
  // The queries point into the strings of this same object, so it must not be copied or moved.
  item_record::EntryQuery queries[std::size(kRecordMarkTags)];
  MarkLookups() {
    for (size_t i = 0; i < names.size(); ++i) {
      names[i] = ServerPropNameOfTag(kRecordMarkTags[i]);
      queries[i] = {true, names[i].c_str(), 0};
    }
  }
};

const MarkLookups& Marks() {
  // Built once, on first use; the language makes this initialization safe when several threads
  // arrive together.
  static const MarkLookups lookups;
  return lookups;
}

}  // namespace

// The entries given to TakeMarkEntries must be in the order of these queries, because marks are
// matched by position.
const item_record::EntryQuery* MessageItemRecord::MarkQueries() { return Marks().queries; }

void MessageItemRecord::ReadMarks() {
  item_record::EntryView entries[std::size(kRecordMarkTags)];
  if (!ItemPropRecord::LookupEntries(record_, GlobalSize(record_), MarkQueries(), std::size(kRecordMarkTags), entries)) {
    marks_ = KeptMarks{};
    // Marked as read although nothing was found, so that a record that cannot be searched is not
    // searched again for every mark.
    marks_.read = true;
    return;
  }
  TakeMarkEntries(entries);
}

void MessageItemRecord::TakeMarkEntries(const item_record::EntryView* entries) {
  const MarkLookups& lookups = Marks();
  marks_ = KeptMarks{};
  marks_.read = true;
  // As GetProp reads a number tag: the entry's number, else its text as a decimal number.
  for (size_t i = 0; i < lookups.names.size(); ++i) {
    int32_t number = 0;
    const WCHAR* text = nullptr;
    LONG parsed = 0;
    if (ItemPropRecord::IntOfNamedEntry(entries[i], lookups.names[i].c_str(), &number) == S_OK) {
      marks_.values[i] = number;
    } else if (ItemPropRecord::StringOfNamedEntry(entries[i], &text) == S_OK && text &&
               ParseServerDecimal(text, &parsed)) {
      marks_.values[i] = parsed;
    } else {
      // An entry with neither a number nor a decimal text leaves its bit unset, and the mark then
      // answers as no value.
      continue;
    }
    marks_.found |= static_cast<uint8_t>(1u << i);
  }
}

// The entry id tags need a one-off entry id built from the address with the owner's support
// object; the other sender tags are cut out of the text by AddRecordText.
HRESULT MessageItemRecord::GetSenderProp(ULONG tag, const WCHAR* address, MAPIPropValues& out) const {
  if (!address) return kItemRecordNoValue;
  const ULONG id = PROP_ID(tag);
  if (id != PROP_ID(PR_SENDER_ENTRYID) && id != PROP_ID(PR_SENT_REPRESENTING_ENTRYID))
    return AddRecordText(tag, address, kRecordOptionPerson, out);
  LPMAPISUP support = owner_ ? owner_->GetSupport() : nullptr;
  if (!support || PROP_TYPE(tag) != PT_BINARY) return kItemRecordNoValue;
  OneOffRecipient sender;
  if (FAILED(ParseWithOneOff(address, support, sender)) || !sender.entryId || sender.parsed.address.empty())
    return kItemRecordNoValue;
  return out.AddBinary(tag, reinterpret_cast<const BYTE*>(sender.entryId), sender.entryIdBytes);
}

HRESULT MessageItemRecord::GetBodyProp(ULONG tag, ULONG kind, MAPIPropValues& out, const RecordBodyFacts* facts) {
  // A tag of error type asks for no usable type, so it ends as not found before the record is
  // loaded.
  if (PROP_TYPE(tag) == PT_ERROR) return MAPI_E_NOT_FOUND;
  const HRESULT loaded = LoadForLookup();
  if (loaded != S_OK) return loaded;
  if (!record_) return kItemRecordNoValue;
  if (kind == kBodyKindContainerName && (PROP_TYPE(tag) == PT_UNICODE || PROP_TYPE(tag) == PT_STRING8))
    return AddParentDisplay(tag, out);
  // With facts at hand, the plain and the RTF body are built from description and summary
  // together. Without them the description is read below like any other entry.
  if (facts && kind == kRecordEntryDescription && (tag == PR_RTF_COMPRESSED || PROP_ID(tag) == PROP_ID(PR_BODY_W))) {
    const WCHAR* description = nullptr;
    const WCHAR* summary = nullptr;
    // A missing entry is passed on as null rather than ending the call, since the other text may
    // still be there.
    if (ItemPropRecord::GetStringById(record_, kRecordEntryDescription, &description) != S_OK) description = nullptr;
    if (ItemPropRecord::GetStringById(record_, kRecordEntrySummary, &summary) != S_OK) summary = nullptr;
    return AddRecordBody(tag, description, summary, *facts, out);
  }
  const WCHAR* text = nullptr;
  if (ItemPropRecord::GetStringById(record_, static_cast<int32_t>(kind), &text) != S_OK || !text)
    return kItemRecordNoValue;
  return AddRecordText(tag, text, kRecordOptionPlain, out);
}

HRESULT MessageItemRecord::AddParentDisplay(ULONG tag, MAPIPropValues& out) {
  // The parents entry holds object references, not text: the item object resolves them.
  IItemObj* item = nullptr;
  if (FAILED(GetItemObj(&item))) return kItemRecordNoValue;
  IItemObj* parent = nullptr;
  const HRESULT found = item->GetParentItem(&parent);
  item->Release();
  if (found != S_OK || !parent) {
    // A parent may have been handed out along with a result other than S_OK, so it is released
    // here as well.
    if (parent) parent->Release();
    return kItemRecordNoValue;
  }
  OwnedBstr title, handle;
  const bool named = parent->GetDisplayName(title.Out()) == S_OK && parent->GetHandle(handle.Out()) == S_OK;
  parent->Release();
  if (!named) return kItemRecordNoValue;
  // Title and handle are joined as "Plans (42)"; a null string counts as empty, but both calls
  // must have succeeded.
  std::u16string text = title.Get() ? title.Get() : u"";
  text += u" (";
  text += handle.Get() ? handle.Get() : u"";
  text += u")";
  return AddRecordText(tag, text.c_str(), kRecordOptionPlain, out);
}

// Asks the item object instead of the record's entries, and reports a missing value as
// MAPI_E_NOT_FOUND where the record lookups give kItemRecordNoValue. A built-in property goes
// before a custom one of the same name.
HRESULT MessageItemRecord::GetLiveItemProp(ULONG tag, const WCHAR* name, MAPIPropValues& out, ULONG option) {
  IItemObj* item = nullptr;
  if (!name || FAILED(GetItemObj(&item))) return MAPI_E_NOT_FOUND;
  OwnedBstr property(name);
  OwnedVariant value;
  HRESULT hr = item->GetProperty(property.Get(), vnclient::kKindText, value.Out());
  if (hr != S_OK) hr = item->GetCustomProperty(property.Get(), value.Out());
  item->Release();
  if (hr != S_OK || V_VT(&value.Get()) == VT_EMPTY) return MAPI_E_NOT_FOUND;
  if (option == kRecordOptionPercentage) {
    if (PROP_TYPE(tag) != PT_DOUBLE || V_VT(&value.Get()) != VT_I4) return MAPI_E_NOT_FOUND;
    // The item gives whole percent and the tag takes a fraction: 75 becomes 0.75, whose bits are
    // then passed on unchanged.
    const double fraction = value.Get().lVal / 100.0;
    ULONGLONG bits = 0;
    static_assert(sizeof bits == sizeof fraction, "a double fills the value field");
    std::memcpy(&bits, &fraction, sizeof bits);
    return out.AddValue(tag, PT_DOUBLE, bits);
  }
  if (V_VT(&value.Get()) == VT_BSTR) {
    const HRESULT added = option == kRecordOptionPerson ? GetSenderProp(tag, value.Get().bstrVal, out)
                                                        : AddRecordText(tag, value.Get().bstrVal, option, out);
    // Translated because kItemRecordNoValue would pass as a success with callers that test this
    // method's result with FAILED.
    return added == kItemRecordNoValue ? MAPI_E_NOT_FOUND : added;
  }
  return SUCCEEDED(out.AddVariant(tag, value.Get())) ? S_OK : MAPI_E_NOT_FOUND;
}

/*
 * Parses an item property record block into ordered maps, edits the maps, and lays them out again
 * as a new block. Open checks the block and builds entries whose values merely point into it, so
 * the block must outlive the editor or the next successful write. The Add and Append calls then
 * grow the maps with owned buffers while a running size is kept beside them. WriteTo recomputes
 * the exact size, copies every value out and repoints it at the new block, which then becomes the
 * source. CommitTo wraps that in allocating the new block and freeing the caller's old one, and it
 * has to happen in that order.
 */
#include "server/item_prop_record_editor.h"

#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "platform/mapi/base/errors.h"
#include "platform/ole/bstr.h"
#include "platform/ole/dates.h"
#include "platform/ole/safearray.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/global_memory.h"
#include "platform/win32/kernel/text.h"
#include "server/item_prop_record_format.h"
#include "server/item_prop_record_reader.h"

#include <cstdlib>
#include <cstring>
#include <limits>

using namespace item_record;

namespace {

// Lengths and offsets are stored as signed 32-bit numbers, so a record may not grow past the
// largest positive one. The limit is held as int64_t so that sums compared with it do not wrap.
constexpr int64_t kMaxItemRecordSize = std::numeric_limits<int32_t>::max();

size_t TextUnits(const WCHAR* text) { return text ? wcslen(text) : 0; }

// A new value {i32 length, bytes} of `length` payload bytes, zeroed.
std::unique_ptr<BYTE[]> NewValue(size_t length) {
  // The trailing () zeroes the buffer, which gives the text its terminator. On a failed allocation
  // the result is null; callers skip filling it and still pass it to Append, which turns it into
  // E_OUTOFMEMORY.
  std::unique_ptr<BYTE[]> value(new (std::nothrow) BYTE[kLengthSize + length]());
  if (value) WriteI32(value.get(), static_cast<int32_t>(length));
  return value;
}

// The decimal value of a BSTR, as the C runtime reads it.
LONG BstrDecimal(BSTR text) { return text ? _wtol(text) : 0; }

double BstrDouble(BSTR text) {
  if (!text) return 0;
  // With a length of -1 the count includes the terminator, so "1.5" needs 4 bytes in the first
  // call and the second call fills exactly that many. Text that cannot be converted counts as 0.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return 0;
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), bytes, nullptr, nullptr);
  return atof(narrow.c_str());
}

}  // namespace

// --- values ---

int32_t RecordValue::Length() const { return ReadI32(at_); }
const BYTE* RecordValue::Bytes() const { return at_ + kLengthSize; }

// The bytes must already have been copied to `at`: an owned buffer is freed here, and pointers
// obtained earlier from Bytes or Whole of that buffer die with it.
void RecordValue::MoveTo(const BYTE* at) {
  at_ = at;
  owned_.reset();
}

// --- names ---

bool ItemPropRecordEditor::NameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  // Two names are the same key when neither sorts before the other, so "Received" finds
  // "received". Folding is to upper case, which also fixes where punctuation falls: "a_" sorts
  // after "ab", because '_' (0x5F) is above 'B' (0x42). WriteTo walks the map, so this is also the
  // order in which named entries are stored.
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const WCHAR left = FoldAscii(a[i]);
    const WCHAR right = FoldAscii(b[i]);
    if (left != right) return left < right;
  }
  return a.size() < b.size();
}

// --- parsing ---

HRESULT ItemPropRecordEditor::Open(const BYTE* block, size_t bytes) {
  // Starting from empty lets one editor be opened repeatedly, and means that each refusal below
  // leaves no entries of the previous block behind.
  Close();
  if (!block) return S_OK;
  if (bytes < kHeaderSize) return MAPI_E_CORRUPT_DATA;
  const uint32_t declared = ReadU32(block + kTotalSizeOffset);
  // The block may be larger than its declared size, but not smaller. Parsing is limited to the
  // declared size, so bytes after it are ignored.
  if (declared > bytes) return MAPI_E_CORRUPT_DATA;
  // Set before the header-only return below, because WriteTo copies the header from the source
  // even when there are no entries.
  source_ = block;
  size_ = kHeaderSize;
  if (declared <= kHeaderSize) return S_OK;
  const HRESULT hr = Parse(block, declared);
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  // The size of what was parsed, not the size field: entries that two slots share or that
  // repeat a key would otherwise make the running size disagree with what WriteTo writes.
  size_ = static_cast<int64_t>(SerialisedSize());
  return S_OK;
}

HRESULT ItemPropRecordEditor::Parse(const BYTE* block, size_t limit) {
  // This test must come first: without it the subtraction in the table check below could wrap
  // round and let any count through.
  if (limit < kEntryTableOffset) return MAPI_E_CORRUPT_DATA;
  const size_t count = ReadU16(block + kEntryCountOffset);
  const BYTE* table = block + kEntryTableOffset;
  const BYTE* end = block + limit;
  if (count * kTableSlotSize > limit - kEntryTableOffset) return MAPI_E_CORRUPT_DATA;
  // Done even when the count is 0, so that a block with an empty table is written back with its
  // marker and count.
  EnsureMaps();
  for (size_t slot = 0; slot < count; ++slot) {
    const BYTE* at = table + slot * kTableSlotSize;
    const int32_t key = ReadI32(at);
    const int32_t offset = ReadI32(at + sizeof(int32_t));
    // Entry offsets count from the start of the entry table, not from the start of the block. A
    // negative one would become a huge size_t in the cast below.
    if (offset < 0) return MAPI_E_CORRUPT_DATA;
    RecordEntry entry;
    HRESULT hr = ParseEntry(table, static_cast<size_t>(offset), end, &entry);
    if (FAILED(hr)) return hr;
    if (key & kNamedKeyBit) {
      // Named entries cannot be told apart by key, since WriteTo gives them all the same one; the
      // name comes from their own name sub-entry. An entry without a name is left out of the maps,
      // so it is absent from the next block written.
      auto names = entry.find(kSubEntryName);
      if (names == entry.end() || names->second.empty()) continue;
      const RecordValue& nameValue = names->second.front();
      const ptrdiff_t units = TerminatedTextUnits(nameValue.Bytes(), static_cast<size_t>(nameValue.Length()));
      if (units < 0) return MAPI_E_CORRUPT_DATA;
      std::u16string name(static_cast<size_t>(units), u'\0');
      // An earlier value of odd length can leave this text at an odd address, so it is read unit
      // by unit and not used as a WCHAR array.
      for (ptrdiff_t i = 0; i < units; ++i) name[static_cast<size_t>(i)] = ReadU16(nameValue.Bytes() + 2 * i);
      byName_.emplace(std::move(name), std::move(entry));  // a name already present keeps its first entry
    } else {
      byId_.emplace(key, std::move(entry));
    }
  }
  return S_OK;
}

HRESULT ItemPropRecordEditor::ParseEntry(const BYTE* table, size_t entryOffset, const BYTE* end, RecordEntry* entry) {
  // The callback does no bounds checks of its own: it steps from value to value by the stored
  // lengths and relies on CheckEntry having checked the whole run against `end`. Each value
  // becomes a pointer into the block, with no bytes copied.
  return CheckEntry(table, entryOffset, end, [entry](int32_t type, size_t count, const BYTE* first) {
    RecordValueList values;
    values.reserve(count);
    const BYTE* value = first;
    for (size_t i = 0; i < count; ++i) {
      values.emplace_back(value);
      value += kLengthSize + static_cast<size_t>(ReadI32(value));
    }
    entry->emplace(type, std::move(values));  // a type already present keeps its first list
  });
}

// The source block is only forgotten, not freed, as the editor does not own it. Entry, list and
// value pointers handed out earlier are invalid afterwards, which is why the cursor is reset too.
void ItemPropRecordEditor::Close() {
  byId_.clear();
  byName_.clear();
  source_ = nullptr;
  size_ = kHeaderSize;
  hasMaps_ = false;
  dirty_ = false;
  cursorList_ = nullptr;
  cursorIndex_ = 0;
}

// --- lookup and change ---

RecordEntry* ItemPropRecordEditor::FindEntryById(int32_t id) {
  auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : &found->second;
}

RecordEntry* ItemPropRecordEditor::FindEntryByName(const WCHAR* name) {
  if (!name) return nullptr;
  auto found = byName_.find(std::u16string(name));
  return found == byName_.end() ? nullptr : &found->second;
}

RecordValueList* ItemPropRecordEditor::FindSubEntry(RecordEntry* entry, int32_t type) {
  if (!entry) return nullptr;
  auto found = entry->find(type);
  return found == entry->end() ? nullptr : &found->second;
}

// A kind of -1 is still stored in *kind although the answer is S_FALSE, so a caller testing only
// SUCCEEDED must be ready for it. When there is no kind value, *kind is left untouched.
HRESULT ItemPropRecordEditor::GetEntryKind(RecordEntry* entry, int32_t* kind) {
  RecordValueList* kinds = FindSubEntry(entry, kSubEntryKind);
  if (!kinds || kinds->empty() || kinds->front().Length() < static_cast<int32_t>(sizeof(int32_t))) {
    return E_UNEXPECTED;
  }
  *kind = ReadI32(kinds->front().Bytes());
  return *kind == -1 ? S_FALSE : S_OK;
}

// The marker and entry count are paid for once, by whichever entry comes first; hasMaps_ also
// tells SerialisedSize and WriteTo to include them.
void ItemPropRecordEditor::EnsureMaps() {
  if (hasMaps_) return;
  hasMaps_ = true;
  size_ += kFirstMapGrowth;
}

// Adding is find-or-create: an existing entry comes back with its old sub-entries, so a caller
// replacing values must clear them. The pointer stays valid while other entries are added, because
// std::map does not move its elements.
RecordEntry* ItemPropRecordEditor::AddEntryById(int32_t id) {
  if (RecordEntry* existing = FindEntryById(id)) return existing;
  EnsureMaps();
  size_ += kNewEntryGrowth;
  dirty_ = true;
  return &byId_[id];
}

RecordEntry* ItemPropRecordEditor::AddEntryByName(const WCHAR* name) {
  if (!name) return nullptr;
  if (RecordEntry* existing = FindEntryByName(name)) return existing;
  EnsureMaps();
  size_ += kNewEntryGrowth;
  dirty_ = true;
  // The name is stored twice: as the map key, and as the name sub-entry, which is the only copy
  // that reaches the block and from which Parse rebuilds the key.
  RecordEntry* entry = &byName_[std::u16string(name)];
  if (FAILED(AppendString(AddSubEntry(entry, kSubEntryName), name))) return nullptr;
  return entry;
}

RecordValueList* ItemPropRecordEditor::AddSubEntry(RecordEntry* entry, int32_t type) {
  if (!entry) return nullptr;
  if (RecordValueList* existing = FindSubEntry(entry, type)) return existing;
  size_ += kNewSubEntryGrowth;
  dirty_ = true;
  return &(*entry)[type];
}

void ItemPropRecordEditor::ClearValues(RecordValueList* list) {
  if (!list) return;
  // Takes back exactly what Append added. Clearing the string "abc", for example, subtracts 4
  // bytes of length field and 8 of text. The sub-entry itself remains, with a count of 0, so its
  // own growth is not subtracted.
  for (const RecordValue& value : *list) size_ -= kLengthSize + static_cast<size_t>(value.Length());
  list->clear();
  if (list == cursorList_) cursorIndex_ = 0;
}

// Takes over the buffer. `length` must be the payload length given to NewValue, because the
// running size relies on it and not on the stored field.
HRESULT ItemPropRecordEditor::Append(RecordValueList* list, std::unique_ptr<BYTE[]> value, size_t length) {
  if (!value) return E_OUTOFMEMORY;
  list->emplace_back(std::move(value));
  size_ += static_cast<int64_t>(kLengthSize + length);
  return S_OK;
}

HRESULT ItemPropRecordEditor::AppendString(RecordValueList* list, const WCHAR* text) {
  if (!list) return E_INVALIDARG;
  const size_t units = TextUnits(text);
  // The terminator counts towards the length: "abc" has 3 units and gives 8 bytes. Null text is
  // stored as an empty string of 2 bytes.
  const size_t length = (units + 1) * sizeof(WCHAR);
  if (size_ + static_cast<int64_t>(kLengthSize + length) > kMaxItemRecordSize) return E_OUTOFMEMORY;
  auto value = NewValue(length);
  if (value) PutText(value.get() + kLengthSize, text ? text : u"", units);
  return Append(list, std::move(value), length);
}

HRESULT ItemPropRecordEditor::AppendInt(RecordValueList* list, int32_t number) {
  if (!list) return E_INVALIDARG;
  auto value = NewValue(sizeof(int32_t));
  if (value) PutI32(value.get() + kLengthSize, number);
  return Append(list, std::move(value), sizeof(int32_t));
}

HRESULT ItemPropRecordEditor::AppendDouble(RecordValueList* list, double number) {
  if (!list) return E_INVALIDARG;
  auto value = NewValue(sizeof(double));
  if (value) PutDouble(value.get() + kLengthSize, number);
  return Append(list, std::move(value), sizeof(double));
}

HRESULT ItemPropRecordEditor::AppendIntPair(RecordValueList* list, int32_t high, int32_t low) {
  if (!list) return E_INVALIDARG;
  auto value = NewValue(kDateValueSize);
  // The high half comes first, the reverse of the field order in FILETIME, so the pair cannot be
  // copied as a FILETIME.
  if (value) PutI32(PutI32(value.get() + kLengthSize, high), low);
  return Append(list, std::move(value), kDateValueSize);
}

HRESULT ItemPropRecordEditor::AppendBytes(RecordValueList* list, const BYTE* bytes, size_t length) {
  // Null bytes with length 0 are allowed and store a zero-length value, which AppendVariant uses
  // for missing or empty arrays.
  if (!list || (!bytes && length)) return E_INVALIDARG;
  if (size_ + static_cast<int64_t>(kLengthSize) + static_cast<int64_t>(length) > kMaxItemRecordSize)
    return E_OUTOFMEMORY;
  auto value = NewValue(length);
  if (value && length) memcpy(value.get() + kLengthSize, bytes, length);
  return Append(list, std::move(value), length);
}

HRESULT ItemPropRecordEditor::AppendObjectRef(RecordValueList* list, int code, int32_t id, const WCHAR* text) {
  if (!list) return E_INVALIDARG;
  const size_t units = TextUnits(text);
  const size_t length = kRefTextOffset + (units + 1) * sizeof(WCHAR);
  if (size_ + static_cast<int64_t>(kLengthSize + length) > kMaxItemRecordSize) return E_OUTOFMEMORY;
  auto value = NewValue(length);
  if (value) {
    // The payload is the code in 16 bits, then the 32-bit id, then the terminated text. Higher
    // bits of the code are dropped.
    BYTE* at = PutU16(value.get() + kLengthSize, static_cast<uint16_t>(code));
    PutText(PutI32(at, id), text ? text : u"", units);
  }
  return Append(list, std::move(value), length);
}

HRESULT ItemPropRecordEditor::AppendObjectRefEx(RecordValueList* list, int code, int32_t id, const WCHAR* text,
                                                int32_t extra) {
  if (!list) return E_INVALIDARG;
  const size_t units = TextUnits(text);
  const size_t length = kRefTextOffset + (units + 1) * sizeof(WCHAR) + sizeof(int32_t);
  if (size_ + static_cast<int64_t>(kLengthSize + length) > kMaxItemRecordSize) return E_OUTOFMEMORY;
  auto value = NewValue(length);
  if (value) {
    BYTE* at = PutU16(value.get() + kLengthSize, static_cast<uint16_t>(code));
    // The extra number follows the text, so its position depends on the text's length; a reader
    // has to find the end of the text first.
    PutI32(PutText(PutI32(at, id), text ? text : u"", units), extra);
  }
  return Append(list, std::move(value), length);
}

// --- VARIANT conversion ---

namespace {

// Appends one item as an object reference (with its extra int when `withExtra`).
HRESULT AppendItemReference(ItemPropRecordEditor& editor, RecordValueList* list, IItemObj* item, bool withExtra) {
  // The starting values stand in for a getter that fails: the reference is still appended, with 0
  // for the number or an empty text for the name.
  LONG code = 0;
  ULONG id = 0;
  BSTR name = nullptr;
  item->GetClassCode(&code);
  item->GetObjectId(&id);
  item->GetDisplayName(&name);
  HRESULT hr;
  if (withExtra) {
    LONG extra = 0;
    item->GetListExtra(&extra);
    hr = editor.AppendObjectRefEx(list, code, static_cast<int32_t>(id), name, extra);
  } else {
    hr = editor.AppendObjectRef(list, code, static_cast<int32_t>(id), name);
  }
  // The append has copied the text by now, so the string can be freed whether or not it succeeded.
  SysFreeString(name);
  return hr;
}

// The pointer is borrowed from the VARIANT with no reference added, so callers must not release
// it.
IUnknown* VariantObject(const VARIANT& value) {
  if (value.vt == VT_DISPATCH) return value.pdispVal;
  if (value.vt == VT_UNKNOWN) return value.punkVal;
  return nullptr;
}

}  // namespace

HRESULT ItemPropRecordEditor::AppendVariant(RecordValueList* list, int32_t kind, const VARIANT& value) {
  if (!list) return E_INVALIDARG;
  // For example, kind 0x80000001 becomes 1 and is converted as text.
  const int32_t baseKind = static_cast<int32_t>(static_cast<uint32_t>(kind) & ~kItemKindMultiValuedBit);
  switch (baseKind) {
    case kItemKindBinary: {
      if ((value.vt & VT_ARRAY) && value.parray) {
        LONG lower = 0;
        // Bounds of 0 and -1 describe an empty array, so a failed bounds call ends in a
        // zero-length value. Bounds 0 to 9 give a count of 10.
        LONG upper = -1;
        SafeArrayGetLBound(value.parray, 1, &lower);
        SafeArrayGetUBound(value.parray, 1, &upper);
        const size_t count = upper >= lower ? static_cast<size_t>(upper - lower + 1) : 0;
        void* data = nullptr;
        if (count == 0 || FAILED(SafeArrayAccessData(value.parray, &data))) return AppendBytes(list, nullptr, 0);
        // The first dimension's count is the length; elements are at least one byte each.
        const size_t bytes = SafeArrayGetElemsize(value.parray) >= 1 ? count : 0;
        const HRESULT hr = AppendBytes(list, static_cast<const BYTE*>(data), bytes);
        // The data pointer is valid only while the array is locked, so the unlock has to follow
        // the copy made by AppendBytes.
        SafeArrayUnaccessData(value.parray);
        return hr;
      }
      return AppendBytes(list, nullptr, 0);
    }
    case kItemKindText:
    case kItemKindClientData:
    case kItemKindText3:
    case kItemKindText7:
    case kItemKindText9:
    case kItemKindText14: {
      // An array of strings gives one value per element, and an empty array gives none. Elements
      // that cannot be fetched are skipped; if an append fails, the values before it stay in the
      // list. Any other type than a string gives one empty text.
      if (value.vt == (VT_ARRAY | VT_BSTR) && value.parray) {
        LONG lower = 0;
        LONG upper = -1;
        SafeArrayGetLBound(value.parray, 1, &lower);
        SafeArrayGetUBound(value.parray, 1, &upper);
        for (LONG index = lower; index <= upper; ++index) {
          BSTR element = nullptr;
          if (FAILED(SafeArrayGetElement(value.parray, &index, &element))) continue;
          const HRESULT hr = AppendString(list, element);
          // SafeArrayGetElement hands out a copy of the string, which has to be freed on every
          // pass.
          SysFreeString(element);
          if (FAILED(hr)) return hr;
        }
        return S_OK;
      }
      return AppendString(list, value.vt == VT_BSTR ? value.bstrVal : nullptr);
    }
    case kItemKindBool: {
      int32_t flag = 0;
      if (value.vt == VT_BSTR) flag = BstrDecimal(value.bstrVal);
      else if (value.vt == VT_BOOL) flag = value.boolVal == VARIANT_TRUE ? 1 : 0;
      return AppendInt(list, flag);
    }
    case kItemKindInt: {
      int32_t number = 0;
      if (value.vt == VT_I2) number = value.iVal;
      else if (value.vt == VT_I4) number = value.lVal;
      else if (value.vt == VT_BSTR) number = BstrDecimal(value.bstrVal);
      return AppendInt(list, number);
    }
    case kItemKindDouble: {
      double number = 0;
      if (value.vt == VT_BSTR) number = BstrDouble(value.bstrVal);
      else if (value.vt == VT_R8) number = value.dblVal;
      else if (value.vt == VT_R4) number = value.fltVal;
      return AppendDouble(list, number);
    }
    case kItemKindDate: {
      FILETIME fileTime = {};
      SYSTEMTIME systemTime = {};
      // A date of 0 would convert to 30 December 1899, so it is caught first and stored as the
      // pair 0, 0, as are other types and dates that fail to convert.
      if (value.vt == VT_DATE && value.date != 0 && VariantTimeToSystemTime(value.date, &systemTime) &&
          SystemTimeToFileTime(&systemTime, &fileTime)) {
        return AppendIntPair(list, static_cast<int32_t>(fileTime.dwHighDateTime),
                             static_cast<int32_t>(fileTime.dwLowDateTime));
      }
      return AppendIntPair(list, 0, 0);
    }
    case kItemKindObject:
    case kItemKindObject12: {
      IUnknown* object = VariantObject(value);
      IItemObj* item = nullptr;
      if (!object || FAILED(object->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item))) || !item) {
        return E_UNEXPECTED;
      }
      const HRESULT hr = AppendItemReference(*this, list, item, false);
      // Releases the reference that QueryInterface added; the object in the VARIANT remains the
      // caller's.
      item->Release();
      return hr;
    }
    case kItemKindObjectListEx:
    case kItemKindObjectList: {
      IUnknown* object = VariantObject(value);
      IItemCollection* items = nullptr;
      if (!object || FAILED(object->QueryInterface(IID_IItemCollection, reinterpret_cast<void**>(&items))) || !items) {
        return E_UNEXPECTED;
      }
      HRESULT hr = S_OK;
      VARIANT_BOOL atEnd = VARIANT_TRUE;
      // A collection that cannot tell its position is treated as finished, so nothing is appended
      // and the result is S_OK.
      if (FAILED(items->AtEnd(&atEnd))) atEnd = VARIANT_TRUE;
      while (atEnd == VARIANT_FALSE) {
        IItemObj* item = nullptr;
        // Next also updates atEnd, which is tested only after the item has been appended, so the
        // last item is not lost. A failing Next ends the list without an error, keeping the items
        // already appended.
        if (FAILED(items->Next(&atEnd, &item)) || !item) break;
        hr = AppendItemReference(*this, list, item, baseKind == kItemKindObjectListEx);
        item->Release();
        if (FAILED(hr)) break;
      }
      items->Release();
      return hr;
    }
    default:
      // An unknown kind appends nothing and still succeeds, so the list may remain empty after
      // S_OK.
      return S_OK;
  }
}

// --- serialising ---

size_t ItemPropRecordEditor::SerialisedSize() const {
  // Must add up exactly what WriteTo lays out, since WriteTo uses the result as its capacity check
  // and does not test the space again while copying. An int value, for example, counts 8 bytes: 4
  // of length and 4 of payload.
  size_t total = kHeaderSize;
  if (!hasMaps_) return total;
  total += kFirstMapGrowth;
  auto addEntry = [&total](const RecordEntry& entry) {
    total += kNewEntryGrowth;
    for (const auto& [type, values] : entry) {
      total += kNewSubEntryGrowth;
      for (const RecordValue& value : values) total += kLengthSize + static_cast<size_t>(value.Length());
    }
  };
  for (const auto& [id, entry] : byId_) addEntry(entry);
  for (const auto& [name, entry] : byName_) addEntry(entry);
  return total;
}

size_t ItemPropRecordEditor::WriteTo(BYTE* block, size_t capacity) {
  // Values still point into the source: it cannot be written over.
  if (!block || block == source_) return 0;
  const size_t total = SerialisedSize();
  if (total > capacity || total > static_cast<size_t>(kMaxItemRecordSize)) return 0;
  const size_t entryCount = byId_.size() + byName_.size();
  if (entryCount > kMaxCount) return 0;
  // Entry, sub-entry and value counts are all stored in 16 bits. They are checked before the first
  // byte is written, so a refusal leaves both the target block and the editor unchanged.
  auto entryFits = [](const RecordEntry& entry) {
    if (entry.size() > kMaxCount) return false;
    for (const auto& [type, values] : entry) {
      if (values.size() > kMaxCount) return false;
    }
    return true;
  };
  for (const auto& [id, entry] : byId_) {
    if (!entryFits(entry)) return 0;
  }
  for (const auto& [name, entry] : byName_) {
    if (!entryFits(entry)) return 0;
  }

  // Carries over header fields that the editor does not model. It must precede the entries,
  // because RefreshHeaderFromEntry updates the header while they are written.
  if (source_) memcpy(block, source_, kHeaderSize);
  else memset(block, 0, kHeaderSize);
  if (hasMaps_) {
    WriteU16(block + kMarkerOffset, kMarker);
    WriteU16(block + kEntryCountOffset, static_cast<uint16_t>(entryCount));
    BYTE* table = block + kEntryTableOffset;
    BYTE* slot = table;
    // Two positions advance together: `slot` through the table and `at` through the entry data,
    // which starts right behind the last slot.
    BYTE* at = table + entryCount * kTableSlotSize;
    auto writeEntry = [&](int32_t key, RecordEntry& entry, bool byId) {
      slot = PutI32(PutI32(slot, key), static_cast<int32_t>(at - table));
      at = PutU16(at, static_cast<uint16_t>(entry.size()));
      // Sub-entry offsets count from here, just past the entry's own count, whereas entry offsets
      // count from the main table.
      BYTE* subTable = at;
      BYTE* subSlot = subTable;
      at += entry.size() * kTableSlotSize;
      for (auto& [type, values] : entry) {
        subSlot = PutI32(PutI32(subSlot, type), static_cast<int32_t>(at - subTable));
        at = PutU16(at, static_cast<uint16_t>(values.size()));
        for (RecordValue& value : values) {
          const size_t whole = kLengthSize + static_cast<size_t>(value.Length());
          memcpy(at, value.Whole(), whole);
          // Only after the copy may the value be moved, since its old bytes may be an owned buffer
          // that this call frees.
          value.MoveTo(at);
          at += whole;
        }
        if (byId && type == kSubEntryValues && !values.empty())
          RefreshHeaderFromEntry(block, key, values.front().Bytes(), static_cast<size_t>(values.front().Length()),
                                 values.size());
      }
    };
    for (auto& [id, entry] : byId_) writeEntry(id, entry, true);
    for (auto& [name, entry] : byName_) writeEntry(kNamedEntryKey, entry, false);
  }
  // Written last because the copied header still holds the size of the old block.
  WriteU32(block + kTotalSizeOffset, static_cast<uint32_t>(total));
  source_ = block;
  size_ = static_cast<int64_t>(total);
  return total;
}

HRESULT ItemPropRecordEditor::CommitTo(BYTE** block) {
  if (!block) return E_INVALIDARG;
  const size_t total = SerialisedSize();
  // GMEM_FIXED makes the returned handle the memory address itself, so it can be used as a pointer
  // directly.
  BYTE* fresh = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, total));
  if (!fresh) return E_OUTOFMEMORY;
  if (WriteTo(fresh, total) != total) {
    GlobalFree(fresh);
    return E_FAIL;
  }
  // The old block may go only now, because until WriteTo succeeded the values still pointed into
  // it. The block freed is the one the caller passes, so it should be the one the editor was
  // opened on. On failure it is left as it was.
  if (*block && *block != fresh) GlobalFree(*block);
  *block = fresh;
  return S_OK;
}

// --- cursor ---

void ItemPropRecordEditor::FirstValue(RecordValueList* list) {
  // Only the address of the list is kept, so the list must stay in the editor during the walk.
  // Null is allowed and makes NextValue answer null at once.
  cursorList_ = list;
  cursorIndex_ = 0;
}

const RecordValue* ItemPropRecordEditor::NextValue() {
  if (!cursorList_ || cursorIndex_ >= cursorList_->size()) return nullptr;
  // The answer points into the vector, so appending to the same list may invalidate it. The
  // position is kept as an index and survives such growth.
  return &(*cursorList_)[cursorIndex_++];
}

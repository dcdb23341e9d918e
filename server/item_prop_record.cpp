/*
 * Reads and changes item property records, which are serialized in one global memory block and
 * hold entries addressed by name or by numeric id. Getters look an entry up in place as an
 * EntryView, take its first value and convert it; the texts they return point into the block, so
 * they last no longer than it does. Setters go through ChangeRecord, which opens an editor on the
 * block, lets a callback replace values and commits the result to the caller's block pointer.
 * Several results are success codes other than S_OK, so callers compare with S_OK instead of
 * testing FAILED.
 */
#include "server/item_prop_record.h"

#include "platform/ole/dates.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/global_memory.h"
#include "platform/win32/kernel/text.h"
#include "server/item_prop_record_format.h"
#include "server/item_prop_record_reader.h"
#include "support/wide_strings.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>

using namespace item_record;

namespace {

constexpr WCHAR kEmptyText[] = u"";
// Extra zeroed bytes behind each block that Copy makes; they count in the block's GlobalSize.
constexpr size_t kCopySlack = 4;

// The block's usable size: the global block's size, 0 for memory that is not one.
size_t BlockBytes(const BYTE* block) { return block ? GlobalSize(const_cast<BYTE*>(block)) : 0; }

// Lookups read the block in place; an editor is built only to change a record.
// The entry as an editor opened on the block would give it; false when no editor could be made.
bool LookupNamed(const BYTE* block, const WCHAR* name, EntryView* entry) {
  const size_t bytes = BlockBytes(block);
  // A non-null pointer without a global size is refused before parsing, while a null block goes on
  // to the parser with size 0. True means that the record could be parsed, not that the entry
  // exists; callers test `found` or `values.present` for that.
  if (block && bytes == 0) return false;
  return SUCCEEDED(FindNamedEntry(block, bytes, name, entry));
}

bool LookupById(const BYTE* block, int32_t id, EntryView* entry) {
  const size_t bytes = BlockBytes(block);
  if (block && bytes == 0) return false;
  return SUCCEEDED(FindEntryById(block, bytes, id, entry));
}

// The first value of a value list, if it has one.
std::optional<RecordValue> FirstOf(const ValueListView& list) {
  // A list can be present and still hold no value; callers report that case differently from a
  // missing list.
  if (!list.first) return std::nullopt;
  return RecordValue(list.first);
}

// The entry's kind as the editor's GetEntryKind answers it.
HRESULT KindOf(const EntryView& entry, int32_t* kind) {
  const std::optional<RecordValue> first = FirstOf(entry.kind);
  // The length is checked before the read, so a short kind value never makes ReadI32 run past its
  // end.
  if (!first || first->Length() < static_cast<int32_t>(sizeof(int32_t))) return E_UNEXPECTED;
  *kind = ReadI32(first->Bytes());
  // A stored kind of -1 counts as no kind. S_FALSE is a success code, so callers compare with S_OK
  // before they use the kind.
  return *kind == -1 ? S_FALSE : S_OK;
}

// The text of a text value, when it ends within the value; null otherwise.
const WCHAR* TextOf(const RecordValue& value, size_t offset = 0) {
  const size_t length = static_cast<size_t>(value.Length());
  // Keeps the unsigned subtraction below from wrapping: a 6-byte value with offset 8 would
  // otherwise seem to have a huge remaining length.
  if (length < offset) return nullptr;
  if (TerminatedTextUnits(value.Bytes() + offset, length - offset) < 0) return nullptr;
  return reinterpret_cast<const WCHAR*>(value.Bytes() + offset);
}

// A copy of a terminated text value; texts in a block need not be aligned for WCHAR.
std::u16string TextCopy(const RecordValue& value) {
  std::u16string text;
  // An odd last byte is dropped by the division, so a 7-byte value is read as at most three units.
  const size_t units = static_cast<size_t>(value.Length()) / sizeof(WCHAR);
  for (size_t i = 0; i < units; ++i) {
    const WCHAR unit = ReadU16(value.Bytes() + i * sizeof(WCHAR));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// Entries with these ids hold a reference: an object id and, from kRefTextOffset on, a text.
// StringOfEntry must skip the leading part for them, while other ids have their text at the start
// of the value.
bool IsReferenceId(int32_t id) {
  return id == kItemPropItself || id == kItemPropOwner || id == kItemPropModifiedBy || id == kItemPropParents ||
         id == kItemPropFurtherReference;
}

// "true" and "yes" as 1, "false" and "no" as 0, in any case; false for other texts.
bool ReadBooleanWord(const std::u16string& text, int32_t* value) {
  for (const WCHAR* word : {u"true", u"yes"}) {
    if (_wcsicmp(text.c_str(), word) == 0) {
      *value = 1;
      return true;
    }
  }
  for (const WCHAR* word : {u"false", u"no"}) {
    if (_wcsicmp(text.c_str(), word) == 0) {
      *value = 0;
      return true;
    }
  }
  // `value` is untouched here, so the caller can go on to its other readings of the text.
  return false;
}

// ASCII-folded equality, the way named entries are matched.
bool SameName(const WCHAR* a, const WCHAR* b) {
  for (; *a && *b; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  // The loop ends at the first terminator of either name, so the names match only if both end
  // there: "ab" and "abc" compare 0 with 'c' and differ.
  return *a == *b;
}

bool ReadDateValue(const RecordValue& value, FILETIME* date) {
  if (static_cast<size_t>(value.Length()) < kDateValueSize) return false;
  // The high half is stored first, the reverse of the member order in FILETIME, so the two halves
  // are read one by one instead of copying the structure. The setters append them in the same
  // order.
  date->dwHighDateTime = ReadU32(value.Bytes());
  date->dwLowDateTime = ReadU32(value.Bytes() + sizeof(int32_t));
  return true;
}

bool IsZeroDate(const FILETIME& date) { return date.dwHighDateTime == 0 && date.dwLowDateTime == 0; }

// FILETIME to SYSTEMTIME; the all-zero date gives the all-zero SYSTEMTIME.
bool DateToSystemTime(const FILETIME& date, SYSTEMTIME* systemTime) {
  // Zero stands for no date here. FileTimeToSystemTime would turn it into 1 January 1601, a real
  // date that callers could not tell from a stored one.
  if (IsZeroDate(date)) {
    memset(systemTime, 0, sizeof(*systemTime));
    return true;
  }
  return FileTimeToSystemTime(&date, systemTime) != 0;
}

HRESULT SystemTimeToDate(const SYSTEMTIME& systemTime, DATE* date) {
  SYSTEMTIME zero = {};
  // The all-zero SYSTEMTIME has month 0 and day 0 and is no calendar date, so it is mapped to DATE
  // 0 before the conversion. This completes the path of an empty date from FILETIME through
  // SYSTEMTIME to DATE.
  if (memcmp(&systemTime, &zero, sizeof(zero)) == 0) {
    *date = 0;
    return S_OK;
  }
  // SystemTimeToVariantTime takes a non-const pointer, hence the copy.
  SYSTEMTIME copy = systemTime;
  return SystemTimeToVariantTime(&copy, date) ? S_OK : E_FAIL;
}

// An OLE date as FILETIME; 0 gives the all-zero date.
bool VariantDateToFileTime(DATE date, FILETIME* fileTime) {
  *fileTime = {};
  // As an OLE date, 0 is midnight of 30 December 1899; here it means no date, so that one moment
  // cannot be stored.
  if (date == 0) return true;
  SYSTEMTIME systemTime = {};
  return VariantTimeToSystemTime(date, &systemTime) && SystemTimeToFileTime(&systemTime, fileTime);
}

// Replaces the values of `type` in `entry` by one text.
HRESULT ReplaceWithText(ItemPropRecordEditor& editor, RecordEntry* entry, int32_t type, const WCHAR* text) {
  RecordValueList* list = editor.AddSubEntry(entry, type);
  if (!list) return E_OUTOFMEMORY;
  // AddSubEntry may hand back a list that already has values. Clearing it first makes the new text
  // the first value, which is the one the getters read.
  editor.ClearValues(list);
  return editor.AppendString(list, text);
}

HRESULT ReplaceKind(ItemPropRecordEditor& editor, RecordEntry* entry, int32_t kind) {
  RecordValueList* list = editor.AddSubEntry(entry, kSubEntryKind);
  if (!list) return E_OUTOFMEMORY;
  editor.ClearValues(list);
  return editor.AppendInt(list, kind);
}

// Opens an editor, lets `change` work on it and commits: 0, 1 without an editor,
// E_OUTOFMEMORY or E_FAIL (the old block then stays).
template <class Change>
HRESULT ChangeRecord(BYTE** block, Change change) {
  if (!block) return E_INVALIDARG;
  auto editor = ItemPropRecord::OpenEditor(*block);
  // This result is a success code, so a caller that tests only FAILED would take an unchanged
  // record for a changed one.
  if (!editor) return kItemRecordNoValue;
  const HRESULT hr = change(*editor);
  // Leaving before the commit drops the edits with the editor and keeps the caller's block as it
  // was.
  if (FAILED(hr)) return hr;
  return editor->CommitTo(block);
}

// A named entry with the given kind and values replaced by one value that `append` adds.
template <class AppendValue>
HRESULT SetNamedValue(const WCHAR* name, int32_t kind, BYTE** block, AppendValue append) {
  if (!name) return E_INVALIDARG;
  return ChangeRecord(block, [&](ItemPropRecordEditor& editor) -> HRESULT {
    RecordEntry* entry = editor.AddEntryByName(name);
    if (!entry) return E_OUTOFMEMORY;
    // The kind is written together with the value because the readers choose their interpretation
    // by it: GetNamedDate refuses an entry of another kind, and IntOfNamedEntry parses text only
    // for the text kind.
    HRESULT hr = ReplaceKind(editor, entry, kind);
    if (FAILED(hr)) return hr;
    RecordValueList* values = editor.AddSubEntry(entry, kSubEntryValues);
    if (!values) return E_OUTOFMEMORY;
    editor.ClearValues(values);
    return append(editor, values);
  });
}

}  // namespace

namespace ItemPropRecord {

std::unique_ptr<ItemPropRecordEditor> OpenEditor(const BYTE* block) {
  std::unique_ptr<ItemPropRecordEditor> editor(new (std::nothrow) ItemPropRecordEditor());
  if (!editor) return nullptr;
  // A null block is allowed and opened with size 0, which lets a setter start from no record; a
  // non-null block without a global size gives no editor.
  if (block && BlockBytes(block) == 0) return nullptr;
  if (FAILED(editor->Open(block, BlockBytes(block)))) return nullptr;
  return editor;
}

bool IsReadable(const BYTE* block) {
  // A lookup checks the whole block as the editor's Open does, whatever entry it looks for.
  EntryView entry;
  // The result does not depend on whether the display name exists, since a lookup also succeeds
  // when the entry is not found.
  return LookupById(block, kItemPropDisplayName, &entry);
}

HRESULT GetNamedString(const BYTE* block, const WCHAR* name, const WCHAR** text) {
  *text = nullptr;
  EntryView entry;
  if (!LookupNamed(block, name, &entry)) return E_UNEXPECTED;
  return StringOfNamedEntry(entry, text);
}

HRESULT StringOfNamedEntry(const item_record::EntryView& entry, const WCHAR** text) {
  *text = nullptr;
  // A missing value list is an error, whereas a present but empty list is reported as
  // kItemRecordNoValue.
  if (!entry.values.present) return E_FAIL;
  const std::optional<RecordValue> first = FirstOf(entry.values);
  if (!first) return kItemRecordNoValue;
  *text = TextOf(*first);
  return *text ? S_OK : E_FAIL;
}

HRESULT SetNamedString(const WCHAR* name, const WCHAR* text, BYTE** block) {
  return SetNamedValue(name, kItemKindText, block,
                       [text](ItemPropRecordEditor& editor, RecordValueList* values) {
                         return editor.AppendString(values, text);
                       });
}

HRESULT GetNamedInt(const BYTE* block, const WCHAR* name, int32_t* value) {
  *value = 0;
  EntryView entry;
  if (!LookupNamed(block, name, &entry)) return E_UNEXPECTED;
  return IntOfNamedEntry(entry, name, value);
}

// Reads a number from an entry of any kind. Entries of the text kind are tried as a boolean word,
// then as the associated-collection flag, then as hexadecimal, then as decimal; the order matters
// because each step takes texts that a later one would read differently.
HRESULT IntOfNamedEntry(const item_record::EntryView& entry, const WCHAR* name, int32_t* value) {
  *value = 0;
  if (!entry.values.present) return E_FAIL;
  const std::optional<RecordValue> first = FirstOf(entry.values);
  if (!first) return kItemRecordNoValue;
  int32_t kind = 0;
  // Without a usable kind, or with any kind but text, the first four bytes are the number. Values
  // written by SetNamedInt come back this way.
  if (KindOf(entry, &kind) != S_OK || kind != kItemKindText) {
    if (static_cast<size_t>(first->Length()) < sizeof(int32_t)) return E_FAIL;
    *value = ReadI32(first->Bytes());
    return S_OK;
  }
  const bool terminated = TextOf(*first) != nullptr;
  // An unterminated value leaves the text empty, but it is not refused yet because the flag test
  // below accepts it too.
  const std::u16string text = terminated ? TextCopy(*first) : std::u16string();
  // The server writes booleans as words.
  if (terminated && ReadBooleanWord(text, value)) return S_OK;
  // For this name the presence of a value is what counts: a text other than "false" or "no" gives
  // 1, even an empty or unterminated one. The test therefore has to stand before the checks that
  // reject such texts.
  if (SameName(name, kItemNameIsAssociatedCollection)) {
    *value = 1;
    return S_OK;
  }
  if (!terminated) return E_FAIL;
  if (text.empty()) return kItemRecordNoValue;
  // "0x1F" gives 31 here; _wtol would stop at the 'x' and give 0.
  if (text.size() >= 2 && text[0] == u'0' && text[1] == u'x') {
    *value = static_cast<int32_t>(wcstoul(text.c_str(), nullptr, 16));
    return S_OK;
  }
  *value = _wtol(text.c_str());
  // A number-less text: its first four bytes (a non-empty text has at least four).
  if (*value == 0 && text[0] != u'0') *value = ReadI32(first->Bytes());
  return S_OK;
}

HRESULT SetNamedInt(const WCHAR* name, int32_t value, BYTE** block) {
  return SetNamedValue(name, kItemKindInt, block, [value](ItemPropRecordEditor& editor, RecordValueList* values) {
    return editor.AppendInt(values, value);
  });
}

HRESULT GetNamedDate(const BYTE* block, const WCHAR* name, FILETIME* date) {
  *date = {};
  EntryView entry;
  if (!LookupNamed(block, name, &entry)) return E_UNEXPECTED;
  // Tested before the kind, so that a missing entry gives E_FAIL and not the E_INVALIDARG of an
  // entry with the wrong kind.
  if (!entry.found) return E_FAIL;
  int32_t kind = 0;
  if (KindOf(entry, &kind) != S_OK || kind != kItemKindDate) return E_INVALIDARG;
  if (!entry.values.present) return E_FAIL;
  const std::optional<RecordValue> first = FirstOf(entry.values);
  if (!first) return kItemRecordNoValue;
  return ReadDateValue(*first, date) ? S_OK : E_FAIL;
}

HRESULT SetNamedDate(const WCHAR* name, const FILETIME& date, BYTE** block) {
  return SetNamedValue(name, kItemKindDate, block, [&date](ItemPropRecordEditor& editor, RecordValueList* values) {
    return editor.AppendIntPair(values, static_cast<int32_t>(date.dwHighDateTime),
                                static_cast<int32_t>(date.dwLowDateTime));
  });
}

HRESULT SetNamedDateFromVariant(const WCHAR* name, DATE date, BYTE** block) {
  FILETIME fileTime;
  // The date is converted before an editor is opened, so an unusable date leaves the block alone.
  if (!VariantDateToFileTime(date, &fileTime)) return E_INVALIDARG;
  return SetNamedDate(name, fileTime, block);
}

// Works in two calls: with `values` null or *count 0 it returns just the number of values;
// otherwise it fills at most *count pointers and sets *count to the number filled. With three
// values and *count 2, two pointers come back and *count stays 2. The pointers lead into the block
// and come without lengths.
HRESULT GetNamedValueList(const BYTE* block, const WCHAR* name, ULONG /*reserved*/, ULONG* count,
                          const BYTE** values) {
  if (!count) return E_INVALIDARG;
  EntryView entry;
  if (!LookupNamed(block, name, &entry)) return E_FAIL;
  if (!entry.values.present) return E_FAIL;
  if (entry.values.count == 0) return kItemRecordNoMoreItems;
  if (!values || *count == 0) {
    *count = static_cast<ULONG>(entry.values.count);
    return S_OK;
  }
  ULONG filled = 0;
  const BYTE* at = entry.values.first;
  for (size_t i = 0; i < entry.values.count && filled < *count; ++i) {
    const RecordValue value(at);
    values[filled++] = value.Bytes();
    // Values lie back to back, so the next one starts where the bytes of this one end.
    at = value.Bytes() + value.Length();
  }
  *count = filled;
  return S_OK;
}

// Three answers: S_OK for an existing entry, S_FALSE for a readable record without it, and
// E_UNEXPECTED for a record that cannot be read.
HRESULT HasNamedEntry(const BYTE* block, const WCHAR* name) {
  EntryView entry;
  if (!LookupNamed(block, name, &entry)) return E_UNEXPECTED;
  return entry.found ? S_OK : S_FALSE;
}

HRESULT GetStringById(const BYTE* block, int32_t id, const WCHAR** text) {
  *text = nullptr;
  EntryView entry;
  // Client data is addressed by an id but stored as a named entry, so it is looked up by name.
  // SetStringById makes the same detour, and the two must stay in step.
  if (id == kItemPropClientData) {
    if (!LookupNamed(block, kItemNameClientData, &entry) || !entry.values.present) return kItemRecordNoValue;
    const std::optional<RecordValue> first = FirstOf(entry.values);
    *text = first ? TextOf(*first) : kEmptyText;
    return *text ? S_OK : kItemRecordNoValue;
  }
  if (!LookupById(block, id, &entry)) return kItemRecordNoValue;
  return StringOfEntry(id, entry, text);
}

// Looks up several entries in one call; the views it fills can be passed to StringOfEntry,
// FileTimeOfEntry or VariantDateOfEntry without searching the block again.
bool LookupEntries(const BYTE* block, size_t bytes, const item_record::EntryQuery* queries, size_t count,
                   item_record::EntryView* entries) {
  if (block && bytes == 0) return false;
  return SUCCEEDED(item_record::FindEntries(block, bytes, queries, count, entries));
}

HRESULT StringOfEntry(int32_t id, const item_record::EntryView& entry, const WCHAR** text) {
  *text = nullptr;
  if (!entry.values.present) return kItemRecordNoValue;
  const std::optional<RecordValue> first = FirstOf(entry.values);
  if (IsReferenceId(id)) {
    // An empty list yields the empty text in both branches, but for a reference the result is
    // kItemRecordNoValue, while other ids answer S_OK.
    if (!first) {
      *text = kEmptyText;
      return kItemRecordNoValue;
    }
    // The object id and the text offset are used below, so a value that ends before the text is
    // refused first.
    if (static_cast<size_t>(first->Length()) < kRefTextOffset) return kItemRecordNoValue;
    // A reference to nothing counts as an existing empty text, whatever follows its object id.
    if (ReadI32(first->Bytes() + kRefObjectIdOffset) == kEmptyReferenceId) {
      *text = kEmptyText;
      return S_OK;
    }
    *text = TextOf(*first, kRefTextOffset);
    return *text ? S_OK : kItemRecordNoValue;
  }
  *text = first ? TextOf(*first) : kEmptyText;
  return *text ? S_OK : kItemRecordNoValue;
}

HRESULT SetStringById(int32_t id, const WCHAR* text, BYTE** block) {
  if (id == kItemPropClientData) {
    return SetNamedValue(kItemNameClientData, kItemKindClientData, block,
                         [text](ItemPropRecordEditor& editor, RecordValueList* values) {
                           return editor.AppendString(values, text);
                         });
  }
  return ChangeRecord(block, [&](ItemPropRecordEditor& editor) -> HRESULT {
    RecordEntry* entry = editor.AddEntryById(id);
    return ReplaceWithText(editor, entry, kSubEntryValues, text);
  });
}

// Unlike the named setters, this writes no kind; GetIntById relies on the id alone and reads the
// first four bytes as the number.
HRESULT SetIntById(int32_t id, int32_t value, BYTE** block) {
  return ChangeRecord(block, [&](ItemPropRecordEditor& editor) -> HRESULT {
    RecordValueList* list = editor.AddSubEntry(editor.AddEntryById(id), kSubEntryValues);
    if (!list) return E_OUTOFMEMORY;
    editor.ClearValues(list);
    return editor.AppendInt(list, value);
  });
}

HRESULT GetIntById(const BYTE* block, int32_t id, int32_t* value) {
  *value = 0;
  EntryView entry;
  if (!LookupById(block, id, &entry)) return kItemRecordNoValue;
  const std::optional<RecordValue> first = FirstOf(entry.values);
  // A missing value list shows up here as a missing first value, so all failures give the same
  // result and leave *value at 0.
  if (!first || static_cast<size_t>(first->Length()) < sizeof(int32_t)) return kItemRecordNoValue;
  *value = ReadI32(first->Bytes());
  return S_OK;
}

HRESULT GetDateById(const BYTE* block, int32_t id, SYSTEMTIME* date) {
  memset(date, 0, sizeof(*date));
  EntryView entry;
  if (!LookupById(block, id, &entry)) return kItemRecordNoValue;
  const std::optional<RecordValue> first = FirstOf(entry.values);
  FILETIME fileTime;
  // The tests run left to right, so fileTime is converted only after it has been filled. A stored
  // zero date succeeds and gives an all-zero SYSTEMTIME.
  if (!first || !ReadDateValue(*first, &fileTime) || !DateToSystemTime(fileTime, date)) return kItemRecordNoValue;
  return S_OK;
}

HRESULT SetDateById(int32_t id, DATE date, BYTE** block) {
  FILETIME fileTime;
  // Checked before the record is opened. DATE 0 passes and is stored as the all-zero date, so
  // clearing a date keeps the entry and overwrites its value.
  if (!VariantDateToFileTime(date, &fileTime)) return E_INVALIDARG;
  return ChangeRecord(block, [&](ItemPropRecordEditor& editor) -> HRESULT {
    RecordValueList* values = editor.AddSubEntry(editor.AddEntryById(id), kSubEntryValues);
    if (!values) return E_OUTOFMEMORY;
    editor.ClearValues(values);
    return editor.AppendIntPair(values, static_cast<int32_t>(fileTime.dwHighDateTime),
                                static_cast<int32_t>(fileTime.dwLowDateTime));
  });
}

HRESULT FileTimeOfEntry(const item_record::EntryView& entry, FILETIME* date) {
  *date = {};
  const std::optional<RecordValue> first = FirstOf(entry.values);
  if (!first || !ReadDateValue(*first, date)) return kItemRecordNoValue;
  return S_OK;
}

HRESULT VariantDateOfEntry(const item_record::EntryView& entry, DATE* date) {
  *date = 0;
  FILETIME fileTime;
  SYSTEMTIME systemTime;
  // The comparison with S_OK matters: FileTimeOfEntry reports a missing or short value with a
  // success code, which FAILED would let through.
  if (FileTimeOfEntry(entry, &fileTime) != S_OK || !DateToSystemTime(fileTime, &systemTime)) return kItemRecordNoValue;
  return SystemTimeToDate(systemTime, date);
}

HRESULT GetVariantDateById(const BYTE* block, int32_t id, DATE* date) {
  *date = 0;
  EntryView entry;
  if (!LookupById(block, id, &entry)) return kItemRecordNoValue;
  return VariantDateOfEntry(entry, date);
}

HRESULT HasNoExpirationDate(const BYTE* block) {
  EntryView entry;
  if (!LookupById(block, kItemPropExpiration, &entry)) return E_UNEXPECTED;
  return entry.found ? S_OK : S_FALSE;
}

HRESULT GetReceivedTime(const BYTE* block, SYSTEMTIME* date) {
  memset(date, 0, sizeof(*date));
  FILETIME fileTime;
  const HRESULT hr = GetNamedDate(block, kItemNameReceived, &fileTime);
  // Passes on kItemRecordNoValue as well as real errors; testing FAILED would turn an empty value
  // list into a successful zero date.
  if (hr != S_OK) return hr;
  return DateToSystemTime(fileTime, date) ? S_OK : E_FAIL;
}

HRESULT GetReceivedVariantTime(const BYTE* block, DATE* date) {
  *date = 0;
  SYSTEMTIME systemTime;
  const HRESULT hr = GetReceivedTime(block, &systemTime);
  if (hr != S_OK) return hr;
  return SystemTimeToDate(systemTime, date);
}

HRESULT GetContentType(const BYTE* block, WString& contentType) {
  EntryView entry;
  // Content type is optional: an unreadable record, a missing entry or an unterminated text gives
  // S_OK and leaves `contentType` as the caller set it.
  if (!LookupNamed(block, kItemNameContentType, &entry)) return S_OK;
  const std::optional<RecordValue> first = FirstOf(entry.values);
  if (!first || !TextOf(*first)) return S_OK;
  // The text is copied unit by unit first because its place in the block may not be aligned for
  // WCHAR.
  return contentType.Assign(TextCopy(*first).c_str());
}

// Makes a new global block that the caller owns. *block is set only on success, and a block it
// pointed to before is not freed here.
HRESULT Copy(const BYTE* source, BYTE** block, size_t length) {
  if (!block || (!source && length)) return E_INVALIDARG;
  // The block is larger than the data: a length of 100 asks for 104 bytes, the last four zero.
  // Even a length of 0 gives a block with a nonzero GlobalSize, so BlockBytes does not take it for
  // memory that is no global block.
  BYTE* fresh = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, length + kCopySlack));
  if (!fresh) return E_OUTOFMEMORY;
  // A null source is allowed with length 0, and memcpy must not be given a null pointer even then.
  if (length) memcpy(fresh, source, length);
  *block = fresh;
  return S_OK;
}

}  // namespace ItemPropRecord

// ItemPropRecord: typed access to the item property record block of one server item. A
// block is one zero-initialised fixed global-memory block (it crosses into the desktop
// client), owned by its holder and freed with GlobalFree; its size field holds the
// serialised length. Getters read the one entry they need in place (the block checked whole,
// as the editor checks it); setters parse it into an editor, serialise a new block and, on
// success, free the old one and store the new pointer, so texts read from the old block
// become invalid.
//
// Readers bound every read by the block's global-memory size: a block that does not fit
// reads as "no editor could be made".
#pragma once

#include "platform/ole/variant.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/types.h"
#include "server/item_prop_record_editor.h"
#include "server/item_prop_record_reader.h"

#include <memory>

class WString;

// Property ids of entries by id.
enum ItemPropId : int32_t {
  kItemPropDisplayName = 2,
  kItemPropSummary = 4,
  kItemPropBodyText = 8,
  kItemPropFurtherText = 16,
  kItemPropItself = 32,
  kItemPropOwner = 64,
  kItemPropCreated = 128,
  kItemPropModified = 256,
  kItemPropModifiedBy = 512,
  kItemPropParents = 1024,
  kItemPropClientData = 0x10000,
  kItemPropExpiration = 0x40000,
  kItemPropChildCount = 0x40000010,
  kItemPropDocument = static_cast<int32_t>(0x80000002),
  kItemPropContentType = static_cast<int32_t>(0x80000004),
  kItemPropContentLength = static_cast<int32_t>(0x80000040),
  kItemPropFurtherReference = static_cast<int32_t>(0x80000800),
};

// Names the typed accessors treat specially.
inline constexpr const WCHAR* kItemNameClientData = u"client_data";
inline constexpr const WCHAR* kItemNameReceived = u"received";
inline constexpr const WCHAR* kItemNameContentType = u"contentType";
inline constexpr const WCHAR* kItemNameIsAssociatedCollection = u"isAssociatedCollection";

// GetNamedValueList on an empty list: HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS).
inline constexpr HRESULT kItemRecordNoMoreItems = static_cast<HRESULT>(0x80070103u);
// "Not there" answers of the getters (S_FALSE's value).
inline constexpr HRESULT kItemRecordNoValue = 1;

namespace ItemPropRecord {

// An editor opened on a global block (null: an empty record), or null when the block does
// not fit or memory runs out.
std::unique_ptr<ItemPropRecordEditor> OpenEditor(const BYTE* block);
// Whether OpenEditor would open the block, checked in place without building the editor.
bool IsReadable(const BYTE* block);

HRESULT GetNamedString(const BYTE* block, const WCHAR* name, const WCHAR** text);
// What GetNamedString answers for `entry`, the named entry found (LookupEntries).
HRESULT StringOfNamedEntry(const item_record::EntryView& entry, const WCHAR** text);
HRESULT SetNamedString(const WCHAR* name, const WCHAR* text, BYTE** block);
// A number entry's first int; of a text entry: "true"/"yes" 1 and "false"/"no" 0 (any case),
// any other text of "isAssociatedCollection" 1, "0x" hexadecimal, else decimal.
HRESULT GetNamedInt(const BYTE* block, const WCHAR* name, int32_t* value);
// What GetNamedInt answers for `entry`, the entry found by `name`.
HRESULT IntOfNamedEntry(const item_record::EntryView& entry, const WCHAR* name, int32_t* value);
HRESULT SetNamedInt(const WCHAR* name, int32_t value, BYTE** block);
HRESULT GetNamedDate(const BYTE* block, const WCHAR* name, FILETIME* date);
HRESULT SetNamedDate(const WCHAR* name, const FILETIME& date, BYTE** block);
HRESULT SetNamedDateFromVariant(const WCHAR* name, DATE date, BYTE** block);
// Pointers to the bytes of the first values (past their length fields), at most *count;
// with no array or a room of 0, *count receives the number of values.
HRESULT GetNamedValueList(const BYTE* block, const WCHAR* name, ULONG reserved, ULONG* count, const BYTE** values);
HRESULT HasNamedEntry(const BYTE* block, const WCHAR* name);

HRESULT GetStringById(const BYTE* block, int32_t id, const WCHAR** text);
HRESULT SetStringById(int32_t id, const WCHAR* text, BYTE** block);
HRESULT GetIntById(const BYTE* block, int32_t id, int32_t* value);
// Replaces the entry's values with the one number; a size-bearing entry sets the header's size.
HRESULT SetIntById(int32_t id, int32_t value, BYTE** block);
HRESULT GetDateById(const BYTE* block, int32_t id, SYSTEMTIME* date);
HRESULT SetDateById(int32_t id, DATE date, BYTE** block);
HRESULT GetVariantDateById(const BYTE* block, int32_t id, DATE* date);
// Several entries looked up in one pass over the block (item_record::FindEntries), for a
// reader that wants many values of one record and knows the block's size (its GlobalSize):
// false when the block cannot be read.
bool LookupEntries(const BYTE* block, size_t bytes, const item_record::EntryQuery* queries, size_t count,
                   item_record::EntryView* entries);
// What GetStringById answers for `entry`, the entry found by `id` (not kItemPropClientData).
HRESULT StringOfEntry(int32_t id, const item_record::EntryView& entry, const WCHAR** text);
// The date of an entry found by id as stored, unconverted; kItemRecordNoValue where
// GetDateById has none.
HRESULT FileTimeOfEntry(const item_record::EntryView& entry, FILETIME* date);
// What GetVariantDateById answers for `entry`, the entry found by its id.
HRESULT VariantDateOfEntry(const item_record::EntryView& entry, DATE* date);
HRESULT HasNoExpirationDate(const BYTE* block);
HRESULT GetReceivedTime(const BYTE* block, SYSTEMTIME* date);
HRESULT GetReceivedVariantTime(const BYTE* block, DATE* date);
HRESULT GetContentType(const BYTE* block, WString& contentType);

// A new zeroed block of length + 4 bytes holding the first `length` bytes of `source`.
HRESULT Copy(const BYTE* source, BYTE** block, size_t length);

}  // namespace ItemPropRecord

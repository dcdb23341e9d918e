/*
 * Copies a stored item record and lays the server item's current data over the copy in a fixed
 * order. The enumerated text properties go in first through MergeServerText, then the two dates,
 * then selected entries of the item's own record, so a later source replaces an earlier one. The
 * input record is never edited, and the caller gets the new block only when the whole merge
 * succeeds. The content size goes into the header last, after the edits that would set it again.
 */
#include "messages/record_merge.h"

#include <cstdint>
#include <optional>
#include <string>

#include "inbound/message_item_record.h"
#include "support/ole_holders.h"
#include "server/server_prop_names.h"
#include "support/time_values.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_format.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace {

// Property ids a server item never brings into the record.
constexpr ULONG kNeverMergedIds[] = {0x0E12, 0x0E13, 0x0FFF, 0x1000, 0x1009, 0x6616};
// Entries of the item's own record that replace the merged ones.
constexpr int32_t kOwnTextIds[] = {kItemPropDisplayName, kItemPropSummary, kItemPropBodyText, kItemPropFurtherText};
// Date reads are bracketed by these options.
constexpr ULONG kMergeDateOptionsBefore = vnclient::kOptionsSet | vnclient::kOptionDateForm;
constexpr ULONG kMergeDateOptionsAfter = vnclient::kOptionsClear | vnclient::kOptionDateForm;

// Compares the id half of the tag alone, so a property is kept out whatever type its tag carries.
bool IsNeverMerged(ULONG tag) {
  for (ULONG id : kNeverMergedIds)
    if (PROP_ID(tag) == id) return true;
  return false;
}

bool IsStringPropType(ULONG type) { return type == PT_UNICODE || type == PT_STRING8; }

}  // namespace

// The type half of the tag decides the storage: "zpv_0x66000003" ends in 0003, PT_LONG, so the
// text "12" is stored as the number 12. The result 1 is a success code, so FAILED() does not see a
// left-out value as an error.
HRESULT MergeServerText(const WCHAR* name, const WCHAR* text, BYTE** block) {
  if (!name || !text) return 1;
  const ULONG tag = TagFromServerPropName(name);
  if (tag == 0) return ItemPropRecord::SetNamedString(name, text, block);
  if (IsNeverMerged(tag)) return 1;
  const ULONG type = PROP_TYPE(tag);
  // Binary values stay in the text form the server sent; nothing is decoded here.
  if (IsStringPropType(type) || type == PT_BINARY || type == PT_MV_BINARY)
    return ItemPropRecord::SetNamedString(name, text, block);
  switch (type) {
    case PT_I2:
    case PT_LONG: {
      LONG number = 0;
      if (!ParseServerDecimal(text, &number)) return 1;
      // A number outside 16 bits is left out, not cut: 40000 for a PT_I2 tag answers 1.
      if (type == PT_I2 && (number < INT16_MIN || number > INT16_MAX)) return 1;
      return ItemPropRecord::SetNamedInt(name, number, block);
    }
    case PT_BOOLEAN: {
      LONG number = 0;
      if (!ParseServerDecimal(text, &number)) return 1;
      return ItemPropRecord::SetNamedInt(name, number != 0 ? 1 : 0, block);
    }
    case PT_SYSTIME: {
      VnsupGMT3 time;
      FILETIME date{};
      if (!time.ParseISO(text) || !SystemTimeToFileTime(&time.gmt, &date)) return 1;
      return ItemPropRecord::SetNamedDate(name, date, block);
    }
    default:
      return 1;
  }
}

HRESULT MergeServerItemIntoRecord(IItemObj* item, const BYTE* record, BYTE** merged) {
  if (!merged) return E_POINTER;
  *merged = nullptr;
  const size_t length = ItemRecordLength(record);
  if (!item || length < item_record::kHeaderSize) return E_INVALIDARG;
  BYTE* block = nullptr;
  HRESULT hr = ItemPropRecord::Copy(record, &block, length);
  if (FAILED(hr)) return hr;

  IItemCollection* properties = nullptr;
  if (SUCCEEDED(item->GetPropertyEnumerator(&properties)) && properties) {
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    // Reset also fills atEnd, so an empty collection never enters the loop.
    properties->Reset(&atEnd);
    while (SUCCEEDED(hr) && !atEnd) {
      IItemObj* entry = nullptr;
      // Next sets atEnd while handing out an entry, and the loop tests it only at the top, so the
      // last entry is still merged. A failed Next ends the enumeration but not the merge.
      if (FAILED(properties->Next(&atEnd, &entry)) || !entry) break;
      OwnedBstr name;
      entry->GetDisplayName(name.Out());
      entry->Release();
      if (name.Empty()) continue;
      OwnedVariant value;
      if (item->GetProperty(name.Get(), vnclient::kKindText, value.Out()) != S_OK ||
          V_VT(&value.Get()) != VT_BSTR || !value.Get().bstrVal)
        continue;
      const HRESULT stored = MergeServerText(name.Get(), value.Get().bstrVal, &block);
      if (FAILED(stored)) hr = stored;
    }
    properties->Release();
  }

  if (SUCCEEDED(hr)) {
    DATE date = 0;
    item->SetOptions(kMergeDateOptionsBefore);
    item->GetModificationDate(&date);
    item->SetOptions(kMergeDateOptionsAfter);
    // A zero date means none was read, and the entry already in the copy stays.
    if (date != 0) hr = ItemPropRecord::SetDateById(kItemPropModified, date, &block);
    date = 0;
    item->GetExpiryDate(&date);
    if (SUCCEEDED(hr) && date != 0) hr = ItemPropRecord::SetDateById(kItemPropExpiration, date, &block);
  }
  VARIANT own;
  VariantInit(&own);
  std::optional<uint32_t> ownSize;
  if (SUCCEEDED(hr) && SUCCEEDED(item->GetPropRecord(&own)) && V_VT(&own) == (VT_UI1 | VT_BYREF) && own.pbVal) {
    for (int32_t id : kOwnTextIds) {
      const WCHAR* text = nullptr;
      // A text missing from the item's own record leaves the merged or stored one in place.
      if (ItemPropRecord::GetStringById(own.pbVal, id, &text) == S_OK && text) {
        hr = ItemPropRecord::SetStringById(id, text, &block);
        if (FAILED(hr)) break;
      }
    }
    const WCHAR* clientData = nullptr;
    if (SUCCEEDED(hr) && ItemPropRecord::GetNamedString(own.pbVal, kItemNameClientData, &clientData) == S_OK &&
        clientData)
      hr = ItemPropRecord::SetNamedString(kItemNameClientData, clientData, &block);
    // The size is the server's now: a new version of the content changes it. Rows and
    // messages read it from the header, which every edit of the record sets from the size
    // entry; a record without that entry has it in the header alone.
    int32_t length = 0;
    if (SUCCEEDED(hr) && ItemPropRecord::GetIntById(own.pbVal, kItemPropContentLength, &length) == S_OK)
      hr = ItemPropRecord::SetIntById(kItemPropContentLength, length, &block);
    if (item_record::ReadU32(own.pbVal + item_record::kTotalSizeOffset) >= item_record::kHeaderSize)
      ownSize = item_record::ReadU32(own.pbVal + item_record::kContentSizeOffset);
  }
  if (FAILED(hr)) {
    GlobalFree(block);
    return hr;
  }
  // Written after the last edit, because an edit sets this header field from the size entry and
  // would overwrite it.
  if (ownSize) item_record::WriteU32(block + item_record::kContentSizeOffset, *ownSize);
  *merged = block;
  return S_OK;
}

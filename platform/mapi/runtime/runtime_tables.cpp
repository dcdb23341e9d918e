// Snapshot tables of the runtime (services, providers, profiles, message stores) on the
// layer's table engine.
#include "mapi/runtime/runtime_internal.h"

#include "platform/mapi/tables/table.h"

namespace vn::mapirt {

// Stores two views of one value: storage_ owns the duplicate, and values_ holds a flat copy whose
// pointers lead into that duplicate, so the two vectors must live and go together. A value that
// cannot be duplicated is left out of the row without an error.
void RowBuilder::Value(const SPropValue& value) {
  MapiPtr<SPropValue> copy = DuplicateValue(value);
  if (!copy) return;
  values_.push_back(*copy);
  storage_.push_back(std::move(copy));
}

// Adds the text twice under one property id, as PT_UNICODE and as PT_STRING8, so the row answers a
// request for either width. Units below 0x100 keep their value and others become a question mark:
// U+00E9 gives byte 0xE9, U+20AC gives '?'.
void RowBuilder::Text(ULONG wideTag, const WideString& text) {
  SPropValue wide{};
  wide.ulPropTag = CHANGE_PROP_TYPE(wideTag, PT_UNICODE);
  wide.Value.lpszW = const_cast<LPWSTR>(text.c_str());
  Value(wide);
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  SPropValue eight{};
  eight.ulPropTag = CHANGE_PROP_TYPE(wideTag, PT_STRING8);
  eight.Value.lpszA = const_cast<LPSTR>(narrow.c_str());
  // narrow is a local, so the row depends on Value having duplicated the bytes before this method
  // returns.
  Value(eight);
}

void RowBuilder::Binary(ULONG tag, const void* bytes, size_t size) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.bin.cb = static_cast<ULONG>(size);
  value.Value.bin.lpb = static_cast<LPBYTE>(const_cast<void*>(bytes));
  Value(value);
}

void RowBuilder::Number(ULONG tag, ULONG number) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.ul = number;
  Value(value);
}

void RowBuilder::Boolean(ULONG tag, bool flag) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.b = flag ? 1 : 0;
  Value(value);
}

// Builds a table with one row per builder and returns a view of it. Every row must carry indexTag,
// or HrModifyRow refuses it and the whole call fails; a row that repeats an earlier index value
// replaces that earlier row.
HRESULT MakeSnapshotTable(ULONG indexTag, const std::vector<ULONG>& columns, std::vector<RowBuilder>& rows,
                          LPMAPITABLE* table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  std::vector<BYTE> tagBlock(CbNewSPropTagArray(static_cast<ULONG>(columns.size())));
  auto* tags = reinterpret_cast<LPSPropTagArray>(tagBlock.data());
  tags->cValues = static_cast<ULONG>(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) tags->aulPropTag[i] = columns[i];
  LPTABLEDATA data = nullptr;
  HRESULT hr = CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                           TBLTYPE_SNAPSHOT, indexTag, tags, &data);
  if (FAILED(hr)) return hr;
  for (RowBuilder& builder : rows) {
    // The blocks in storage must outlive HrModifyRow, because values points into them. StoreRow
    // makes its own deep copy, so both may go at the end of each turn.
    std::vector<MapiPtr<SPropValue>> storage = builder.TakeStorage();
    std::vector<SPropValue> values = builder.Take();
    SRow row{0, static_cast<ULONG>(values.size()), values.data()};
    if (FAILED(hr = data->HrModifyRow(&row))) break;
  }
  if (SUCCEEDED(hr)) hr = data->HrGetView(nullptr, nullptr, 0, table);
  data->Release();  // the view keeps the data alive
  return hr;
}

}  // namespace vn::mapirt

#include "inbound/item_prop_target.h"

#include "server/item_prop_record.h"
#include "server/item_prop_record_editor.h"
#include "server/item_prop_record_format.h"
#include "vnclient/item.h"

ItemPropTarget::ItemPropTarget(IItemObj* item) : item_(item) {
  if (item_) item_->AddRef();
}

ItemPropTarget::~ItemPropTarget() { Close(); }

HRESULT ItemPropTarget::OpenRecord() {
  if (!item_) return E_FAIL;
  VARIANT record;
  VariantInit(&record);
  if (FAILED(item_->GetPropRecord(&record)) || V_VT(&record) != (VT_UI1 | VT_BYREF) || !record.pbVal) return E_FAIL;
  // The item only lends its block: the editor's values point into an own copy, which lives
  // until the record is written back or the target closes.
  const size_t length = GlobalSize(record.pbVal);
  BYTE* copy = nullptr;
  if (length == 0 || FAILED(ItemPropRecord::Copy(record.pbVal, &copy, length))) return E_FAIL;
  editor_ = ItemPropRecord::OpenEditor(copy);
  if (!editor_) {
    GlobalFree(copy);
    return E_FAIL;
  }
  source_ = copy;
  return S_OK;
}

HRESULT ItemPropTarget::SetProp(BSTR name, LONG kind, const VARIANT& value) {
  return WriteProp(name, kind, value, false);
}

HRESULT ItemPropTarget::ReplaceProp(BSTR name, LONG kind, const VARIANT& value) {
  return WriteProp(name, kind, value, true);
}

HRESULT ItemPropTarget::WriteProp(BSTR name, LONG kind, const VARIANT& value, bool replace) {
  if (!editor_) return item_ ? item_->SetProperty(name, kind, value) : E_UNEXPECTED;
  if (!name) return E_INVALIDARG;
  RecordEntry* entry = editor_->FindEntryByName(name);
  if (!entry) entry = editor_->AddEntryByName(name);
  if (!entry) return E_OUTOFMEMORY;
  RecordValueList* kinds = editor_->AddSubEntry(entry, item_record::kSubEntryKind);
  editor_->ClearValues(kinds);
  HRESULT hr = editor_->AppendInt(kinds, kind);
  if (FAILED(hr)) return hr;
  // Unless replacing, appended: a second write of one name leaves both values in the entry.
  RecordValueList* values = editor_->AddSubEntry(entry, item_record::kSubEntryValues);
  if (replace) editor_->ClearValues(values);
  return editor_->AppendVariant(values, kind, value);
}

HRESULT ItemPropTarget::WriteRecord() {
  if (!item_ || !editor_) return E_UNEXPECTED;
  const size_t size = static_cast<size_t>(editor_->GetSize());
  // A fixed block: the client takes its size from the global memory block it is given.
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size));
  if (block && editor_->WriteTo(block, size) == 0) {
    GlobalFree(block);
    CloseEditor();
    return E_FAIL;
  }
  CloseEditor();
  if (!block) return E_OUTOFMEMORY;
  VARIANT record;
  VariantInit(&record);
  V_VT(&record) = VT_UI1 | VT_BYREF;
  record.pbVal = block;
  LONG loaded = 0;
  const HRESULT hr = item_->SetPropRecord(record, &loaded);
  GlobalFree(block);
  return hr;
}

void ItemPropTarget::CloseEditor() {
  editor_.reset();
  if (source_) GlobalFree(source_);
  source_ = nullptr;
}

void ItemPropTarget::Close() {
  CloseEditor();
  if (item_) item_->Release();
  item_ = nullptr;
}

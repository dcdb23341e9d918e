#include "com/item_collection.h"

#include "com/client_runtime.h"
#include "com/item_obj.h"
#include "com/wide_text.h"
#include "model/result_set_file.h"

namespace vnclient::com {
namespace {

constexpr LONG kStatusUnreadable = 1;

}  // namespace

void ItemCollection::Append(IItemObj* item, LONG extra) {
  items_.push_back({Ref<IItemObj>(item), extra});
}

HRESULT ItemCollection::GetCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(items_.size());
  return S_OK;
}

HRESULT ItemCollection::Load(ULONG, BSTR path, LONG* status) {
  if (!status) return E_POINTER;
  model::ResultSet results;
  std::string error;
  const std::string file = Utf8(path);
  if (!model::ReadResultSetFile(file, results, error)) {
    *status = kStatusUnreadable;
    return S_FALSE;
  }
  auto& model = ClientRuntime::Get().Model();
  std::vector<Member> loaded;
  for (const auto& entry : results.entries) {
    const auto item = model.GetByHandle(entry.handle);
    if (!item) continue;  // removed since the query ran
    loaded.push_back({Ref<IItemObj>(ItemObj::New(*item, entry.extra)), entry.extra});
  }
  items_ = std::move(loaded);
  cursor_ = 0;
  *status = 0;
  return S_OK;
}

HRESULT ItemCollection::Save(BSTR path, LONG* status) {
  if (!status) return E_POINTER;
  model::ResultSet results;
  results.serverId = ClientRuntime::Get().Model().Info().id;
  for (const auto& member : items_) {
    BSTR handle = nullptr, name = nullptr;
    member.item->GetHandle(&handle);
    member.item->GetDisplayName(&name);
    results.entries.push_back({Utf8(handle), member.extra, Utf8(name)});
    SysFreeString(handle);
    SysFreeString(name);
  }
  std::string error;
  *status = model::WriteResultSetFile(Utf8(path), results, error) ? 0 : kStatusUnreadable;
  return *status == 0 ? S_OK : S_FALSE;
}

HRESULT ItemCollection::AtEnd(VARIANT_BOOL* atEnd) {
  if (!atEnd) return E_POINTER;
  *atEnd = cursor_ >= items_.size() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ItemCollection::Next(VARIANT_BOOL* atEnd, IItemObj** item) {
  if (!atEnd || !item) return E_POINTER;
  *item = nullptr;
  if (cursor_ >= items_.size()) {
    *atEnd = VARIANT_TRUE;
    return S_FALSE;
  }
  HandOut(items_[cursor_++].item.get(), item);
  *atEnd = cursor_ >= items_.size() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ItemCollection::Reset(VARIANT_BOOL* atEnd) {
  cursor_ = 0;
  if (atEnd) *atEnd = items_.empty() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ItemCollection::Add(IItemObj* item, VARIANT, VARIANT extra) {
  if (!item) return E_POINTER;
  LONG number = 0;
  VariantToLong(extra, number);
  item->AddRef();
  Append(item, number);
  return S_OK;
}

HRESULT ItemCollection::AddNew(IItemObj** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (!maker_) return E_NOTIMPL;  // only attachment lists make new sub-items
  IItemObj* created = maker_();
  if (!created) return E_OUTOFMEMORY;
  created->AddRef();
  Append(created);
  *item = created;
  return S_OK;
}

HRESULT ItemCollection::Remove(IItemObj* item) {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].item.get() == item) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      if (cursor_ > i) --cursor_;
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT ItemCollection::SetOptions(ULONG options) {
  options_ = options;
  return S_OK;
}

}  // namespace vnclient::com

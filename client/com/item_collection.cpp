/*
 * Keeps an ordered list of items with a cursor and moves it to and from the result-set text form,
 * through a local file or a COM stream. Both loads parse the whole text first and then pass it to
 * Take, which looks each handle up in the server model and swaps the new list in; both saves
 * format what Results builds. Next walks the list through the one shared cursor, so two users of
 * the same collection disturb each other's position.
 */
#include "com/item_collection.h"

#include <algorithm>

#include "com/client_runtime.h"
#include "com/item_obj.h"
#include "com/local_files.h"
#include "com/result_set_local_file.h"
#include "com/wide_text.h"
#include "model/result_set_file.h"

namespace vnclient::com {
namespace {

constexpr LONG kStatusUnreadable = 1;

}  // namespace

// A caller that goes on using its own pointer must AddRef before the call, as Add and AddNew do.
void ItemCollection::Append(IItemObj* item, LONG extra) {
  items_.push_back({Ref<IItemObj>(item), extra});
}

HRESULT ItemCollection::GetCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(items_.size());
  return S_OK;
}

model::ResultSet ItemCollection::Results() const {
  model::ResultSet results;
  results.serverId = ClientRuntime::Get().Model().Info().id;
  for (const auto& member : items_) {
    // The getters' results are not checked, so the pointers start as null, which SysFreeString
    // accepts.
    BSTR handle = nullptr, name = nullptr;
    member.item->GetHandle(&handle);
    member.item->GetDisplayName(&name);
    results.entries.push_back({Utf8(handle), member.extra, Utf8(name)});
    SysFreeString(handle);
    SysFreeString(name);
  }
  return results;
}

void ItemCollection::Take(const model::ResultSet& results) {
  auto& model = ClientRuntime::Get().Model();
  std::vector<Member> loaded;
  for (const auto& entry : results.entries) {
    const auto item = model.GetByHandle(entry.handle);
    if (!item) continue;  // removed since the query ran
    // The extra number goes to the item, which answers it from GetListExtra, and to the member,
    // from which Results writes it back on a save.
    loaded.push_back({Ref<IItemObj>(ItemObj::New(*item, entry.extra)), entry.extra});
  }
  items_ = std::move(loaded);
  // The old position may lie past the end of the new list.
  cursor_ = 0;
}

HRESULT ItemCollection::Load(ULONG, BSTR path, LONG* status) {
  if (!status) return E_POINTER;
  model::ResultSet results;
  std::string text, error;
  // A file that cannot be read or parsed leaves the current list as it was.
  if (!ReadLocalFile(path ? path : u"", text, model::kMaxResultSetFileSize) || !model::ParseResultSet(text, results, error)) {
    *status = kStatusUnreadable;
    return S_FALSE;
  }
  Take(results);
  *status = 0;
  return S_OK;
}

HRESULT ItemCollection::Save(BSTR path, LONG* status) {
  if (!status) return E_POINTER;
  *status = WriteResultSet(path, Results()) ? 0 : kStatusUnreadable;
  return *status == 0 ? S_OK : S_FALSE;
}

HRESULT ItemCollection::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_ItemCollection;
  return S_OK;
}

HRESULT ItemCollection::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) break;
    // Tested before the append, so the gathered text never grows past the limit.
    if (text.size() + got > model::kMaxResultSetFileSize) return E_OUTOFMEMORY;
    text.append(buffer, got);
  }
  model::ResultSet results;
  std::string error;
  if (!model::ParseResultSet(text, results, error)) return E_FAIL;
  Take(results);
  return S_OK;
}

HRESULT ItemCollection::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  const std::string text = model::FormatResultSet(Results());
  for (size_t done = 0; done < text.size();) {
    ULONG put = 0;
    // Write may accept fewer bytes than offered, so the loop goes on from what was taken, in
    // pieces of at most 1 MiB.
    const HRESULT hr = stream->Write(text.data() + done, static_cast<ULONG>(std::min<size_t>(text.size() - done, 1u << 20)), &put);
    if (FAILED(hr)) return hr;
    // Without this a stream that accepts nothing would keep the loop running forever.
    if (put == 0) return STG_E_MEDIUMFULL;
    done += put;
  }
  return S_OK;
}

HRESULT ItemCollection::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  size->QuadPart = model::FormatResultSet(Results()).size();
  return S_OK;
}

HRESULT ItemCollection::AtEnd(VARIANT_BOOL* atEnd) {
  if (!atEnd) return E_POINTER;
  *atEnd = cursor_ >= items_.size() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ItemCollection::Next(VARIANT_BOOL* atEnd, IItemObj** item) {
  if (!atEnd || !item) return E_POINTER;
  *item = nullptr;
  // The end is reported along with the last item: of three items, the third call gives the item
  // and a true atEnd, and a fourth gives S_FALSE and null.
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
  if (added_) added_(item);
  return S_OK;
}

HRESULT ItemCollection::AddNew(IItemObj** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (!maker_) return E_NOTIMPL;  // only attachment lists make new sub-items
  IItemObj* created = maker_();
  if (!created) return E_OUTOFMEMORY;
  // One reference goes to the list and the other to the caller.
  created->AddRef();
  Append(created);
  *item = created;
  return S_OK;
}

HRESULT ItemCollection::Remove(IItemObj* item) {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].item.get() == item) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      // Keeps the cursor on the same next item: with the cursor at 3, removing index 1 moves it to
      // 2. Removing the item at the cursor needs no change, as its successor slides into place.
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

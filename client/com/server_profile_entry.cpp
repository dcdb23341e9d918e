/*
 * Edits a server's profile items on a working copy. Prepare loads the committed items, FindItem
 * and AddItem hand out objects that share the copy's records, so a setter on such an object
 * changes the copy at once, and Commit writes the whole list back. FindItem, AddItem and Commit
 * answer E_UNEXPECTED until Prepare has run.
 */
#include "com/server_profile_entry.h"

#include "com/server_map.h"
#include "com/wide_text.h"

namespace vnclient::com {

HRESULT ServerProfileItem::GetLabel(BSTR* label) { return ReturnText(item_->label, label); }
HRESULT ServerProfileItem::SetLabel(BSTR label) { return item_->label = Utf8(label), S_OK; }
HRESULT ServerProfileItem::GetValue(BSTR* value) { return ReturnText(item_->value, value); }
HRESULT ServerProfileItem::SetValue(BSTR value) { return item_->value = Utf8(value), S_OK; }
HRESULT ServerProfileItem::GetPath(BSTR* path) { return ReturnText(item_->path, path); }
HRESULT ServerProfileItem::SetPath(BSTR path) { return item_->path = Utf8(path), S_OK; }
HRESULT ServerProfileItem::GetFlags(ULONG* flags) { return flags ? (*flags = item_->flags, S_OK) : E_POINTER; }
HRESULT ServerProfileItem::SetFlags(ULONG flags) { return item_->flags = flags, S_OK; }

HRESULT ServerProfileEntry::Prepare() {
  // A second Prepare discards uncommitted edits. Item objects handed out earlier keep their old
  // records alive, but what they change no longer reaches Commit.
  working_.clear();
  for (auto& item : CommittedProfileItems(serverId_, profileKey_))
    working_.push_back(std::make_shared<sim::ProfileItem>(std::move(item)));
  prepared_ = true;
  return S_OK;
}

HRESULT ServerProfileEntry::FindItem(BSTR name, IServerProfileItem** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (!prepared_) return E_UNEXPECTED;
  const std::string wanted = Utf8(name);
  for (const auto& candidate : working_) {
    if (candidate->name == wanted) {
      *item = ServerProfileItem::New(candidate);
      return S_OK;
    }
  }
  // S_FALSE passes a FAILED test, so callers must check for it or for the null item.
  return S_FALSE;
}

HRESULT ServerProfileEntry::AddItem(BSTR name, IServerProfileItem** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (!prepared_) return E_UNEXPECTED;
  const std::string wanted = Utf8(name);
  if (wanted.empty()) return E_INVALIDARG;
  // Names are unique within the entry and compared exactly, so "A" and "a" can both exist.
  for (const auto& candidate : working_)
    if (candidate->name == wanted) return E_INVALIDARG;
  auto added = std::make_shared<sim::ProfileItem>();
  added->name = wanted;
  working_.push_back(added);
  *item = ServerProfileItem::New(added);
  return S_OK;
}

HRESULT ServerProfileEntry::Commit() {
  if (!prepared_) return E_UNEXPECTED;
  std::vector<sim::ProfileItem> items;
  // Copies the values, so the entry stays prepared, and edits made after this need another Commit.
  for (const auto& item : working_) items.push_back(*item);
  CommitProfileItems(serverId_, profileKey_, std::move(items));
  return S_OK;
}

}  // namespace vnclient::com

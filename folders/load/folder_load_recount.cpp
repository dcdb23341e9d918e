// Counting a folder's children from its cache, and the folder's own name and dates from
// its server item.
#include "folders/load/folder_load_children.h"
#include "folders/load/folder_load_support.h"
#include "folders/folder_object.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/object_directory.h"
#include "storekit/cache/store_cache_root.h"
#include "server/item_prop_record.h"
#include "support/system_strings.h"
#include "vnclient/item.h"

namespace {

constexpr ULONG kMessageRead = 0x1;  // MSGFLAG_READ
// Counting must not change what it counts, so a child that is missing from the cache is reported
// as missing and not created.
constexpr ULONG kOpenExistingReadOnly = kOpenObjectNoCreate | kOpenObjectReadOnlyGate | kOpenObjectReadOnly;

// A child's cached object, opened read-only when it exists.
HRESULT OpenCachedChild(VNMAPIFolder* folder, const BYTE* entryId, MAPIObject** object) {
  MAPICacheStore* cache = folder->GetStore();
  if (!cache || !cache->GetCacheRoot()) return E_UNEXPECTED;
  ULONG flags = kOpenExistingReadOnly;
  return cache->GetCacheRoot()->OpenObject(entryId, &flags, nullptr, object);
}

HRESULT ReadMessageFlags(MAPIObject* cached, ULONG* flags) {
  SizedSPropTagArray(1, tags) = {1, {PR_MESSAGE_FLAGS}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = cached->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
  // GetProps can return a value whose tag carries an error type instead of the flags, so the tag
  // is compared before the number is read. On failure the caller's flags are left untouched.
  if (hr == S_OK && count == 1 && values[0].ulPropTag == PR_MESSAGE_FLAGS) *flags = values[0].Value.l;
  else hr = MAPI_E_NOT_FOUND;
  MAPIFreeBuffer(values);
  return hr;
}

// The entries of a directory visited from the last to the first; `visit` answers whether
// the entry's object opened (S_OK), is gone (MAPI_E_NOT_FOUND) or failed otherwise. With
// prune, the entries of gone objects are removed and the directory saved.
template <typename Visit>
HRESULT VisitBackwards(MAPIDirectory* directory, int prune, Visit visit) {
  MAPIEntryList& entries = directory->Entries();
  bool removed = false;
  // Walking backwards keeps the index valid across removals: taking out entry 3 of 5 moves entry 4
  // into its place, which has been visited already, and the walk goes on with 2.
  for (int i = entries.GetCount() - 1; i >= 0; --i) {
    MAPIEntry* entry = entries.GetAt(i);
    if (!entry) continue;
    const HRESULT hr = visit(entry);
    if (hr == MAPI_E_NOT_FOUND && prune) {
      directory->RemoveEntryAt(i);
      removed = true;
    } else if (FAILED(hr) && hr != MAPI_E_NOT_FOUND) {
      return hr;
    }
  }
  // One save covers all the removals, and a walk that removed nothing writes nothing.
  if (removed) directory->Save(0);
  return S_OK;
}

}  // namespace

HRESULT VNMAPIFolder::RecountSubfolders(MAPIDirectory* directory, int prune) {
  DirectoryRef opened;
  if (!directory) {
    if (FAILED(OpenChildDirectory(MAPI_FOLDER, FALSE, opened.out())) || !opened) {
      // A folder without a cached directory has no cached children, so this counts as a result of
      // zero and not as an error.
      itemData_.SetSubfolderCount(0);
      itemData_.SetHasSubfolders(0);
      return S_OK;
    }
    directory = opened.get();
  }
  LONG count = 0;
  // The visitor answers S_OK or MAPI_E_NOT_FOUND and nothing else, so a child that does not open
  // is left out of the count without ending the walk.
  const HRESULT hr = VisitBackwards(directory, prune, [&](MAPIEntry* entry) {
    VNMAPIFolder* child = nullptr;
    const HRESULT opened = OpenChildFolder(entry->GetName(), &child);
    if (opened == S_OK && child) {
      ++count;
      static_cast<IVNMapiFolder*>(child)->Release();
    }
    return opened == S_OK ? S_OK : MAPI_E_NOT_FOUND;
  });
  // Saves only a directory opened here. One passed in by the caller is saved by the walk if
  // entries were removed, and otherwise left to the caller.
  if (opened) opened->Save(0);
  itemData_.SetSubfolderCount(count);
  itemData_.SetHasSubfolders(count != 0);
  return hr;
}

HRESULT VNMAPIFolder::RecountMessages(MAPIDirectory* directory, int prune) {
  // With a held directory the entries are counted without opening any message. Flags are not read
  // on this path, so the unread count is set to 0, and prune has no effect.
  if (!directory && childCache_.Held()) {
    itemData_.SetContentCount(childCache_.Held()->Entries().GetCount());
    itemData_.SetUnreadCount(0);
    return S_OK;
  }
  DirectoryRef opened;
  if (!directory) {
    if (FAILED(OpenChildDirectory(kChildMessages, FALSE, opened.out())) || !opened) {
      itemData_.SetContentCount(0);
      itemData_.SetUnreadCount(0);
      return S_OK;
    }
    directory = opened.get();
  }
  LONG count = 0, unread = 0;
  const HRESULT hr = CountCachedMessages(this, directory, prune, &count, &unread);
  if (opened) opened->Save(0);
  // A failed walk keeps the earlier counts, since the numbers gathered so far cover only part of
  // the directory.
  if (FAILED(hr)) return hr;
  itemData_.SetContentCount(count);
  itemData_.SetUnreadCount(unread);
  return S_OK;
}

HRESULT VNMAPIFolder::RecountAssociatedMessages() {
  DirectoryRef directory;
  if (FAILED(OpenChildDirectory(kChildAssociated, FALSE, directory.out())) || !directory) {
    itemData_.SetAssocContentCount(0);
    return S_OK;
  }
  LONG count = 0, unread = 0;
  // Always prunes, unlike the two recounts above, which leave that to the caller. The unread
  // number is required by the call but not stored.
  const HRESULT hr = CountCachedMessages(this, directory.get(), 1, &count, &unread);
  directory->Save(0);
  if (SUCCEEDED(hr)) itemData_.SetAssocContentCount(count);
  return hr;
}

HRESULT CountCachedMessages(VNMAPIFolder* folder, MAPIDirectory* directory, int prune, LONG* count, LONG* unread) {
  *count = 0;
  *unread = 0;
  return VisitBackwards(directory, prune, [&](MAPIEntry* entry) {
    BYTE* entryId = nullptr;
    // Failing to build an entry id ends the whole walk, whereas a message that does not open is
    // merely reported as gone.
    if (FAILED(folder->NewChildEntryId(entry->GetName(), &entryId)) || !entryId) return E_UNEXPECTED;
    MAPIObject* cached = nullptr;
    const HRESULT opened = OpenCachedChild(folder, entryId, &cached);
    MAPIFreeBuffer(entryId);
    if (opened != S_OK || !cached) return MAPI_E_NOT_FOUND;
    ++*count;
    ULONG flags = 0;
    // Flags 0x10 count as unread and 0x11 as read, as only the lowest bit matters. A message whose
    // flags cannot be read is in the total but not among the unread.
    if (ReadMessageFlags(cached, &flags) == S_OK && !(flags & kMessageRead)) ++*unread;
    cached->Release();
    return S_OK;
  });
}

HRESULT VNMAPIFolder::UpdateFromItemRecord(IItemObj* item) {
  if (!item) return E_POINTER;
  VARIANT record;
  VariantInit(&record);
  HRESULT hr = item->GetPropRecord(&record);
  if (FAILED(hr)) return hr;
  // The record arrives as a pointer to bytes inside the variant. It is not freed here, and a
  // variant of another type is refused rather than read as a block.
  const BYTE* block = V_VT(&record) == (VT_UI1 | VT_BYREF) ? record.pbVal : nullptr;
  if (!block) return E_UNEXPECTED;
  SPropValue values[3] = {};
  ULONG count = 0;
  const WCHAR* text = nullptr;
  if (ItemPropRecord::GetStringById(block, kItemPropDisplayName, &text) == S_OK && text) {
    // The name is copied because it goes to this folder's descriptor and to every twin's. The
    // property value then points into the descriptor's own string, which must not change before
    // SetPropsAndSave.
    const std::u16string name = text;
    descriptor_.SetDisplayName(name);
    ForEachTwinFolder(this, [&](VNMAPIFolder* twin) { twin->descriptor_.SetDisplayName(name); });
    values[count].ulPropTag = PR_DISPLAY_NAME_W;
    values[count++].Value.lpszW = const_cast<WCHAR*>(descriptor_.GetDisplayName().c_str());
  }
  if (ItemPropRecord::GetStringById(block, kItemPropSummary, &text) == S_OK && text) {
    values[count].ulPropTag = PR_COMMENT_W;
    // The comment is passed on without a copy, so the pointer must stay valid until
    // SetPropsAndSave below.
    values[count++].Value.lpszW = const_cast<WCHAR*>(text);
  }
  SYSTEMTIME modified{};
  FILETIME modifiedTime{};
  if (ItemPropRecord::GetDateById(block, kItemPropModified, &modified) == S_OK) SystemTimeToFileTime(&modified, &modifiedTime);
  // The time is written on each call, as a zero FILETIME when the record has no date. Name and
  // comment are added only when present, so count runs from 1 to 3 and fits the array.
  values[count].ulPropTag = PR_LAST_MODIFICATION_TIME;
  values[count++].Value.ft = modifiedTime;
  hr = SetPropsAndSave(count, values);
  if (descriptor_.GetTypeCode() == kServerClassBoard) itemData_.ReadExpire(item);
  return hr;
}

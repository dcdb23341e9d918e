// Deleting a folder's contents: DeleteMessages, DeleteFolder and EmptyFolder, with the
// recursive emptying they share. In server folders every message and subfolder is deleted
// on the server too (there is no server-side wastebasket), each destructive step behind a
// confirmation; refusals are decided before the first change.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "folders/folder_changes.h"
#include "folders/edit/folder_checkin.h"
#include "folders/edit/folder_edit_support.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/cache/store_cache_root.h"
#include "messages/message_object.h"
#include "store/store_entry_ids.h"
#include "server/object_handles.h"
#include "support/message_boxes.h"

namespace {

// Public deletions come in through the Body methods, which check arguments and access, ask the
// user, and then work on cached entries. DeleteMessagesBody goes through a caller's list of
// identifiers, while EmptyContents lists the folder's own cache directories and calls itself for
// subfolders; DeleteFolderBody and EmptyFolderBody are built on it. For an object that also lives
// on the server, the server item is removed first, then open tables are told while the object is
// still open, and its cache entry goes last. Counts are written back through WriteCounts, and the
// cache root is committed once a batch ends, even after a failure.
constexpr UINT IDS_EMPTYING_CANCELLED = 1057;
constexpr UINT IDS_DELETION_CANCELLED = 1058;
constexpr UINT IDS_CONFIRM_EMPTY = 1059;
constexpr UINT IDS_CONFIRM_DELETE_FOLDER = 1201;

constexpr ULONG kAssociatedMessageType = 0x45;

}  // namespace

int AskUser(ULONG_PTR window, UINT id) {
  const HWND owner = reinterpret_cast<HWND>(window);
  return AskYesNo(owner && IsWindow(owner) ? owner : nullptr, id);
}

// The path search stops at the end of the fixed-size identifier, so a path that fills its field
// without a terminating zero is not read past. The extension may stand anywhere in the path, not
// just at its end.
bool IsProviderChildEntry(const ProviderEntryId& entry, const char* extension) {
  if (entry.length != kEntryIdBytes && entry.length != kOldEntryIdBytes) return false;
  if (EntryIdKind(entry.copy) != kEntryIdKindProvider) return false;
  const char* path = reinterpret_cast<const char*>(entry.copy + kEntryIdPathOffset);
  const size_t length = strnlen(path, kEntryIdBytes - kEntryIdPathOffset);
  return std::string(path, length).find(extension) != std::string::npos;
}

// The entry is found by its composed name: record number 12 looks for "12.ams". MAPI_E_NOT_FOUND
// covers both a directory that does not open and a name that is not in it; DeleteMessagesBody
// skips such an entry, while EmptyContents stops on it.
HRESULT VNMAPIFolder::DeleteAssociatedEntry(ULONG number) {
  MAPIDirectory* directory = nullptr;
  if (FAILED(OpenChildDirectory(kAssociatedMessageType, FALSE, &directory)) || !directory) return MAPI_E_NOT_FOUND;
  const std::string name = std::to_string(number) + kPathAssociated;
  bool found = false;
  const HRESULT hr = DeleteChildEntries(*directory, [&](MAPIEntry& entry) -> HRESULT {
    if (name != entry.GetName()) return S_FALSE;
    // The result of DeleteChildEntries alone does not tell whether the name matched, so the
    // callback records it.
    found = true;
    return S_OK;
  });
  directory->Release();
  if (FAILED(hr)) return hr;
  return found ? S_OK : MAPI_E_NOT_FOUND;
}

bool VNMAPIFolder::IsStoreSpecialFolder(VNMAPIFolder* folder) {
  VNDescriptorStore* store = GetDescriptorStore();
  ULONG tag = 0;
  // Only an exact S_OK counts as a match; other success codes and a missing descriptor store both
  // mean an ordinary folder.
  return store && store->FindSpecialFolderByEntryId(folder->descriptor_.EntryId(), &tag) == S_OK;
}

HRESULT VNMAPIFolder::OpenMessageOfEntry(const BYTE* entryId, VNMAPIMessage** message) {
  // The folder's own factory: a loaded message whose entry keeps only its server record
  // opens from that record, and the posted-items folder makes its own kind of message.
  return CreateMessageObject(entryId, 0, message);
}

HRESULT VNMAPIFolder::WriteCounts(const std::vector<SPropValue>& counts) {
  if (counts.empty()) return S_OK;
  // SetPropsAndSave takes a writable array, so it gets a copy and the caller's values stay as they
  // were for the tag list below.
  std::vector<SPropValue> values = counts;
  HRESULT hr = SetPropsAndSave(static_cast<ULONG>(values.size()), values.data());
  // The next GetProps reads the counts back from the cache.
  MarkForReread();
  // The modified event names just the tags written, and is sent only when the save succeeded.
  if (SUCCEEDED(hr) && store_) {
    MAPIPropTagList list(static_cast<ULONG>(counts.size()));
    for (const SPropValue& value : counts) list.Append(value.ulPropTag);
    store_->NotifyObjectEvent(this, const_cast<LPSPropTagArray>(list.Tags()), fnevObjectModified);
  }
  return hr;
}

HRESULT VNMAPIFolder::DeleteMessagesBody(LPENTRYLIST list, ULONG_PTR window, ULONG flags) {
  if (!(descriptor_.GetAccess() & MAPI_ACCESS_MODIFY)) return E_ACCESSDENIED;
  // A null lpbin is accepted only together with a zero count.
  if (!list || (list->cValues && !list->lpbin)) return E_INVALIDARG;
  // Every entry is checked before anything is deleted.
  std::vector<ProviderEntryId> entries(list->cValues);
  for (ULONG i = 0; i < list->cValues; ++i) {
    entries[i].Set(list->lpbin[i].cb, list->lpbin[i].lpb);
    if (!IsProviderChildEntry(entries[i], kPathMessage) && !IsProviderChildEntry(entries[i], kPathAssociated))
      return E_INVALIDARG;
  }
  // The question needs both the flag and a window; without either, deletion goes ahead unasked.
  // MAPI_W_PARTIAL_COMPLETION is a warning, so a caller testing with FAILED does not notice a
  // refusal.
  if ((flags & MESSAGE_DIALOG) && window &&
      AskUser(window, IDS_CONFIRM_DELETE_ITEMS) != IDYES)
    return RecordError(MAPI_W_PARTIAL_COMPLETION, IDS_DELETION_CANCELLED);

  HRESULT result = 1;  // an empty list
  LONG messagesGone = 0, associatedGone = 0;
  for (ProviderEntryId& entry : entries) {
    if (IsProviderChildEntry(entry, kPathMessage)) {
      VNMAPIMessage* message = nullptr;
      result = OpenMessageOfEntry(entry.copy, &message);
      if (FAILED(result)) {
        // A message that is already gone does not stop the rest of the list. Other open failures
        // end the loop, but the commit, counts and broadcast below still run for what was deleted
        // before.
        if (result == MAPI_E_NOT_FOUND) continue;
        break;
      }
      // In server folders the server item goes first; when it stays, so does the message.
      if (GetKind() >= kFolderKindIpmSubtree && message->HasServerId()) {
        result = message->DeleteServerItem(FALSE);
        if (FAILED(result)) {
          static_cast<IMessage*>(message)->Release();
          continue;
        }
      }
      // The notice reads the row's identity from the open message, so it must come before the next
      // call, which gives up the reference; message must not be used after that.
      BroadcastChange(folder_change::kContentsRowDeleted, static_cast<IMessage*>(message), nullptr, nullptr);
      result = ReleaseAndDeleteCached(message, GetChildCacheDirectory());
      if (SUCCEEDED(result)) ++messagesGone;
    } else {
      result = DeleteAssociatedEntry(RecordNumberOfEntryId(entry.copy));
      if (result == MAPI_E_NOT_FOUND) continue;
      if (FAILED(result)) break;
      ++associatedGone;
    }
  }
  if (MAPICacheStore* cache = GetStore(); cache && cache->GetCacheRoot()) cache->GetCacheRoot()->Commit();
  std::vector<SPropValue> counts;
  if (associatedGone) {
    SPropValue value{};
    value.ulPropTag = PR_ASSOC_CONTENT_COUNT;
    // With a kept count of 10 and 3 deleted this writes 7; with 2 kept and 3 deleted it writes 0,
    // and -1 stays -1.
    value.Value.l = Lowered(itemData_.GetAssocContentCount(), associatedGone);
    counts.push_back(value);
  }
  if (messagesGone) {
    SPropValue value{};
    value.ulPropTag = PR_CONTENT_COUNT;
    value.Value.l = Lowered(itemData_.GetContentCount(), messagesGone);
    counts.push_back(value);
  }
  WriteCounts(counts);
  BroadcastChange(folder_change::kContentCounts | folder_change::kReloadContents, nullptr, nullptr, nullptr);
  return result;
}

// Takes over the caller's reference to the message, on failure too. The identifier is copied first
// because its bytes belong to the message being released.
HRESULT VNMAPIFolder::ReleaseAndDeleteCached(VNMAPIMessage* message, MAPIDirectory* heldDirectory) {
  // The message lets go of its cached object and the directory its writes kept open before
  // its entry goes; released afterwards it would write them back.
  BYTE entryId[kEntryIdBytes];
  std::memcpy(entryId, message->EntryIdBytes(), kEntryIdBytes);
  static_cast<IMessage*>(message)->Release();
  MAPICacheStore* cache = GetStore();
  if (!cache || !cache->GetCacheRoot()) return E_UNEXPECTED;
  MAPIDirectory* directory = heldDirectory;
  // The extra reference lets both cases end in the same Release. Only a directory opened here is
  // saved here; for one passed in, saving is left to its holder.
  if (directory) directory->AddRef();
  else OpenChildDirectory(MAPI_MESSAGE, TRUE, &directory);
  const HRESULT deleted = cache->GetCacheRoot()->DeleteObject(entryId, 1, directory);
  if (directory) {
    if (SUCCEEDED(deleted) && !heldDirectory) directory->Save(0);
    directory->Release();
  }
  return deleted;
}

// Runs the list deletion with one entry. Window and flags are 0, so no question is asked; entryId
// must point to kEntryIdBytes readable bytes.
HRESULT VNMAPIFolder::DeleteOneMessage(const BYTE* entryId) {
  SBinary entry{kEntryIdBytes, const_cast<BYTE*>(entryId)};
  ENTRYLIST list{1, &entry};
  return DeleteMessagesBody(&list, 0, 0);
}

HRESULT VNMAPIFolder::EmptyContents(ULONG flags) {
  // In a nested call the enclosing folder's own server deletion takes the contents along, so
  // messages and subfolders are removed from the cache only.
  const bool serverDeletes = !(flags & kEmptyNested) && descriptor_.GetBaseTypeCode() > kTypeServer;
  const bool loading = (flags_ & kFolderFlagRefreshing) != 0;
  LONG failed = 0;
  HRESULT negative = S_OK;

  // Messages, then associated messages: each entry's object goes from the cache.
  for (const ULONG type : {ULONG{MAPI_MESSAGE}, kAssociatedMessageType}) {
    if (!(flags & (type == MAPI_MESSAGE ? kEmptyMessages : kEmptyAssociated))) continue;
    MAPIDirectory* directory = nullptr;
    if (FAILED(OpenChildDirectory(type, FALSE, &directory)) || !directory) continue;
    // Names are gathered and the directory released before the first deletion, because deleting
    // changes the very list being walked. Empty slots in the list come back null and are passed
    // over.
    std::vector<std::string> names;
    MAPIEntryList& list = directory->Entries();
    for (int i = 0; i < list.GetCapacity(); ++i)
      if (MAPIEntry* entry = list.GetAt(i)) names.emplace_back(entry->GetName());
    directory->Release();
    LONG deleted = 0;
    for (const std::string& name : names) {
      BYTE* entryId = nullptr;
      HRESULT hr = NewChildEntryId(name.c_str(), &entryId);
      if (SUCCEEDED(hr)) {
        if (type == MAPI_MESSAGE) {
          VNMAPIMessage* message = nullptr;
          hr = OpenMessageOfEntry(entryId, &message);
          if (SUCCEEDED(hr)) {
            // When the server refuses, hr skips both the row notice and the cache deletion, so the
            // message stays visible and the loop ends.
            if (serverDeletes && message->HasServerId()) hr = message->DeleteServerItem(FALSE);
            // Outlook redraws an open contents table only on the row's notification; a load
            // in progress rebuilds the rows itself.
            if (SUCCEEDED(hr) && !loading)
              BroadcastChange(folder_change::kContentsRowDeleted, static_cast<IMessage*>(message), nullptr, nullptr);
            if (SUCCEEDED(hr)) {
              MAPIObjectPtr handle(message);
              hr = handle.Delete();
            }
            static_cast<IMessage*>(message)->Release();
          }
        } else {
          hr = DeleteAssociatedEntry(RecordNumberOfEntryId(entryId));
        }
        MAPIFreeBuffer(entryId);
      }
      if (FAILED(hr)) {
        ++failed;
        negative = hr;
        break;
      }
      ++deleted;
    }
    SPropValue value{};
    value.ulPropTag = type == MAPI_MESSAGE ? PR_CONTENT_COUNT : PR_ASSOC_CONTENT_COUNT;
    // Of five entries with the third failing, two were deleted and 3 is written, which includes
    // the failed one. The count comes from the directory listing, so it also replaces a kept count
    // that was out of date.
    value.Value.l = static_cast<LONG>(names.size()) - deleted;
    // The open tables compare their rows with the counts the folder keeps.
    if (type == MAPI_MESSAGE) itemData_.SetContentCount(value.Value.l);
    else itemData_.SetAssocContentCount(value.Value.l);
    WriteCounts({value});
    // One failed entry ends the whole emptying: the remaining type is not started and the
    // subfolders are not touched.
    if (FAILED(negative)) break;
  }

  if (SUCCEEDED(negative) && (flags & kEmptySubfolders)) {
    MAPIDirectory* directory = nullptr;
    if (SUCCEEDED(OpenChildDirectory(MAPI_FOLDER, TRUE, &directory)) && directory) {
      std::vector<std::string> names;
      MAPIEntryList& list = directory->Entries();
      for (int i = 0; i < list.GetCapacity(); ++i)
        if (MAPIEntry* entry = list.GetAt(i)) names.emplace_back(entry->GetName());
      directory->Release();
      LONG stayed = 0;
      for (const std::string& name : names) {
        VNMAPIFolder* child = nullptr;
        HRESULT hr = OpenChildFolder(name.c_str(), &child);
        // Special folders are spared only directly under the IPM subtree and only on request. They
        // count as stayed, so the totals written below still include them.
        if (SUCCEEDED(hr) && (flags & kEmptyKeepSpecial) && GetKind() == kFolderKindIpmSubtree &&
            IsStoreSpecialFolder(child)) {
          static_cast<IVNMapiFolder*>(child)->Release();
          ++stayed;
          continue;
        }
        if (SUCCEEDED(hr)) {
          // Flags 0xD become 0x8005 for the child: messages and subfolders still go, associated
          // messages are not deleted one by one, and the nested bit turns off server deletes at
          // every level below.
          hr = child->EmptyContents((flags & ~kEmptyAssociated) | kEmptyNested);
          // During a load the child leaves the cache only; neither the server item nor the open
          // tables are touched.
          if (SUCCEEDED(hr) && !loading) {
            if (serverDeletes) hr = child->DeleteServerItem(FALSE);
            if (SUCCEEDED(hr))
              BroadcastChange(folder_change::kSubfolderRowGone, static_cast<IVNMapiFolder*>(child), nullptr, nullptr);
          }
          if (SUCCEEDED(hr)) {
            MAPIObjectPtr handle(child);
            hr = handle.Delete();
          }
          static_cast<IVNMapiFolder*>(child)->Release();
        }
        if (FAILED(hr)) {
          ++failed;
          ++stayed;
          negative = hr;
          break;
        }
      }
      SPropValue values[2] = {};
      values[0].ulPropTag = kPropSubfolderCount;
      values[0].Value.l = stayed;
      values[1].ulPropTag = PR_SUBFOLDERS;
      // With four subfolders and one special folder kept, a full run writes a count of 1 and true;
      // with none kept, 0 and false.
      values[1].Value.b = stayed != 0;
      itemData_.SetSubfolderCount(stayed);
      itemData_.SetHasSubfolders(stayed != 0 ? 1 : 0);
      WriteCounts({values[0], values[1]});
    }
  }
  if (MAPICacheStore* cache = GetStore(); cache && cache->GetCacheRoot()) cache->GetCacheRoot()->Commit();
  if (FAILED(negative)) return negative;
  return failed ? RecordError(MAPI_W_PARTIAL_COMPLETION, IDS_DELETION_CANCELLED) : S_OK;
}

HRESULT VNMAPIFolder::DeleteFolderBody(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG_PTR window, ULONG flags) {
  if (cbEntryID != kEntryIdBytes || !lpEntryID) return E_INVALIDARG;
  // Folders directly under the IPM subtree, and kinds ordered before it, cannot have their
  // subfolders deleted here.
  if (GetKind() <= kFolderKindIpmSubtree) return E_ACCESSDENIED;
  VNMAPIFolder* folder = nullptr;
  HRESULT hr = OpenChildFolderFromEntry(reinterpret_cast<const BYTE*>(lpEntryID), &folder);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  HeldRef<IVNMapiFolder> held(folder);
  LONG messages = 0, subfolders = 0;
  if (FAILED(folder->CountCachedChildren(MAPI_MESSAGE, &messages))) messages = 0;
  if (FAILED(folder->CountCachedChildren(MAPI_FOLDER, &subfolders))) subfolders = 0;
  // The larger of the cached and the kept count decides, so 0 cached but 12 kept still refuses
  // without DEL_MESSAGES. An unknown count of -1 loses to the cached 0.
  messages = std::max(messages, folder->itemData_.GetContentCount());
  subfolders = std::max(subfolders, folder->itemData_.GetSubfolderCount());
  if (messages > 0 && !(flags & DEL_MESSAGES)) return MAPI_E_HAS_MESSAGES;
  if (subfolders > 0 && !(flags & DEL_FOLDERS)) return MAPI_E_HAS_FOLDERS;
  if ((flags & FOLDER_DIALOG) && window &&
      AskUser(window, IDS_CONFIRM_DELETE_FOLDER) != IDYES)
    return RecordError(MAPI_W_PARTIAL_COMPLETION, IDS_DELETION_CANCELLED);
  // The caller's DEL_MESSAGES and DEL_FOLDERS bits serve directly as the emptying flags. The
  // nested bit keeps this step to the cache, since the folder's single server deletion follows.
  hr = folder->EmptyContents(flags | kEmptyNested);
  if (SUCCEEDED(hr)) hr = folder->DeleteServerItem(TRUE);
  if (SUCCEEDED(hr)) {
    // The count is lowered before the broadcast because the broadcast copies it to the other open
    // objects of this folder. The row notice in turn needs the child while it is still open and
    // cached.
    itemData_.AdjustSubfolderCount(-1);
    BroadcastChange(folder_change::kSubfolderRowGone | folder_change::kSubfolderCounts,
                    static_cast<IVNMapiFolder*>(folder), nullptr, nullptr);
    MAPIObjectPtr handle(folder);
    hr = handle.Delete();
  }
  return hr;
}

HRESULT VNMAPIFolder::EmptyFolderBody(ULONG_PTR window, ULONG flags) {
  // Only kinds beyond the IPM subtree ask first; for the others the dialog flag has no effect and
  // emptying starts at once.
  if (GetKind() > kFolderKindIpmSubtree && (flags & FOLDER_DIALOG) && window &&
      AskUser(window, IDS_CONFIRM_EMPTY) != IDYES)
    return RecordError(MAPI_W_PARTIAL_COMPLETION, IDS_EMPTYING_CANCELLED);
  // DEL_ASSOCIATED is kEmptyAssociated.
  return EmptyContents(flags | kEmptyMessages | kEmptySubfolders);
}

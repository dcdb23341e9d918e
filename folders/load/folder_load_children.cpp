// Loading a folder's children through the item interface: the refresh entry points, the
// switch by server class, the request a load makes of the folder's server item and the
// answers it turns into results.
#include "folders/load/folder_load_children.h"

#include <algorithm>

#include "folders/load/failed_folder_loads.h"
#include "folders/load/folder_load_store.h"
#include "folders/load/folder_load_support.h"
#include "folders/folder_home_page.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/cache/store_cache_root.h"
#include "storekit/tables/table_engine.h"
#include "messages/message_prop_names.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "storekit/server_object_base.h"
#include "server/progress_ui.h"
#include "support/system_strings.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/server.h"
#include "vnclient/status.h"

namespace {

// Kinds and classes a load tests.
constexpr int kKindServerFolder = 13;  // kinds above are server folders
constexpr int kClassStoreFolder = 0;
constexpr int kClassServer = 1;

constexpr ULONG kServerVersionMasked = 0x40000;  // masks and scopes from above this version
constexpr ULONG kServerVersionFullContainerProps = 0x50000;

// OptionWord bits a load reads.
constexpr ULONG kOptions2KeepContainerFetch = 0x2;
constexpr ULONG kOptions2ContentsProgress = 0x80;
constexpr ULONG kOptions3ContentsByOption = 0x200000;

// Request masks of each mode.
constexpr ULONG kHierarchySkipMask = 0xFFFEFA5D;
constexpr ULONG kHierarchySecondMaskBoard = 0xCFFFFFFD;
constexpr ULONG kHierarchySecondMask = 0x4FFFFFEF;
constexpr ULONG kContentsByOptionWanted = 0x10546;
constexpr ULONG kContentsByOptionSecondMask = 0x8FFFFFB9;
constexpr ULONG kDefaultWanted = 0x507F6;
constexpr ULONG kDefaultBase = 0x80000806;
constexpr ULONG kCalendarBase = 0x300001FE;
constexpr ULONG kContainerWanted = 0x1D07F6;
constexpr ULONG kContainerBase = 0x80001042;
constexpr ULONG kCalendarWanted = 0x1030A;
constexpr ULONG kWeblogWanted = 0x1D07FE;
// XOR with this value turns the low 28 bits of a base into their complement and leaves the top
// four as they are: kDefaultBase 0x80000806 becomes 0x8FFFF7F9, and a base of 0 becomes
// 0x0FFFFFFF.
constexpr ULONG kSecondMaskFlip = 0x0FFFFFFF;
constexpr ULONG kWantedProperties = 0x1;

constexpr ULONG kBodyPropertyId = 0x1000;
constexpr LONG kProgressLoadItems = 50;
constexpr LONG kProgressOpened = 5;
constexpr LONG kProgressDone = 100;
constexpr LONG kWorkspaceStatusCancelled = -1;

// These two classes can take the PROPFIND route in RefreshFromServer and the by-option contents
// request in LoadOwnChildren, so adding a class here changes both paths as well as the masks it
// gets.
bool IsContainerClass(int classCode) {
  return classCode == kServerClassCollection || classCode == kServerClassWorkspace;
}

// The item's request masks, kept and given back around one fetch.
class MaskedRequest {
 public:
  // The item's own masks are read before the new ones go in, since the destructor has nothing else
  // to restore them from. The item is borrowed without a reference and must outlive this object.
  MaskedRequest(IItemObj* item, ULONG skipMask, ULONG secondMask) : item_(item) {
    item_->GetSkipMasks(&keptFirst_, &keptSecond_);
    item_->SetSkipMasks(skipMask, secondMask);
    item_->SetOptions(vnclient::kOptionsSet | kLoadItemOptionMasked);
  }
  // Undoes the constructor in reverse: the masked option is cleared first, then the kept masks
  // return. Being a destructor, it runs however the fetch ends.
  ~MaskedRequest() {
    item_->SetOptions(vnclient::kOptionsClear | kLoadItemOptionMasked);
    item_->SetSkipMasks(keptFirst_, keptSecond_);
  }
  MaskedRequest(const MaskedRequest&) = delete;
  MaskedRequest& operator=(const MaskedRequest&) = delete;

 private:
  IItemObj* item_;
  ULONG keptFirst_ = 0;
  ULONG keptSecond_ = 0;
};

void AddFetchProperty(IItemObj* item, const WCHAR* name) {
  BString text;
  text.Assign(name);
  item->AddFetchProperty(text.GetBstr());
}

// A VT_I4 variant owns no memory, so the value needs no VariantClear after the call.
void SetRequestNumber(IItemObj* item, const WCHAR* name, LONG number) {
  BString text;
  text.Assign(name);
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_I4;
  value.lVal = number;
  item->SetRequestParameter(text.GetBstr(), value);
}

void SetQueryScope(IItemObj* item, LONG scope, const WCHAR* classFilter) {
  BString filter;
  if (classFilter) filter.Assign(classFilter);
  item->SetQueryOptions(scope, filter.GetBstr());
}


}  // namespace

// PROP_ID drops the type half of a tag, so 0x1000001F and 0x1000001E both match as 0x1000. A table
// without columns gets level 2, the same as one whose columns lack the body.
int ChildPropsLevelAfterMalformedRetry(const SPropTagArray* contentsColumns) {
  if (!contentsColumns) return kChildPropsAfterMalformed;
  for (ULONG i = 0; i < contentsColumns->cValues; ++i)
    if (PROP_ID(contentsColumns->aulPropTag[i]) == kBodyPropertyId) return kChildPropsReduced;
  return kChildPropsAfterMalformed;
}

// ---- The tables' refreshes --------------------------------------------------------------

HRESULT VNMAPIFolder::RefreshHierarchy(MAPITable* table, MAPIDirectory** directory) {
  if (directory) *directory = nullptr;
  itemData_.ClearChangeBits(FolderItemData::kChangedSubfolders);
  LONG count = itemData_.GetSubfolderCount();
  // Both spellings of an unknown count are brought to -1, so the single test below sends either of
  // them straight to the server.
  if (count == kUnknownCount16) count = -1;
  ULONG selector = kRefreshSubfolders;
  if (count != -1) {
    MAPIDirectory* cached = nullptr;
    if (SUCCEEDED(OpenChildDirectory(MAPI_FOLDER, FALSE, &cached)) && cached) {
      if (cached->Entries().GetCount() == count) {
        if (directory) *directory = cached;
        else cached->Release();
        return 1;
      }
      cached->Release();
    }
    // The stored count has just been disproved, so it is marked unknown before the load. If the
    // load fails, the next refresh then goes to the server instead of comparing with the old
    // number again.
    itemData_.SetSubfolderCount(-1);
    selector = kRefreshPartialReload | kRefreshSubfolders;
  }
  const HRESULT hr = RefreshFromServer(selector, directory, nullptr, table, nullptr);
  if (SUCCEEDED(hr)) {
    // Runs after the load because it copies this folder's counts as they stand at that moment, and
    // only the kinds of count that the selector names.
    CopyCountsToTwins(selector);
    DiscardRefreshedFolderNotes(table);
  }
  return hr;
}

// Goes on to the server path only when cachedOnly is zero and the failed-load list contains this
// folder. In the other cases it hands out the cached directory and returns 1, even if none could
// be opened, so a caller must test the directory for null as well as the result.
HRESULT VNMAPIFolder::RefreshContents(MAPITable* table, MAPIDirectory** directory, int cachedOnly) {
  if (directory) *directory = nullptr;
  if (cachedOnly || FailedFolderLoadList::Process().Contains(this) == 0) {
    MAPIDirectory* held = nullptr;
    if (childCache_.IsActive()) {
      if (childCache_.Acquire(TRUE) >= 0) {
        held = childCache_.Held();
        // The caller's reference is taken while the cache is still acquired, since the Release
        // that follows gives up this method's hold on it.
        if (held) held->AddRef();
        childCache_.Release(FALSE);
      }
    } else {
      OpenChildDirectory(kChildMessages, TRUE, &held);
    }
    if (directory) *directory = held;
    else if (held) held->Release();
    return 1;
  }
  itemData_.ClearChangeBits(FolderItemData::kChangedContents);
  LONG count = itemData_.GetContentCount();
  if (count == kUnknownCount16) count = -1;
  ULONG selector = kRefreshContents;
  if (count != -1) {
    // One read of the directory both counts the cached messages and hands them out: a large
    // folder's directory is not read twice.
    MAPIDirectory* cached = nullptr;
    if (SUCCEEDED(OpenChildDirectory(kChildMessages, FALSE, &cached)) && cached &&
        cached->Entries().GetCount() == count) {
      if (directory) *directory = cached;
      else cached->Release();
      return 1;
    }
    if (cached) cached->Release();
    // As with the hierarchy, a count that does not match the cached directory is dropped before
    // the load, so that a failed load does not leave it behind as known.
    itemData_.SetContentCount(-1);
    selector = kRefreshPartialReload | kRefreshContents;
  }
  childCache_.Release(TRUE);
  const HRESULT hr = RefreshFromServer(selector, nullptr, directory, nullptr, table);
  if (SUCCEEDED(hr)) {
    CopyCountsToTwins(selector);
    DiscardRefreshedFolderNotes(table);
  }
  return hr;
}

// Keeps other open objects for the same folder in step after a load. Each kind of count is copied
// only if its selector bit is set: 0x8002 passes on the subfolder count and leaves the twins'
// content count alone. The change bit is set on the twin along with the count.
void VNMAPIFolder::CopyCountsToTwins(ULONG selector) {
  OpenObjectList* open = store_ ? store_->GetOpenFolders() : nullptr;
  if (!open) return;
  ForEachTwinFolder(this, [&](VNMAPIFolder* twin) {
    if (selector & kRefreshSubfolders) {
      twin->itemData_.SetSubfolderCount(itemData_.GetSubfolderCount());
      twin->itemData_.SetChangeBits(FolderItemData::kChangedSubfolders);
    }
    if (selector & kRefreshContents) {
      twin->itemData_.SetContentCount(itemData_.GetContentCount());
      twin->itemData_.SetChangeBits(FolderItemData::kChangedContents);
    }
  });
}

// ---- RefreshFromServer ------------------------------------------------------------------

HRESULT VNMAPIFolder::RefreshFromServer(ULONG selector, MAPIDirectory** folderDirectory,
                                        MAPIDirectory** messageDirectory, MAPITable* hierarchyTable,
                                        MAPITable* contentsTable) {
  if (folderDirectory) *folderDirectory = nullptr;
  if (messageDirectory) *messageDirectory = nullptr;
  // Selector 0 becomes 0x8007, which holds the subfolder, contents and partial reload bits. The
  // replacement comes first because each later test reads the selector bits.
  if (selector == 0) selector = kRefreshDefault;
  // Stays set until the switch is done. Every case leaves by break and not by return, since a
  // return in between would skip both the clearing of this flag and the notice at the end.
  flags_ |= kFolderFlagRefreshing;
  MAPIPropTagList tags(kRefreshTagCapacity);
  DirectoryRef folders, messages;
  // Directories are opened up front only for the tables passed in. The cases below open the others
  // once a load has brought children to put in them.
  if (hierarchyTable) OpenChildDirectory(MAPI_FOLDER, TRUE, folders.out());
  if (contentsTable) OpenChildDirectory(kChildMessages, TRUE, messages.out());

  const auto options = CurrentOptions();
  const int classCode = descriptor_.GetTypeCode();
  std::unique_ptr<VNClientProgressUI> progress;
  if ((selector & kRefreshAlwaysProgress) ||
      ((selector & kRefreshContents) && classCode > kClassServer && (options->OptionWord2 & kOptions2ContentsProgress))) {
    // Below a threshold of 1 only 0 makes a window; otherwise a folder whose stored record
    // lists more children than the threshold, or has no count, gets one.
    const LONG threshold = options->ProgressShowThreshold;
    LONG children = 0;
    // With a threshold of 50, 51 children bring up the window and 50 do not. A negative threshold
    // shows none, and a failed count is treated as a large folder.
    const bool window = threshold < 1 ? threshold == 0 : FAILED(GetChildItemCount(&children)) || threshold < children;
    if (window) progress = std::make_unique<VNClientProgressUI>();
  }

  HRESULT hr = S_OK;
  switch (classCode) {
    case kClassStoreFolder:
      if (GetKind() < kFolderKindIpmSubtree) hr = RecountFromCache(this, selector, folders, messages, tags);
      break;
    case kClassServer:
      if (!(selector & kRefreshSubfolders)) {
        // 1 is a success code, so a server folder asked for contents alone still passes through
        // the common ending, where directories are saved and handed out.
        hr = 1;
        if (IsHomePageDisabled() == 1) hr = RecountFromCache(this, selector & ~kRefreshSubfolders, folders, messages, tags);
        break;
      } else {
        IItemCollection* children = nullptr;
        // Removing the contents bit makes this a hierarchy-only request: 0x8007 goes down as
        // 0x8003. SyncRootChildren below still gets the full selector.
        hr = LoadChildrenFromServer(selector & ~kRefreshContents, progress.get(), nullptr, &children);
        if (hr == S_OK && children) {
          if (!folders) OpenChildDirectory(MAPI_FOLDER, TRUE, folders.out());
          hr = SyncRootChildren(selector, children, folders.get(), &tags);
        }
        if (children) children->Release();
      }
      break;
    case kServerClassCollection:
    case kServerClassCalendar:
    case kServerClassBoard:
    case kServerClassWorkspace:
    case kServerClassWeblog:
    // A wiki lists its pages as any other container does (it is no PROPFIND class).
    case kServerClassWiki: {
      // PROPFIND is used when subfolders are not asked for, the legacy option is off, the folder
      // has an object id and its class is a collection or workspace. If one of these fails, the
      // load goes through the item interface.
      const bool byPropfind = !(selector & kRefreshSubfolders) && !(options->OptionWord4 & kOptions4LegacyDirQuery) &&
                              descriptor_.GetObjectId() != 0 && IsContainerClass(classCode);
      if (byPropfind) {
        // The load may swap the directory, so it gets the bare pointer and whatever it leaves
        // there goes back into messages. Without that step the common ending would neither save
        // the directory nor hand it to the caller.
        MAPIDirectory* loaded = messages.release();
        hr = LoadContentsByPropfind(selector, progress.get(), contentsTable, &loaded, &tags);
        if (loaded) *messages.out() = loaded;
        break;
      }
      IItemCollection* children = nullptr;
      // Each of the two known failures is retried once with its own selector bit. The tests form
      // an else-if chain, so a retry after a malformed reply that then comes back as too large is
      // not sent a third time.
      hr = LoadChildrenFromServer(selector, progress.get(), contentsTable, &children);
      if (hr == kLoadMalformedReply)
        hr = LoadChildrenFromServer(selector | kRefreshRetryMalformed, progress.get(), contentsTable, &children);
      else if (hr == kLoadRequestTooLarge)
        hr = LoadChildrenFromServer(selector | kRefreshRetryReduced, progress.get(), contentsTable, &children);
      // The bit is set by LoadOwnChildren when the server's name for the folder differs from the
      // stored one. It is cleared before the update so that one change is handled once, and the
      // two tags tell listeners what to read again.
      if (hr == S_OK && (serverChange_ & kServerChangeName)) {
        serverChange_ &= ~kServerChangeName;
        IItemObj* own = nullptr;
        if (SUCCEEDED(NewServerItemWithProps(&own)) && own) {
          UpdateFromItemRecord(own);
          own->Release();
        }
        tags.Append(PR_DISPLAY_NAME_W);
        tags.Append(PR_LAST_MODIFICATION_TIME);
      }
      if (hr == S_OK && children) {
        // A directory is needed for each kind of child the selector names, even when no table was
        // passed for it, so a missing one is opened before the sync gets the raw pointers.
        if ((selector & kRefreshSubfolders) && !folders) OpenChildDirectory(MAPI_FOLDER, TRUE, folders.out());
        if ((selector & kRefreshContents) && !messages) OpenChildDirectory(kChildMessages, TRUE, messages.out());
        // The row cache is sized from the loaded children before the sync and cleared after it.
        // Both steps depend on the same flag, so the cache is not cleared here when the reset did
        // not succeed.
        const bool sizeRows = contentsTable && ResetContentsRowCache() == S_OK;
        if (sizeRows) SizeRowCacheFor(this, children, contentsTable);
        hr = SyncChildrenFromItems(selector, children, progress.get(), folders.get(), messages.get(), &tags);
        if (sizeRows) ClearContentsRowCache();
      }
      if (children) children->Release();
      break;
    }
    case kServerClassCustomObject:
      hr = MAPI_E_NOT_FOUND;
      break;
    default:
      break;
  }

  flags_ &= ~kFolderFlagRefreshing;
  // Tests for success and not for S_OK, so results such as 1 and kLoadCancelled also save the
  // directories and hand them over. Release moves the reference to the caller; on failure the out
  // pointers keep the null set at the start.
  if (SUCCEEDED(hr)) {
    if (folders) folders->Save(1);
    if (messages) messages->Save(0);
    if (folderDirectory) *folderDirectory = folders.release();
    if (messageDirectory) *messageDirectory = messages.release();
    if ((selector & kRefreshHomePage) && GenerateFolderHomePage(this) == S_OK) tags.Append(PR_FOLDER_WEBVIEWINFO);
  }
  // Runs after failures too. When the selector forbids notices, the announce-name flag stays set,
  // so the next refresh that may notify still reports the name. All tags go out in one event.
  if (!(selector & kRefreshNoNotice)) {
    if (flags_ & kFolderFlagAnnounceName) {
      flags_ &= ~kFolderFlagAnnounceName;
      tags.Append(PR_DISPLAY_NAME_W);
    }
    if (tags.Count() > 0 && store_)
      store_->NotifyObjectEvent(this, const_cast<SPropTagArray*>(tags.Tags()), fnevObjectModified);
  }
  if (progress) progress->Close();
  return hr;
}

// ---- LoadChildrenFromServer -------------------------------------------------------------

HRESULT VNMAPIFolder::LoadChildrenFromServer(ULONG selector, VNClientProgressUI* progress, MAPITable* contentsTable,
                                             IItemCollection** children) {
  // A personal collection takes a load of its own. The test is on the object's C++ type and not on
  // its class code, so it holds whatever the descriptor says.
  if (dynamic_cast<VNMAPIPersonalCollection*>(this))
    return LoadChildrenWithWorkspaces(selector, progress, contentsTable, children);
  return LoadOwnChildren(selector, progress, contentsTable, children);
}

// With a contents table the item asks for the properties behind its columns, the mail
// fields and, for boards, the expiry, as a load by PROPFIND names them.
HRESULT VNMAPIFolder::LoadOwnChildren(ULONG selector, VNClientProgressUI* progress, MAPITable* contentsTable,
                                      IItemCollection** children) {
  if (!children) return E_POINTER;
  *children = nullptr;
  IItemObj* item = nullptr;
  HRESULT hr = NewServerItem(&item);
  if (FAILED(hr)) return hr;
  if (!item) return E_NOINTERFACE;
  // From here the reference belongs to ownItem, so the returns below need no Release.
  ItemRef ownItem(item);

  const std::u16string& name = descriptor_.GetDisplayName();
  if (progress) {
    const bool retry = (selector & (kRefreshRetryReduced | kRefreshRetryMalformed)) != 0;
    progress->SetPercentSteps(true);
    progress->StartFormatted(0, 0, kProgressLoadItems, kProgressLoadItems,
                             LoadResourceFormat(retry ? IDS_LOAD_RETRYING : IDS_LOAD_OPENING).c_str(), name.c_str());
    progress->Step(kProgressOpened, kProgressDone);
    // Changes only this call's copy of the selector. It suppresses the retrieving notice, which
    // the window replaces, and also the comparison of the folder's name with the server's further
    // down.
    selector |= kRefreshProgressShown;
  }

  const auto options = CurrentOptions();
  const int classCode = descriptor_.GetTypeCode();
  const bool subfolders = (selector & kRefreshSubfolders) != 0;
  const bool contents = (selector & kRefreshContents) != 0;
  const bool contentsByOption =
      !subfolders && contents && (options->OptionWord3 & kOptions3ContentsByOption) && IsContainerClass(classCode);
  const bool hierarchyOnly = subfolders && !contents;

  ULONG fetchFlags = 0;
  item->GetFetchFlags(&fetchFlags);
  fetchFlags |= kLoadFetchFlagsAdded;
  // The hierarchy mask 0xC0040 takes out both the container children (0x40000) and the full child
  // properties (0x80000); the partial mask 0x40040 leaves the latter. The full-property bit can
  // therefore reach the mask choice below only if the keep option is on and contents are wanted or
  // subfolders are not.
  if (hierarchyOnly || !(options->OptionWord2 & kOptions2KeepContainerFetch)) fetchFlags &= ~kLoadFetchFlagsHierarchyCleared;
  else if (selector & kRefreshPartialReload) fetchFlags &= ~kLoadFetchFlagsPartialCleared;
  item->SetFetchFlags(fetchFlags);

  if (!(selector & kRefreshProgressShown) && !hierarchyOnly) {
    const std::u16string shown = descriptor_.GetBaseTypeCode() == kClassServer ? ServerNameOf(this) : name;
    SendLoadNotice(this, IDS_LOAD_RETRIEVING, shown.c_str());
  }

  // Starts at 0 because the result of the lookup is not tested: a version that stays unset counts
  // as older than 0x40000.
  ULONG serverVersion = 0;
  ServerVersionOf(this, &serverVersion);
  const bool extendScope = (options->OptionWord3 & kOptions3ExtendClassScope) != 0;
  ULONG childrenFlags = 0;
  ULONG skipMask = 0, secondMask = 0;
  bool masked = true;
  // The order of the branches matters. Subfolders alone and contents by option use masks at any
  // server version; only what is left is split at 0x40000, into a plain fetch below it and masks
  // built from wanted and base from it upwards.
  if (hierarchyOnly) {
    // Strictly above: a server at exactly 0x40000 gets the masks below but no query scope.
    if (serverVersion > kServerVersionMasked) {
      if (extendScope) SetQueryScope(item, kQueryScopeLevel, nullptr);
      else SetQueryScope(item, kQueryScopeItem, kRootClassFilter);
    }
    skipMask = kHierarchySkipMask;
    secondMask = classCode == kServerClassBoard ? kHierarchySecondMaskBoard : kHierarchySecondMask;
  } else if (contentsByOption) {
    if (contentsTable) {
      // After a retry for a request that asked too much the reduced set stands.
      const int level = (selector & kRefreshRetryReduced)     ? kChildPropsReduced
                        : (selector & kRefreshRetryMalformed) ? ChildPropsLevelAfterMalformedRetry(contentsTable->Columns())
                                                              : kChildPropsFull;
      RequestChildProps(classCode, item, &fetchFlags, contentsTable->Columns(), level);
    }
    skipMask = ~kContentsByOptionWanted;
    secondMask = kContentsByOptionSecondMask;
  } else if (serverVersion < kServerVersionMasked) {
    masked = false;
  } else {
    ULONG wanted = kDefaultWanted;
    ULONG base = classCode == kServerClassCalendar ? kCalendarBase : classCode == kServerClassBoard ? 0 : kDefaultBase;
    // Without full child properties the masks depend on class and version. A collection at version
    // 0x40000 asks for 0x507F6 and at 0x50000 for 0x1D07F6, both with base 0x80001042. A calendar
    // keeps the base chosen above.
    if (!(fetchFlags & kLoadFetchFullChildProps)) {
      if (IsContainerClass(classCode)) {
        wanted = serverVersion < kServerVersionFullContainerProps ? kDefaultWanted : kContainerWanted;
        base = kContainerBase;
      } else if (classCode == kServerClassCalendar) {
        wanted = kCalendarWanted;
      } else if (classCode == kServerClassWeblog) {
        wanted = kWeblogWanted;
        base = 0;
      } else {
        wanted = kContainerWanted;
        base = 0;
      }
    }
    if (contents) {
      // The address of fetchFlags is passed, and SetFetchFlags has already run, so a change made
      // to them here reaches the server through the argument of the fetch.
      if (contentsTable) RequestChildProps(classCode, item, &fetchFlags, contentsTable->Columns(), kChildPropsFull);
      if (classCode == kServerClassBoard) {
        SetRequestNumber(item, u"VNLoadChildrenDepth", kBoardLoadDepth);
        childrenFlags |= kLoadChildrenFlag;
      }
      if (serverVersion > kServerVersionMasked && !subfolders) SetQueryScope(item, kQueryScopeSubtree, nullptr);
    } else {
      // Subfolders alone took the first branch, so this point is reached when the selector names
      // neither subfolders nor contents.
      if (classCode == kClassServer) {
        AddFetchProperty(item, u"isAssociatedCollection");
      } else if (classCode == kServerClassCollection && (fetchFlags & kLoadFetchFullChildProps)) {
        AddFetchProperty(item, u"size");
        AddFetchProperty(item, u"getattachmentcount");
      }
      wanted |= kWantedProperties;
    }
    // The first mask lists what to skip, hence the complement: wanted 0x507F7 gives 0xFFFAF808.
    // The second is built from the base by the flip, which spares the top four bits.
    skipMask = ~wanted;
    secondMask = base ^ kSecondMaskFlip;
  }

  // The request, repeated while the server is busy.
  AttachItemErrorObject(item);
  LONG status = 0;
  // The first try and ten repeats make at most eleven fetches, with ten pauses of one second
  // between them. Each try builds its own MaskedRequest, so the item has its own masks back during
  // a pause.
  for (int attempt = 0;; ++attempt) {
    status = 0;
    if (masked) {
      MaskedRequest request(item, skipMask, secondMask);
      hr = ItemFetchChildren(item, fetchFlags | childrenFlags, progress, &status);
    } else {
      hr = ItemFetchChildren(item, fetchFlags | childrenFlags, progress, &status);
    }
    if (hr != S_OK || status != vnclient::kStatusBusy || attempt >= kBusyRetries) break;
    Sleep(kBusyPauseMs);
  }

  // An abort is kept out of the general failure branch, so it reaches the status handling at the
  // end and reports the item's own error text. E_ABORT with another latched status still counts as
  // a plain failure.
  const bool aborted = hr == E_ABORT && status == vnclient::kStatusAborted;
  if (FAILED(hr) && !aborted) {
    FailedFolderLoadList::Process().Add(this);
    SendLoadNotice(this, IDS_LOAD_UNKNOWN_ERROR, nullptr);
    RecordError(hr, IDS_LOAD_UNKNOWN_ERROR);
    TakeItemError(lastError_, item, S_OK, 0);
    return hr;
  }
  if (status == vnclient::kStatusOk || status == vnclient::kStatusOkPartial) {
    IItemCollection* list = nullptr;
    hr = item->GetChildren(kLoadChildrenFlag, &list);
    if (FAILED(hr) || !list) {
      FailedFolderLoadList::Process().Add(this);
      SendLoadNotice(this, IDS_LOAD_UNKNOWN_ERROR, nullptr);
      RecordError(FAILED(hr) ? hr : E_FAIL, IDS_LOAD_UNKNOWN_ERROR);
      return FAILED(hr) ? hr : E_FAIL;
    }
    if (hierarchyOnly && classCode == kServerClassWorkspace && !extendScope) KeepContainersOnly(list);
    bool storeRecord = false;
    // Only marks the change and has the item's record stored. RefreshFromServer later reads the
    // mark and renames the folder.
    if (GetKind() > kKindServerFolder && !(selector & kRefreshProgressShown)) {
      BString serverName;
      item->GetDisplayName(serverName.Receive());
      const WCHAR* shown = serverName.GetText() ? serverName.GetText() : u"";
      if (name != shown) {
        serverChange_ |= kServerChangeName;
        storeRecord = true;
      }
    }
    if (classCode == kServerClassBoard && contents) {
      itemData_.ReadExpire(item);
      storeRecord = true;
    }
    if (storeRecord) StoreItemRecord(item);
    // With the halfway bit the caller still has work to show in the same window, so the bar is not
    // run to its end here.
    if (progress && !(selector & kRefreshProgressHalfway)) progress->Step(kProgressDone, kProgressDone);
    *children = list;
    return S_OK;
  }
  FailedFolderLoadList::Process().Add(this);
  // kLoadCancelled is 4, a success code, and the list stays null. Callers must therefore compare
  // with S_OK before they use the children; SUCCEEDED alone would let a cancelled load through.
  if (status == vnclient::kStatusCancelled) return kLoadCancelled;
  LONG httpStatus = 0;
  item->GetHttpStatus(&httpStatus);
  // An unavailable service is reported as E_ABORT, like an abort, and a missing resource as
  // MAPI_E_NOT_FOUND. The other statuses stay E_FAIL.
  hr = E_FAIL;
  if (status == vnclient::kStatusAborted) hr = E_ABORT;
  else if (status == vnclient::kStatusHttpFailure && httpStatus == kHttpServiceUnavailable) hr = E_ABORT;
  else if (status == vnclient::kStatusHttpFailure && httpStatus == kHttpNotFound) hr = MAPI_E_NOT_FOUND;
  // Has to come before the text is read, because the notice shows what this call stores in
  // lastError_.
  TakeItemError(lastError_, item, hr, status);
  const WCHAR* text = lastError_.Text();
  if (text && *text) SendLoadNoticeText(this, text);
  else SendLoadNotice(this, IDS_LOAD_NETWORK_ERROR, nullptr);
  return hr;
}

HRESULT VNMAPIFolder::ItemFetchChildren(IItemObj* item, ULONG fetchFlags, VNClientProgressUI* progress, LONG* status) {
  if (!item || !status) return E_POINTER;
  *status = 0;
  LONG latched = 0;
  // An answer of 0 means a server error is latched. The fetch then ends with that status and sends
  // no request.
  if (GetLatchedServerError(&latched) == 0) {
    *status = latched;
    return E_ABORT;
  }
  IUnknown* window = progress ? ProgressWindowObject(progress) : nullptr;
  // The window is attached just for the fetch and its possible repeat, and detached before the
  // result is examined, so the item does not keep a progress object that the caller is about to
  // close.
  if (window) item->SetProgress(window);
  HRESULT hr = item->FetchChildren(fetchFlags, status);
  // Only a server's answer of status 0 to the container children sends the fetch again without
  // them; a fetch that is done has brought what was asked.
  if (hr == S_FALSE && *status == vnclient::kStatusOk && (fetchFlags & kLoadFetchContainerChildren))
    hr = item->FetchChildren(fetchFlags & ~kLoadFetchContainerChildren, status);
  if (window) item->SetProgress(nullptr);
  // S_FALSE means the server's answer is in the status. An abort is latched, which stops later
  // fetches early, and a request too large becomes the code that makes RefreshFromServer retry
  // with the reduced set. Other statuses return S_OK, so the caller must read the status before it
  // trusts the result.
  if (hr == S_FALSE) {
    LONG httpStatus = 0;
    item->GetHttpStatus(&httpStatus);
    if (*status == vnclient::kStatusAborted) {
      LatchServerError(*status);
      return E_ABORT;
    }
    if (*status == vnclient::kStatusRequestTooLarge) return kLoadRequestTooLarge;
    return S_OK;
  }
  return hr;
}

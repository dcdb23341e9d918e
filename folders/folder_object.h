// VNMAPIFolder: the MAPI folder of the provider. One object shows a folder that exists only
// in the store (the root, the IPM subtree, the views folder, folders the user creates) or a
// container of the server. Its properties live in one cached object of the store's object
// cache; its descriptor gives it its 152-byte entry identifier, kind and access; its
// FolderItemData its counts. It is handed to MAPI callers as IVNMapiFolder, whose locked
// methods run inside the store's critical section.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "folders/folder_child_cache.h"
#include "folders/folder_item_data.h"
#include "folders/laid_row_keys.h"
#include "folders/load/keyed_slots.h"
#include "messages/message_row_mode.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cached_prop_forwarding.h"
#include "storekit/tables/contents_table_folder.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/provider_object.h"
#include "storekit/tables/table_owner_folder.h"
#include "storekit/server_object_base.h"
#include "storekit/vncms_interfaces.h"
#include "server/folder_descriptor.h"
#include "support/com_object_base.h"
#include "support/interface_refs.h"

class MAPIDirectory;
class MAPIEntry;
class MAPIObject;
class MAPIPropTagList;
class MAPITable;
class MAPITableRowCache;
class MessageEntryRow;
class OpenObjectList;
class ReplyRecordBuilder;
class FolderTableNotices;
class VNClientProgressUI;
class VNFolderStore;
class VNMAPIAssociatedMessage;
class VNMAPIMessage;
class VnXmlObject;
struct IItemCollection;
struct IItemObj;
struct ServerItemRowRecord;

// The folder flags word.
inline constexpr ULONG kFolderFlagRefused = 0x2;            // the folder may not be saved
inline constexpr ULONG kFolderFlagPropsChanged = 0x4;       // properties written since the last save
inline constexpr ULONG kFolderFlagRefreshing = 0x100;       // a refresh from the server runs
inline constexpr ULONG kFolderFlagUpdateContainer = 0x1000; // the server container must be updated
inline constexpr ULONG kFolderFlagNewContainer = 0x4000;    // a new container under a server collection
inline constexpr ULONG kFolderFlagCreatedHere = 0x8000;     // made by this object and not saved yet

// The descriptor's state word.
inline constexpr ULONG kFolderStateBound = 0x1;     // bound to its cache entry
inline constexpr ULONG kFolderStateReread = 0x2;    // read the listed properties again first

// CreateChildFolder flags.
inline constexpr ULONG kCreateChildOpenIfExists = 0x1;       // OPEN_IF_EXISTS
inline constexpr ULONG kCreateChildNoSubfolders = 0x2000;
inline constexpr ULONG kCreateChildNoContainerCheck = 0x8000;
inline constexpr ULONG kCreateChildWideTexts = 0x80000000;   // MAPI_UNICODE

// SaveChanges flag: the save is deferred, nothing is done now.
inline constexpr ULONG kSaveChangesDeferred = 0x10000;

// OpenFromCacheEntry's answer for a cached search folder.
inline constexpr HRESULT kOpenedSearchFolder = 1;

// Strings of the folder.
inline constexpr UINT IDS_FOLDER_CLIENT_ERROR = 1129;
inline constexpr UINT IDS_CONTAINER_NOT_ALLOWED = 1069;
inline constexpr UINT IDS_NO_SUBFOLDER_SUPPORT = 1133;
inline constexpr UINT IDS_PROPS_NOT_MODIFIABLE = 1190;
inline constexpr UINT IDS_SHORTCUT_REMOVED = 1075;
inline constexpr UINT IDS_SERVER_CONTAINER_REMOVED = 1076;
inline constexpr UINT IDS_AUTH_DATA_MISSING = 1152;
inline constexpr UINT IDS_LOGIN_REFUSED = 1177;
inline constexpr UINT IDS_CLIENT_LIBRARY_NOT_LOADED = 1178;
inline constexpr UINT IDS_NO_CHANGE_NOTICES = 1184;

// Refresh flags.
inline constexpr ULONG kRefreshHierarchy = 0x2;
inline constexpr ULONG kRefreshContents = 0x4;
// Refresh of a folder that keeps no server children: nothing was dropped.
inline constexpr HRESULT kRefreshNothingDropped = 1;

// Refreshed-folder note kinds.
inline constexpr ULONG kRefreshedHierarchy = 1;
inline constexpr ULONG kRefreshedContents = 5;

// AddShortcutFolder flag: keep the IPM subtree's home page.
inline constexpr ULONG kShortcutKeepHomePage = 0x4000;

class VNMAPIFolder;
class FolderLockScope;
using FolderProps = CachedPropForwarding<VNMAPIFolder,
                                         MyIUnknownImpl3<IVNMapiFolder, IID_IVNMapiFolder, IMAPIFolder, IID_IMAPIFolder>>;

class VNMAPIFolder : public VNMAPICommon,
                     public MAPIPropProcessor,
                     public FolderProps,
                     public VNDescriptorOwner,
                     public MAPICacheOwner,
                     public ContentsTableFolder {
 public:
  // A top folder of the store (root, IPM subtree, views): no parent. Its notices go to the
  // tables themselves unless others are given.
  explicit VNMAPIFolder(VNFolderStore* store, FolderTableNotices* notices = nullptr);
  // A child of `parent`, in the parent's store, with the parent's notices unless others are
  // given.
  explicit VNMAPIFolder(VNMAPIFolder* parent, FolderTableNotices* notices = nullptr);
  ~VNMAPIFolder() override;

  // Reference counting, one count for every face.
  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

  // Binding. OpenFromCacheEntry: the folder of the identifier (none: the root) from its cache
  // entry: S_OK, kOpenedSearchFolder for a cached search folder, MAPI_E_NOT_FOUND when the
  // entry holds another object, else a failure recorded in the last error.
  virtual HRESULT OpenFromCacheEntry(const BYTE* entryId);
  // Makes the cache entry of a folder of the store or of one the user creates, below the
  // parent (the root without one).
  virtual HRESULT CreateLocal(ULONG folderType, const WCHAR* name, const WCHAR* comment, ULONG hasSubfolders);
  // Makes or refreshes the cache entry of a server folder from its item: entered in the
  // directory with the item's record when one is given, else saved alone. E_HANDLE with
  // "CIRCULAR-REFERENCE" for a folder that shows its own parent, "TOO-MANY-NEST-LEVEL" for
  // one nested too deep.
  virtual HRESULT LoadFromServerItem(IItemObj* item, MAPIDirectory* directory, ULONG flags);

  // The server. GetServerObject: the store's server object, or a mapped folder's own from
  // the server's object map. NewServerItem: the folder's item (E_NOINTERFACE for a store
  // folder that is no new container under a collection); WithProps adds the item record
  // kept in the parent's directory. CreateServerChild: a new child item of the class.
  HRESULT GetServerObject(IServerObject** server) override;
  HRESULT NewServerItem(IItemObj** item) override;
  HRESULT NewServerItemWithProps(IItemObj** item) override;
  virtual HRESULT CreateServerChild(const WCHAR* className, IItemObj** child);
  // Binds a shortcut folder to the item of a server object (fetched first): MAPI_E_NOT_FOUND
  // with the removal notice when the server no longer has it.
  HRESULT BindToServerObject(IUnknown* object);
  // The item's record into this folder's entry of the parent's directory (E_POINTER without
  // a parent), and back from there into an item.
  HRESULT StoreItemRecord(IItemObj* item);
  HRESULT CopyItemRecordToServerItem(IItemObj* item);
  // From the stored record: the number of the item's children (E_UNEXPECTED without a
  // record, MAPI_E_NOT_FOUND when the record has no number), and whether it carries an
  // expiration date.
  HRESULT GetChildItemCount(LONG* count);
  bool HasExpirationDate();
  // Notice 1075 (a shortcut) or 1076 with the folder's name: its server object is gone.
  void NotifyServerItemRemoved();
  // Logs the store on to its server and opens its change notices; the failures are recorded
  // in the last error (and shown) as the user must see them.
  HRESULT EnsureServerSession();
  void ShowStatusNotice(UINT id, const char* text) override;

  // A child's 152-byte entry identifier from its directory entry name ("12.msg" in folder
  // 3-0.fld gives 12-3-0.msg), from MAPI's allocator; E_HANDLE when the path would not fit.
  HRESULT NewChildEntryId(const char* entryName, BYTE** entryId);
  // The same identifier written into the caller's kEntryIdBytes bytes (a row read's, which
  // lives for the read alone, rather than one allocated and freed per row).
  HRESULT WriteChildEntryId(const char* entryName, BYTE* entryId);

  // Child factories (each hands out a new reference; MAPI_E_NOT_FOUND when absent).
  HRESULT OpenChildFolderFromEntry(const BYTE* entryId, VNMAPIFolder** folder);
  HRESULT OpenChildFolder(const char* entryName, VNMAPIFolder** folder);
  // The first child folder of the type whose ANSI display name is the name (byte for byte).
  HRESULT FindChildFolderByName(ULONG folderType, const void* name, ULONG flags, VNMAPIFolder** folder);
  // The first child folder, as the server lists them now, whose ANSI display name is the
  // item's title.
  HRESULT FindChildFolderByItemName(IItemObj* item, VNMAPIFolder** folder);
  // The message of a cache entry of this folder (kOpenMessage* flags), with a reference.
  virtual HRESULT CreateMessageObject(const BYTE* entryId, ULONG openFlags, VNMAPIMessage** message);
  // Whether a read of a row's columns may go over its entry's record without a message
  // (messages/message_row_view.h): the folder's messages are made as CreateMessageObject makes
  // a plain VNMAPIMessage.
  virtual bool ReadsRowsWithoutMessages() const;
  // A new, unbound message object of this folder: a posted message in the posted-items
  // folder, else a plain message. Null when memory runs out.
  VNMAPIMessage* NewMessageObject();
  // OpenEntry of a message: the open one of the store, else the one its waiting row makes
  // (WaitingRowOfEntry), else one made for its cache entry.
  HRESULT OpenMessageEntry(const BYTE* entryId, LPCIID lpInterface, ULONG ulFlags, ULONG* objectType,
                           LPUNKNOWN* object);
  // The row of an open contents table of this folder (through any of its open objects) that
  // stands for the cached message of the entry identifier without having made it, referenced
  // for the caller; null when there is none.
  MessageEntryRow* WaitingRowOfEntry(const BYTE* entryId);
  // Refresh's body (inside the store's lock), and its cache steps: the cached messages of a
  // server folder (kRefreshNothingDropped for other folders) and the cached subfolders,
  // recursively.
  HRESULT RefreshBody(ULONG flags);
  HRESULT DropCachedMessages();
  HRESULT DropCachedSubfolders();
  // Whether the store's tables of a server folder may be handed out: Word's refusal, then
  // the server session.
  HRESULT AdmitServerTable();
  // 1 when the folder's home page is off (by Outlook's policy or the store's setting), 0 when
  // it is on; MAPI_E_NO_SUPPORT for folders without home pages.
  HRESULT IsHomePageDisabled() override;
  // The first cached child folder the predicate accepts.
  HRESULT FindChildFolder(const std::function<bool(VNMAPIFolder*)>& matches, VNMAPIFolder** folder);
  // The directory of the folder's children of one object type (3, 5 or 69), created when
  // asked and missing.
  HRESULT OpenChildDirectory(ULONG objectType, BOOL create, MAPIDirectory** directory);
  // The number of entries of a child directory; MAPI_E_NO_SUPPORT when it cannot be opened.
  HRESULT CountCachedChildren(ULONG objectType, LONG* count);
  // The record of a child message's cached entry: the held child list's entry by object
  // number when the list can be held, else the message directory's entry.
  HRESULT CopyChildItemRecord(VNMAPICommon* child, BYTE** record) override;
  // IMAPIFolder::CreateFolder before the server side: a new child folder (kCreateChild*
  // flags), or with kCreateChildOpenIfExists an existing one of the same type and name.
  HRESULT CreateChildFolder(ULONG folderType, const void* name, const void* comment, ULONG flags,
                            VNMAPIFolder** folder);

  // The folder's cached object opened with the folder's hooks (read-only or writable).
  HRESULT OpenCachedObject(int readOnly, MAPIObject** object);
  // Sets the values on the cached object without hooks and saves it with the save's root
  // flags (kSaveFetchedValues: values learnt from the server, whose root commit may wait).
  HRESULT SetPropsAndSave(ULONG count, SPropValue* values, ULONG saveFlags = 0);

  // Identity.
  VNObjectDescriptorFolder& Descriptor() { return descriptor_; }
  VNFolderStore* GetFolderStore() const { return store_; }
  VNMAPIFolder* GetParentFolderObject() const { return parent_; }
  // Where the folder's notes, table reloads and its messages' row notices go.
  FolderTableNotices& TableNotices() const { return *tableNotices_; }
  FolderItemData& ItemData() { return itemData_; }
  int GetKind() const { return descriptor_.GetKind(); }
  ULONG GetFolderFlags() const { return flags_; }
  void AddFolderFlags(ULONG flags) { flags_ |= flags; }
  void ClearFolderFlags(ULONG flags) { flags_ &= ~flags; }
  ULONG GetDescriptorState() const { return descriptorState_; }
  // A hierarchy table that lists the folder asks for its listed properties to be read again.
  void MarkForReread() { descriptorState_ |= kFolderStateReread; }
  ULONG GetSequence() const { return sequence_; }

  // VNMAPICommon
  VNObjectDescriptor* GetDescriptor() override { return &descriptor_; }
  VNMAPICommon* GetParent() override;
  const char* GetObjectPath() override;
  MAPICacheStore* GetStore() override;
  VNMAPICommon* GetParentFolder() override { return GetParent(); }
  const char* GetNameA() override;
  ULONG GetObjectType() override { return MAPI_FOLDER; }
  ULONG GetObjectKind() override { return static_cast<ULONG>(descriptor_.GetKind()); }
  ULONG GetObjectNumber() override { return descriptor_.GetRecordNumber(); }
  ULONG GetServerObjectId() override { return descriptor_.GetObjectId(); }
  ULONG GetServerTypeCode() override { return static_cast<ULONG>(descriptor_.GetTypeCode()); }
  const char* GetServerHandle() override;

  // MAPICacheOwner
  MAPICacheStore* GetCacheStore() override { return GetStore(); }
  const BYTE* GetEntryId() override { return descriptor_.EntryId(); }
  using VNMAPICommon::GetEntryId;  // the SBinary form, from the descriptor
  int IsMemoryOnly() override { return 0; }
  HRESULT GetHeldCacheObject(MAPIObject** object) override { return VNMAPICommon::GetHeldCacheObject(object); }
  void ReleaseHeldCacheObject(int clearProcessor) override { VNMAPICommon::ReleaseHeldCacheObject(clearProcessor); }

  // VNDescriptorOwner
  VNDescriptorOwner* GetParentOwner() override;
  VNDescriptorStore* GetDescriptorStore() override;
  MAPILastError* GetLastErrorRecord() override { return &lastError_; }
  // The marks the descriptor reads: the table-read mark and the personal-collection mark.
  ULONG GetOwnerFlags() override { return ownerMarks_; }
  void AddOwnerFlags(ULONG flags) override { ownerMarks_ |= flags; }

  // MAPITableOwnerFolder
  void EnterStoreLock() override;
  void LeaveStoreLock() override;
  HRESULT AddPostedItemRecord() override;

  // MAPIPropProcessor
  HRESULT AddPropTags(ULONG flags, MAPIPropTagArray2& tags, MAPIObject* object) override;
  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT AfterReadProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems& problems, MAPIObject* object) override;
  HRESULT AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult, MAPIPropProblems& problems,
                       MAPIObject* object) override;

  // IMAPIProp: the rest is CachedPropForwarding's, under the store's lock. The folder's
  // property list, deletes and names go without its hooks; a delete leaves the caller's
  // problem array as it is.
  static constexpr CachedPropPolicy kPropPolicy{.emptyNameTagListRefused = true,
                                                .deleteWithHooks = false,
                                                .namesWithHooks = false,
                                                .problemsClearedFirst = false};
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override;
  // The table properties open as the folder's tables; every other property as the base does.
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                         LPUNKNOWN* lppUnk) override;
  HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                     LPSPropProblemArray* lppProblems) override;

  // IMAPIContainer
  HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                      ULONG* lpulObjType, LPUNKNOWN* lppUnk) override;
  HRESULT STDMETHODCALLTYPE SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                              ULONG ulSearchFlags) override;
  HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG ulFlags, LPSRestriction* lppRestriction,
                                              LPENTRYLIST* lppContainerList, ULONG* lpulSearchState) override;

  // IMAPIFolder
  HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE* lppMessage) override;
  HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder,
                                         ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                           ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment,
                                         LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER* lppFolder) override;
  HRESULT STDMETHODCALLTYPE CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                                       LPTSTR lpszNewFolderName, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                       ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG_PTR ulUIParam,
                                         LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE SetReadFlags(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                         ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags,
                                             ULONG* lpulMessageStatus) override;
  HRESULT STDMETHODCALLTYPE SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus,
                                             ULONG ulNewStatusMask, ULONG* lpulOldStatus) override;
  HRESULT STDMETHODCALLTYPE SaveContentsSort(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE EmptyFolder(ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;

  // IVNMapiFolder
  HRESULT STDMETHODCALLTYPE Refresh(ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE AddShortcutFolder(IUnknown* serverObject, LPVOID reserved, ULONG ulFlags,
                                              IVNMapiFolder** folder) override;
  HRESULT STDMETHODCALLTYPE GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) override;
  HRESULT STDMETHODCALLTYPE OpenSpecialFolder(LPCWSTR name, IVNMapiFolder** folder) override;
  HRESULT STDMETHODCALLTYPE DisplayMessageSummary(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE SetOutlookApplication(IUnknown* application) override;
  HRESULT STDMETHODCALLTYPE GetOutlookFolder(IDispatch** folder) override;
  HRESULT STDMETHODCALLTYPE SetProcessFlag(LONG value) override;
  HRESULT STDMETHODCALLTYPE ClearProcessFlag() override;

  // Loading children from the server and synchronising them into the cache
  // (folders/folder_load_children*, folders/folder_sync*, folders/folder_child_cache*;
  // the refresh selector bits are kRefresh* of folders/folder_load_children.h).
  //
  // The tables' refreshes: 1 when nothing had to be loaded (the directory is handed out as
  // it is), 4 when the user cancelled, else the load's result.
  HRESULT RefreshHierarchy(MAPITable* table, MAPIDirectory** directory);
  HRESULT RefreshContents(MAPITable* table, MAPIDirectory** directory, int cachedOnly);
  // Loads the children the selector asks for and writes them into the cache; the opened
  // directories are handed out on success.
  HRESULT RefreshFromServer(ULONG selector, MAPIDirectory** folderDirectory, MAPIDirectory** messageDirectory,
                            MAPITable* hierarchyTable, MAPITable* contentsTable);
  // The children of the folder's server item through the item interface; 4 when cancelled.
  virtual HRESULT LoadChildrenFromServer(ULONG selector, VNClientProgressUI* progress, MAPITable* contentsTable,
                                         IItemCollection** children);
  // The load of the folder's own server item (LoadChildrenFromServer of every folder but a
  // personal collection).
  HRESULT LoadOwnChildren(ULONG selector, VNClientProgressUI* progress, MAPITable* contentsTable,
                          IItemCollection** children);
  // A personal collection's load (LoadChildrenFromServer of a VNMAPIPersonalCollection): the
  // base load, then the user's workspaces added to the children (with the machine option
  // "PcShowsWorkspace").
  HRESULT LoadChildrenWithWorkspaces(ULONG selector, VNClientProgressUI* progress, MAPITable* contentsTable,
                                     IItemCollection** children);
  // One FetchChildren of an item, with the -300 latch, the progress window and the retries.
  HRESULT ItemFetchChildren(IItemObj* item, ULONG fetchFlags, VNClientProgressUI* progress, LONG* status);
  void CopyCountsToTwins(ULONG selector);
  HRESULT RecountSubfolders(MAPIDirectory* directory, int prune);
  HRESULT RecountMessages(MAPIDirectory* directory, int prune);
  HRESULT RecountAssociatedMessages();
  HRESULT UpdateFromItemRecord(IItemObj* item);

  // Writing fetched children into the cache.
  HRESULT SyncChildrenFromItems(ULONG selector, IItemCollection* children, VNClientProgressUI* progress,
                                MAPIDirectory* folderDirectory, MAPIDirectory* messageDirectory, MAPIPropTagList* tags);
  HRESULT SyncChildrenFromReply(ULONG selector, const std::vector<VnXmlObject>& objects, VNClientProgressUI* progress,
                                MAPIDirectory* folderDirectory, MAPIDirectory* messageDirectory, MAPIPropTagList* tags);
  HRESULT SyncRootChildren(ULONG selector, IItemCollection* children, MAPIDirectory* folderDirectory,
                           MAPIPropTagList* tags);
  // A child folder of a server item in the directory; E_HANDLE as the child recorded it.
  HRESULT CreateSubfolderForItem(IItemObj* item, MAPIDirectory* directory, VNMAPIFolder** folder);
  // A child of the IPM subtree whose item says it is the user's associated collection.
  bool IsAssociatedCollectionItem(IItemObj* item);
  // A message of a server item; 1 when the item is skipped (an expired post...).
  HRESULT CreateMessageForItem(IItemObj* item, MAPIDirectory* directory, MAPITableRowCache* rowCache);
  HRESULT CreateMessageFromReply(VnXmlObject* object, MAPIDirectory* directory, MAPITableRowCache* rowCache);
  // Whether a sync of reply objects writes their records into the message entries itself
  // (ReplyEntryWriter): in the memory cache mode, where a loaded message keeps nothing else.
  bool SyncWritesReplyEntries() const { return childCache_.IsActive(); }
  // The delivery time a sync read from the reply for the message of an entry it wrote.
  // Without room for it the time is not kept: the row then reads it from its entry's record.
  void NoteSyncedDeliveryTime(ULONG objectNumber, const FILETIME& time) {
    bool made = false;
    if (FILETIME* slot = syncedDeliveryTimes_.Insert(SyncedDeliveryKey(objectNumber), &made)) *slot = time;
  }
  void ReserveSyncedDeliveryTimes(size_t count) { syncedDeliveryTimes_.Reserve(count); }

  // The frame of every sync: the directories prepared, the store's sync marker held and
  // saving deferred around the walk, then the deferred saves, the removal of what vanished
  // and the counts.
  struct SyncWalkState {
    LONG expected = 0;
    HRESULT result = S_OK;
    bool cutShort = false;  // the walk did not come to every child
    bool cancelled = false;
    void CutShort(HRESULT hr) {
      result = hr;
      cutShort = true;
    }
    // Moves the window to the child's number; true (the walk ends) when the user cancelled.
    bool Stepped(VNClientProgressUI* progress, LONG number);
  };
  HRESULT SyncWalk(ULONG selector, LONG expected, VNClientProgressUI* progress, MAPIDirectory* folderDirectory,
                   MAPIDirectory* messageDirectory, MAPIPropTagList* tags,
                   const std::function<void(MAPIDirectory*, MAPIDirectory*, SyncWalkState&)>& walk);

  // The contents row cache of the memory cache mode.
  HRESULT ResetContentsRowCache();
  HRESULT DropContentsRowCache();
  HRESULT SyncContentsRowCache(MAPITable* table, int adding);
  void ClearContentsRowCache();
  VNMAPIFolderChildCache& ChildCache() { return childCache_; }
  MAPITableRowCache* ContentsRowCache() const { return rowCache_.Get(); }

  ULONG GetServerChange() const { return serverChange_; }
  ULONG GetSyncFlags() const { return syncFlags_; }
  LONG GetSubfoldersLoaded() const { return subfoldersLoaded_; }
  LONG GetMessagesLoaded() const { return messagesLoaded_; }

  // Search criteria (folders/search_folder*): the folder's own part of SetSearchCriteria,
  // after the server session check; MAPI_E_NO_SUPPORT for every folder but search folders.
  virtual HRESULT SetSearchCriteriaBody(LPSRestriction restriction, LPENTRYLIST scope, ULONG flags);

  // The folder's tables and the propagation of changes to them.
  //
  // The tables a folder hands out (the bodies behind GetContentsTable and GetHierarchyTable,
  // which search folders override; GetHierarchyTable admits a server folder's table first).
  virtual HRESULT MakeContentsTable(ULONG flags, LPMAPITABLE* table);
  virtual HRESULT MakeHierarchyTable(ULONG flags, LPMAPITABLE* table);
  HRESULT MakeAssociatedContentsTable(ULONG flags, LPMAPITABLE* table);
  // The change broadcast to every open object of the same server folder (kFolderChange*
  // flags): counts and name copied, the row event to this folder's contents table or stale
  // marks, then the table notices. `source` hands a new or changed row its columns.
  void BroadcastChange(ULONG flags, IMAPIProp* object, const WCHAR* newName, IItemObj* source);
  // The notice of a change kind (kFolderNote*) to the folder's open tables through a
  // short-lived table of the same key, or a note for their next idle pass.
  void NotifyTables(int kind, IMAPIProp* object, ULONG flag);
  // Queues a refreshed-folder note about a child named by its handle text or, without one,
  // by its provider object (then bit 0 of `flag` marks the note announce-only).
  void AddRefreshedFolderNote(int kind, IUnknown* object, const char* childHandle, ULONG flag);
  // Drops every note of the folder of the table's kind and clears the matching stale mark.
  void DiscardRefreshedFolderNotes(MAPITable* table);
  HRESULT GetTableColumns(LPSPropTagArray* columns, MAPITable* table);
  // The folder's open contents table with a reference; null when none is open.
  MAPITable* TakeContentsTable();
  // The folder as its tables see it (IID_TableFolderObject), with a reference.
  HRESULT HandTableFace(void** object);
  // Copies of the folder's counts for another open object of the same server folder.
  void CopySubfolderCountsTo(VNMAPIFolder& other);
  void CopyContentCountsTo(VNMAPIFolder& other);

  // ServerChangeFolder
  HRESULT GetParentFolder(ServerChangeFolder** parent) override;
  HRESULT AddRefreshedFolderNote(const char* childHandle, ULONG value, int kind) override;
  HRESULT AdjustSubfolderCount(int delta) override;
  HRESULT DeleteCachedObject() override;
  HRESULT BroadcastChange(ULONG flags) override;

  // MAPITableVNFolder
  LPMAPISUP GetSupportForTables() override { return GetSupport(); }
  const char* GetServerHandleText() override;
  const WCHAR* GetServerHandleTextW() override;
  ULONG GetStoreServerId() override;
  int GetServerBaseClass() override { return descriptor_.GetBaseTypeCode(); }
  bool IsClosed() override;
  // The stale marks are the item data's change bits; the refresh requests are kept here.
  ULONG GetTableMarks() override { return itemData_.GetChangeBits() | tableMarks_; }
  void ClearTableMarks(ULONG marks) override;
  void AddTableMarks(ULONG marks);
  void SetTableReadMark(bool on) override;
  void MarkIdentityReread() override { MarkForReread(); }
  HRESULT OpenChildFolder(MAPIEntry* entry, IMAPIFolder** folder) override;
  HRESULT CreateServerChild(const char* handle, IItemObj** item) override;
  HRESULT CreateSubfolderWithHandle(const char* handle, IItemObj* item, IMAPIFolder** folder) override;
  HRESULT CreateSubfolderForItem(IItemObj* item, IMAPIFolder** folder) override;
  void CopyFolderDataFrom(MAPITableVNFolder* other) override;
  HRESULT PostClientWindowNotify(ULONG flags, LONG value) override;
  HRESULT SetTableColumns(const SPropTagArray* columns, MAPITable* table) override;
  HRESULT ApplyRefreshedFolderNotes(MAPITable* table) override;
  void SetHierarchySort(bool on) override;
  void SetContentsRowSort(bool on) override;
  bool StatusShownRecently() override;
  HRESULT PumpUploadQueue() override;
  HRESULT ProcessServerChanges() override;

  // ContentsTableFolder
  LONG GetKnownItemCount() override { return itemData_.GetContentCount(); }
  void SetKnownItemCount(LONG count) override { itemData_.SetContentCount(count); }
  HRESULT AdjustContentCount(LONG delta, BOOL notify) override;
  void MarkMessageObjectGone() override { messageObjectGone_ = true; }
  HRESULT OpenChildMessage(MAPIEntry* entry, ULONG flags, IMAPIProp** message) override;
  HRESULT OpenAssociatedMessage(MAPIEntry* entry, ULONG flags, IMAPIProp** message) override;
  HRESULT GetContentsColumns(LPSPropTagArray* columns) override;
  HRESULT RefreshContentsFromScratch() override;
  void DetachContentsTable(MAPITable* table) override;
  HRESULT AcquireChildCache(BOOL create) override;
  void ReleaseChildCache(BOOL force) override;
  HRESULT SetChildCache(MAPIDirectory* directory) override;
  void UnlinkChildCacheEntries() override;
  bool GetSyncedDeliveryTime(ULONG objectNumber, FILETIME* time) override;
  void ForgetSyncedDeliveryTimes() override { syncedDeliveryTimes_.Clear(); }
  MAPIDirectory* GetChildCacheDirectory() override;
  MAPITableRowCache* GetContentsRowCache() override;
  int RestoreParkedRows() override;
  void MarkForReread(VNMapiMessageRow* message) override;
  HRESULT ReadMessageColumns(VNMapiMessageRow* message, IItemObj* item, const SPropTagArray* columns, ULONG* count,
                             LPSPropValue* values) override;
  HRESULT GetMessagePropsInternal(VNMapiMessageRow* message, const SPropTagArray* columns, ULONG* count,
                                  LPSPropValue* values) override;
  void CopyMessageData(VNMapiMessageRow* from, VNMapiMessageRow* to) override;
  HRESULT FetchItemColumns(IItemObj* item, const SPropTagArray* columns) override;
  HRESULT RefreshMessageFromServer(VNMapiMessageRow* message, const SPropTagArray* columns,
                                   MAPIDirectory* heldDirectory, IItemObj** item) override;
  HRESULT CreateMessageForItem(IItemObj* item, MAPIDirectory* directory, MAPITableRowCache* rowCache,
                               IMAPIProp** message) override;
  HRESULT DeleteMessageObject(VNMapiMessageRow* message, MAPIDirectory* heldDirectory) override;
  void DeleteMessageTempFiles(VNMapiMessageRow* message) override;
  void BroadcastContentCounts() override;
  HRESULT NotifyContentCountChanged() override;

  // Creating, copying, moving and deleting folders and messages (folders/folder_create*,
  // folders/folder_commit*, folders/folder_delete*).
  //
  // CreateFolder with the check-in of a drag-and-drop: the local folder (CreateFolderBody's
  // path), marked with the mode of the drag-and-drop into a server collection.
  HRESULT CreateFolderWithCheckin(ULONG folderType, const void* name, const void* comment, LPCIID lpInterface,
                                  ULONG flags, LPMAPIFOLDER* folder);
  // The mode of a new folder or message here (kFolderFlagCheckinMode, kFolderFlagUploadMode or
  // 0): a drag-and-drop announced in the check-in control word starts here, asking the user
  // first for a check-in; else the folder's own mode while the upload queue has items.
  // MAPI_E_USER_CANCEL (recorded with 1193) when the user declined.
  HRESULT StartCheckin(bool forFolder, ULONG callerFlags, ULONG* mode);
  // Whether the user may create items here: 1 when an access-list entry with the write right
  // names the user, directly or through groups; else 0.
  HRESULT UserHasCreateRight();
  // One item or container of the drag-and-drop done: the folder's expected count and the
  // announced count each drop by one (not below 0).
  void CountCheckinItemDone();
  bool IsCheckinActive() const { return checkinActive_; }
  LONG GetExpectedCheckinItems() const { return checkinExpected_; }
  // The bulk check-in template of a drag-and-drop (held; null: none) and the mask of the
  // settings it does not pass on: the first item's accepted check-in leaves it, the later
  // items of the drag-and-drop take its settings without a dialog.
  void KeepBulkCheckinTemplate(IItemObj* bulkTemplate);
  IItemObj* GetBulkCheckinTemplate() const { return bulkTemplate_.get(); }
  void SetBulkTemplateMask(ULONG mask) { bulkTemplateMask_ = mask; }
  ULONG GetBulkTemplateMask() const { return bulkTemplateMask_; }
  // A commit of one of its items failed: the drag-and-drop ends here (no items expected, the
  // template let go); its later items are checked in one by one.
  void EndBulkCheckin();

  // SaveChanges' commit of the folder's server container (new: kFolderFlagNewContainer, or
  // changed: kFolderFlagUpdateContainer) through the folder's item; S_OK when there is none.
  HRESULT CommitContainerOnSave();
  // The commit through the given item; the caller's text goes with the update notice.
  virtual HRESULT CommitContainer(IItemObj* item, const char* callerText);
  // The desktop client's check-in dialog for a new container (the item): S_OK accepted, 1
  // nothing to do, else the failure (MAPI_E_USER_CANCEL when the user cancelled).
  HRESULT RunCheckinDialog(IItemObj* item);

  // A server collection is deleted on the server; a shortcut or other mapped folder leaves the
  // user's server map.
  HRESULT DeleteServerItem(BOOL markFlag) override;
  HRESULT RemoveFromServerMap();

  // The bodies of DeleteMessages, DeleteFolder and EmptyFolder (inside the store's lock), and
  // the recursive emptying they share (kEmpty* flags of folders/folder_edit_support.h).
  HRESULT DeleteMessagesBody(LPENTRYLIST list, ULONG_PTR window, ULONG flags);
  HRESULT DeleteFolderBody(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG_PTR window, ULONG flags);
  HRESULT EmptyFolderBody(ULONG_PTR window, ULONG flags);
  HRESULT EmptyContents(ULONG flags);
  // CopyFolder's body (inside the store's lock); a copy or move of a child of `source` into
  // this folder by the server; CompareStore: 0 when the MAPI folder belongs to this folder's
  // store, -1 otherwise.
  HRESULT CopyFolderBody(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                         LPTSTR newName, ULONG_PTR window, LPMAPIPROGRESS progress, ULONG flags);
  HRESULT CopyFolderToServer(VNMAPIFolder* source, BOOL move);
  // CopyMessages' body (inside the store's lock); the copy through MAPI's support object; a
  // copy or move of one message into this folder by the server (its failure recorded on the
  // source folder).
  HRESULT CopyMessagesBody(LPENTRYLIST list, LPCIID lpInterface, LPVOID lpDestFolder, ULONG_PTR window,
                           LPMAPIPROGRESS progress, ULONG flags);
  virtual HRESULT CopyMessagesBySupport(LPENTRYLIST list, LPCIID lpInterface, LPVOID destination, ULONG_PTR window,
                                        LPMAPIPROGRESS progress, ULONG flags);
  HRESULT CopyMessageToServer(VNMAPIMessage* message, BOOL move, VNMAPIFolder* source);
  // A new message in this folder filled with the source's properties and saved (a server
  // folder uploads it as a new item); its 152-byte identifier from MAPI's allocator when asked.
  HRESULT CopyMessageLocally(VNMAPIMessage* source, BYTE** newEntryId);
  HRESULT CompareStore(IUnknown* folder);
  // CreateMessage's body: the drag-and-drop mode and the access-list check first.
  HRESULT CreateMessageBody(LPCIID lpInterface, ULONG flags, LPMESSAGE* message);
  // The message-status calls on single messages, and SetReadFlags.
  HRESULT SetReadFlagsBody(LPENTRYLIST list, ULONG flags);
  HRESULT GetMessageStatusBody(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG* status);
  HRESULT SetMessageStatusBody(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG newStatus, ULONG mask, ULONG* oldStatus);

  // Loading contents by one PROPFIND request (folders/folder_propfind*).
  //
  // The contents of a collection or workspace loaded by one request on a worker thread and
  // written into the message directory: the given one, else (with a contents table) one
  // opened once the load succeeded and handed out; 4 when the user cancelled.
  HRESULT LoadContentsByPropfind(ULONG selector, VNClientProgressUI* progress, MAPITable* contentsTable,
                                 MAPIDirectory** messages, MAPIPropTagList* tags);

  // The bodies of the locked IMAPIProp, IMAPIContainer and IMAPIFolder methods; the
  // interface methods above enter the store's lock around them.
  HRESULT SaveChangesBody(ULONG flags);
  HRESULT SetPropsBody(ULONG count, LPSPropValue values, LPSPropProblemArray* problems);
  HRESULT OpenEntryBody(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* objectType,
                        LPUNKNOWN* object);
  HRESULT CreateFolderBody(ULONG folderType, const void* name, const void* comment, LPCIID lpInterface, ULONG flags,
                           LPMAPIFOLDER* folder);

  // ---- Contents rows standing for their messages (folders/folder_table_owner_messages.cpp,
  // folders/folder_row_keys.cpp) ------------------------------------------------------------
  bool ListsMessageByEntry(MAPIEntry* entry, ULONG flags) override;
  HRESULT ReadRowKeys(MAPIEntry* entry, ULONG flags, MessageRowKeys* keys, KeptRowKeys::Ptr* laid) override;
  // The keys laid for the entry's present record into *keys; false when none were laid or
  // its record changed since.
  bool FindLaidRowKeys(MAPIEntry* entry, MessageRowKeys* keys);
  // Lays the row keys of the entry's record (a sync wrote it) for the tables to come; a
  // record `writtenBy` just wrote is read through it rather than walked.
  void LayRowKeys(MAPIEntry* entry, const ReplyRecordBuilder* writtenBy = nullptr);
  void ReserveLaidRowKeys(size_t count) { laidRowKeys_.Reserve(count); }
  // The row keys of the entry read from its record alone: S_FALSE when only the message can
  // answer them.
  HRESULT ReadRecordRowKeys(MAPIEntry* entry, MessageRowKeys* keys, const ReplyRecordBuilder* writtenBy = nullptr);
  // Whether the laid keys were laid under the folder's present class; when not, they are let
  // go and laid anew under it.
  bool LaidRowKeysFolderMatches();
  // Whether the store holds the entry's message open (true when that cannot be told).
  bool IsHeldOpen(MAPIEntry* entry);
  // Within a contents sort: the numbers of the entries of this folder whose messages the
  // store may hold open, read from the open messages' paths once per sort (and again when
  // the number of open messages changed), ascending.
  const std::vector<ULONG>& HeldOpenNumbers(OpenObjectList& list);
  // The base type code of a class code as the client's registry maps it, asked once per
  // class and kept; -1 when the registry cannot be asked.
  LONG BaseCodeOfClass(int classCode);
  // The row keys of a document, event or post from its record of `length` bytes (the
  // entry's block): S_FALSE when only the message can answer them.
  HRESULT ReadServerItemRowKeys(const BYTE* record, ULONG length, MessageRowKeys* keys,
                                const ReplyRecordBuilder* writtenBy = nullptr);
  // What the record of a document, event or post (of `length` bytes) tells of its message:
  // S_FALSE when only the message made from the client's item can tell. Without forMessage
  // only the sort keys' values are read (no people, no expiry, and the creation time only
  // beside a modification time). `writtenBy`: the builder that just wrote the record, whose
  // entries it finds without a walk over the record.
  HRESULT ReadServerItemRecord(const BYTE* record, ULONG length, ServerItemRowRecord* read, bool forMessage,
                               const ReplyRecordBuilder* writtenBy = nullptr);
  // A document's record as the message a page read makes takes it without the client's item,
  // with the sender text a message of the same owner and last modifier answered before and
  // the class name the client's handles of the record's class begin with
  // (folders/folder_row_documents.cpp): S_FALSE when the client's item must answer.
  HRESULT ReadDocumentRowRecord(const BYTE* record, ULONG length, ServerItemRowRecord* read, std::u16string* sender,
                                std::string* handleClass);
  // Keeps the sender text and the handle a message made from the client's item answered for
  // this record: the sender per owner and last modifier, the handle's class name per class (a
  // document's record only).
  void LearnDocumentRowTexts(const BYTE* record, ULONG length, const std::u16string& sender, const std::string& handle);
  // Forgets the kept texts: the client names a person as the server does now, so a text learnt
  // before a sync, a refresh or the release of the contents' rows may be stale.
  void ForgetDocumentRowTexts();
  // The class a document's row answers for a file of this extension (null or empty: none);
  // null when its message must answer (a stored mail file, a class of another family).
  const char* DocumentRowClass(const WCHAR* extension);

  // ---- Associated messages (folders/folder_associated_messages.cpp) -----------------------
  // A new associated message of this folder with its cache entry, with a reference.
  HRESULT CreateAssociatedMessage(VNMAPIAssociatedMessage** message);
  // The associated message of the identifier bound to its cache entry, with a reference.
  HRESULT OpenAssociatedMessageFromEntry(const BYTE* entryId, bool readOnly, VNMAPIAssociatedMessage** message);

 protected:
  int IsInterface(REFIID riid, void** object) override;
  // One attempt at opening a child directory through the store's cache.
  virtual HRESULT OpenDirectoryOnce(ULONG objectType, ULONG flags, MAPIDirectory** directory);
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;

  // Records a failure in the last error with a string of the table: 1129 with the client's
  // error word, or the plain string.
  HRESULT RecordClientError(HRESULT result, const WCHAR* errorWord);
  HRESULT RecordError(HRESULT result, UINT stringId);
  // Deletes the cache object of each entry and removes the entry (also when its object was
  // gone already). `before` may keep an entry (S_FALSE) or end the walk (a failure).
  HRESULT DeleteChildEntries(MAPIDirectory& directory, const std::function<HRESULT(MAPIEntry&)>& before);

 private:
  void Init();
  // The open message of this child entry identifier (a reference for the caller): S_OK, or
  // S_FALSE when none is open.
  HRESULT FindOpenChildMessage(const BYTE* entryId, VNMAPICommon** open);
  // A row's columns read through a MessageRowView over its entry: S_OK or
  // MAPI_W_ERRORS_RETURNED; kRowNeedsMessage when a message must read them.
  HRESULT ReadRowWithoutMessage(MessageEntryRow& row, const SPropTagArray& columns, ULONG* count,
                                LPSPropValue* values);
  // The cached object read with the folder's fourteen load columns.
  HRESULT ReadLoadColumns(MAPIObject* cached, ULONG* count, LPSPropValue* values);
  friend FolderProps;
  // The cached object opened for the folder: read-only or writable, with or without hooks.
  HRESULT OpenCached(int readOnly, bool withHooks, MAPIObject** object);
  // The hooks of the forwarding: the store's lock; the descriptor's and the folder's own
  // values (the identity read again first when it was marked); the fixed names.
  FolderLockScope LockProps();
  std::optional<HRESULT> AnswerPropsWithoutCache(LPSPropTagArray tags, ULONG flags, ULONG* count,
                                                 LPSPropValue* values);
  std::optional<HRESULT> AnswerIdsWithoutCache(ULONG count, LPMAPINAMEID* names, LPSPropTagArray* tags);
  // The values of a new folder's cache entry.
  HRESULT WriteLocalProps(MAPIObject* cached, const WCHAR* comment, ULONG hasSubfolders);
  bool IsOwnCachedObject(MAPIObject* object);
  // Deletes the tags from the cached object and saves it.
  HRESULT DeleteCachedProps(LPSPropTagArray tags);
  // Runs `use` on this folder's entry in the parent's directory, under the process-wide lock.
  HRESULT WithOwnEntry(bool writable, const std::function<HRESULT(MAPIEntry&, MAPIDirectory&)>& use);
  // The values of a server folder's cache entry from its item.
  HRESULT WriteServerItemProps(IItemObj* item, MAPIObject* cached);

  VNObjectDescriptorFolder descriptor_;
  FolderItemData itemData_{this};
  ULONG descriptorState_ = 0;
  ULONG flags_ = 0;
  ULONG ownerMarks_ = 0;
  VNFolderStore* store_ = nullptr;   // held
  VNMAPIFolder* parent_ = nullptr;   // held through its IVNMapiFolder
  FolderTableNotices* tableNotices_ = nullptr;  // not owned: the tables' own or a test's record
  ULONG sequence_ = 0;
  bool listed_ = false;              // in the store's open-folder list
  std::string nameA_;                // the ANSI display name GetNameA hands out
  ProviderObjectInterface providerObject_{*this, *static_cast<IVNMapiFolder*>(this)};

  // State of loading children and of the sync.
  ULONG serverChange_ = 0;       // kServerChangeName: the last load saw another name
  ULONG syncFlags_ = 0;          // kSyncRemovedMessages: a sync removed vanished messages
  LONG subfoldersLoaded_ = -1;   // made by the last sync; -1 before the first
  LONG messagesLoaded_ = -1;
  VNMAPIFolderChildCache childCache_{this};
  // Delivery times of the entries the last sync of reply objects wrote, until a table lists them.
  // Keyed by the entry's number + 1, since a key is never 0.
  static uint64_t SyncedDeliveryKey(ULONG objectNumber) { return uint64_t{objectNumber} + 1; }
  KeyedSlots<FILETIME> syncedDeliveryTimes_;
  // Base type codes of the class codes its rows were keyed by (BaseCodeOfClass).
  std::unordered_map<int, LONG> rowKeyBaseCodes_;
  // The classes document files' extensions gave their rows (null: the message answers) in a
  // folder of the class beside them, as DocumentRowClass found them: a folder's documents
  // share a few extensions, mixed in any order. Bounded: extensions come from the server.
  struct RowKeyExtensionClass {
    std::u16string extension;
    const char* messageClass;
  };
  std::vector<RowKeyExtensionClass> rowKeyExtensionClasses_;
  std::string rowKeyFolderClass_;
  // The sender texts of documents by their records' owner and last modifier references, as
  // messages made from the client's item answered them (LearnDocumentRowSender). Bounded:
  // a folder's documents share a few people.
  struct DocumentRowSender {
    std::string owner;     // the record's value bytes of the owner's reference
    std::string modifier;  // and of the last modifier's (empty: none)
    std::u16string sender;
  };
  std::vector<DocumentRowSender> documentRowSenders_;
  // The class names the client's handles of documents begin with, by class code, as messages
  // made from the client's item answered them.
  struct DocumentRowHandleClass {
    int classCode;
    std::string name;
  };
  std::vector<DocumentRowHandleClass> documentRowHandleClasses_;
  // The class name kept for the class code; null while none is.
  const DocumentRowHandleClass* FindDocumentRowHandleClass(int classCode) const;
  // The row keys of the folder's messages, laid once per record (see LaidRowKeys), and the
  // folder class they were laid under.
  LaidRowKeys laidRowKeys_;
  std::string laidRowKeysFolderClass_;
  MessageRowKeys layScratch_;  // a sync's keys, read one object after the other
  FolderRowCacheHolder rowCache_{this};

  // State of the tables and change propagation.
  MAPITable* contentsTable_ = nullptr;            // the last contents table made, not held
  std::unique_ptr<MAPIPropTagList> hierarchyColumns_;
  std::unique_ptr<MAPIPropTagList> contentsColumns_;
  // The row-mode scopes open while contents sorts of this folder read their keys.
  std::vector<std::unique_ptr<MessageRowModeScope>> contentsRowSorts_;
  // HeldOpenNumbers' answer and the count of open messages it was read at; none outside a sort.
  std::vector<ULONG> heldOpenNumbers_;
  ULONG_PTR heldOpenNumbersCount_ = 0;
  bool heldOpenNumbersRead_ = false;
  ULONG tableMarks_ = 0;                          // folder_marks: refresh requests
  std::u16string handleW_;                        // the wide copy GetServerHandleTextW hands out
  bool messageObjectGone_ = false;
  bool closed_ = false;                           // its cached object was deleted

  // State of creating, copying, moving and deleting.
  // A message of this folder over the cache entry of the identifier, with a reference.
  HRESULT OpenMessageOfEntry(const BYTE* entryId, VNMAPIMessage** message);
  // As OpenMessageOfEntry; a message whose entry in the held directory keeps its server record
  // takes its identity from that record.
  HRESULT OpenMessageForCopy(const BYTE* entryId, MAPIDirectory* heldDirectory, VNMAPIMessage** message);
  // Releases the message (the caller's reference), then deletes its cached object and its
  // entry from the held directory, else from the folder's message directory (saved).
  HRESULT ReleaseAndDeleteCached(VNMAPIMessage* message, MAPIDirectory* heldDirectory);
  // Deletes one message of this folder as DeleteMessages does, without asking.
  HRESULT DeleteOneMessage(const BYTE* entryId);
  // Writes count properties, has them read back and tells MAPI of them.
  HRESULT WriteCounts(const std::vector<SPropValue>& counts);
  // Removes the associated message of that record number from the cache.
  HRESULT DeleteAssociatedEntry(ULONG number);
  // Whether the folder is one of the store's special folders.
  bool IsStoreSpecialFolder(VNMAPIFolder* folder);
  bool checkinActive_ = false;     // a check-in of a drag-and-drop runs into this folder
  LONG checkinExpected_ = 0;       // items of it still to come
  HeldRef<IItemObj> bulkTemplate_;  // the drag-and-drop's check-in settings, once accepted
  ULONG bulkTemplateMask_ = 0;
};

// A personal collection right below the IPM subtree: a folder that lists its workspaces.
class VNMAPIPersonalCollection : public VNMAPIFolder {
 public:
  using VNMAPIFolder::VNMAPIFolder;
};

// ---- Search folders (folders/search_folder*, folders/folder_search*) ----------------------
//
// A search folder of the store: a folder whose cache entry is kept as a search folder, below
// the store's finder folder. SetSearchCriteria runs its search as server queries, one worker
// thread per scope folder; its contents table lists the results. It has no child folders.
class SearchFolderState;

class VNMAPISearchFolder : public VNMAPIFolder {
 public:
  explicit VNMAPISearchFolder(VNMAPIFolder* parent);
  // Opened through the store: the parent comes from the cache entry.
  explicit VNMAPISearchFolder(VNFolderStore* store);
  // Stops a running search first.
  ~VNMAPISearchFolder() override;
  // Its own cache entry is a search folder: S_OK where a plain folder answers
  // kOpenedSearchFolder.
  HRESULT OpenFromCacheEntry(const BYTE* entryId) override;
  // The search contents table; no hierarchy table (MAPI_E_NO_SUPPORT).
  HRESULT MakeContentsTable(ULONG flags, LPMAPITABLE* table) override;
  HRESULT MakeHierarchyTable(ULONG flags, LPMAPITABLE* table) override;
  // Its messages are search results: the folder each was found in is not known again, the
  // name of its container on the server is read from its item.
  HRESULT CreateMessageObject(const BYTE* entryId, ULONG openFlags, VNMAPIMessage** message) override;
  bool ReadsRowsWithoutMessages() const override { return false; }
  // The message directory its open tables hold, where its messages find their entries.
  MAPIDirectory* GetChildCacheDirectory() override;
  // A search folder has no server container: only the update mark is cleared.
  HRESULT CommitContainer(IItemObj* item, const char* callerText) override;
  // STOP_SEARCH stops the running search (E_UNEXPECTED without one); otherwise the running
  // search is stopped and a new one prepared and started. MAPI_E_NO_SUPPORT for
  // FOREGROUND_SEARCH; failures are recorded with the search's text.
  HRESULT SetSearchCriteriaBody(LPSRestriction restriction, LPENTRYLIST scope, ULONG flags) override;

  // A worker's result file: started, and written (any thread).
  void AddResultFile(const std::u16string& scopePath, const std::u16string& filePath);
  void NotifyResultFile(const std::u16string& scopePath, const std::u16string& filePath);
  SearchFolderState& State() { return *state_; }

 private:
  std::unique_ptr<SearchFolderState> state_;
};

// Holds the store's lock for a folder call.
class FolderLockScope {
 public:
  explicit FolderLockScope(VNMAPIFolder* folder) : folder_(folder) { folder_->EnterStoreLock(); }
  ~FolderLockScope() { folder_->LeaveStoreLock(); }
  FolderLockScope(const FolderLockScope&) = delete;
  FolderLockScope& operator=(const FolderLockScope&) = delete;

 private:
  VNMAPIFolder* folder_;
};

inline FolderLockScope VNMAPIFolder::LockProps() { return FolderLockScope(this); }

// The process flag word the add-in sets through IVNMapiFolder (nothing in the provider acts on it).
LONG GetFolderProcessFlag();

// The parent folder of an identifier's object, opened from its cache entry as a top folder
// of the store: MAPI_E_NOT_FOUND for a top-level object (its parent path is its own);
// E_FAIL for a cached search folder.
HRESULT OpenParentFolder(VNFolderStore* store, const BYTE* entryId, VNMAPIFolder** folder);
// The provider folder behind a MAPI object of this process (IID_ProviderObject), with a
// reference; null when the object is no provider folder.
VNMAPIFolder* GetProviderFolder(IUnknown* object);

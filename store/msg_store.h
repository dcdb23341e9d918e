// VNMAPIMsgStore: the MAPI message store of one mapped server. It binds to its server
// through the server link, keeps its properties and folders in its local object cache, makes
// its folder structure on the first logon (the root, the views folder and, through MAPI's
// validation, the IPM subtree standing for the server's root object "Server-%d"), and is
// what MAPI, Outlook and the add-in reach through IMsgStore and the private IVNMsgStore.
// It is the store every folder, message, descriptor and cached object of the logon asks
// for its identity, cache, lock and lists of open objects.
#pragma once

#include <atomic>
#include <memory>

#include "folders/load/folder_load_store.h"
#include "folders/folder_store.h"
#include "folders/folder_tables_store.h"
#include "storekit/cache/cache_store.h"
#include "storekit/properties/name_id_maps.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/provider_object.h"
#include "storekit/cache/standalone_messages.h"
#include "storekit/cache/store_cache_root.h"
#include "store/open_object_list.h"
#include "store/outlook_app_link.h"
#include "storekit/server_object_base.h"
#include "store/folder_role_maps.h"
#include "store/store_status.h"
#include "storekit/vncms_interfaces.h"
#include "server/client_settings_link.h"
#include "server/descriptor_store.h"
#include "server/server_event_channel.h"
#include "server/server_link_store.h"
#include "server/status_notices.h"
#include "server/store_descriptor.h"
#include "server/store_server_link.h"
#include "support/com_object_base.h"

struct IItemCollection;
class MirrorWriteBatch;
class ReceiveFolderSettings;
class ServerUploads;
class ServiceConfig;
class SessionProfile;
class SharedStoreCounter;
class VNMAPIFolder;

// Creation flags: a MAPI logon, a worker thread's store, or the service entry's read-only form.
inline constexpr ULONG kStoreCreatedByLogon = 0x20000;
inline constexpr ULONG kStoreCreatedForWorker = 0x10000;
inline constexpr ULONG kStoreCreatedReadOnlyService = 0x1;

// Store flags (the server link reads and sets 0x1 and 0x20).
inline constexpr ULONG kStoreFlagCleanedUp = 0x4;
inline constexpr ULONG kStoreFlagSavingDeferred = 0x200;
inline constexpr ULONG kStoreFlagDeferredSaveHappened = 0x400;
inline constexpr ULONG kStoreFlagFailedOneProvider = 0x800;
inline constexpr ULONG kStoreFlagNoDialog = 0x1000;
inline constexpr ULONG kStoreFlagTemporary = 0x2000;

// Logon contexts: 0 for MAPI and worker logons; the service entry's MSG_SERVICE codes.
inline constexpr int kLogonContextMapi = 0;
inline constexpr int kLogonContextConfigure = 3;
inline constexpr int kLogonContextMadeByService = 0x2;

// The server handle property of a folder.
inline constexpr ULONG kPropServerHandle = PROP_TAG(PT_STRING8, 0x6612);
// The provider's object type of associated messages.
inline constexpr ULONG kAssociatedMessageObjectType = 69;

// Texts of the store's logon.
inline constexpr UINT IDS_STORE_NO_STORAGE = 1179;
inline constexpr UINT IDS_STORE_BAD_CONFIGURATION = 1150;
inline constexpr UINT IDS_STORE_NO_DATA_FILE = 1151;
inline constexpr UINT IDS_STORE_NO_ROOT_FOLDER = 1153;
inline constexpr UINT IDS_STORE_ROOT_NOT_MADE = 1175;

class VNMAPIMsgStore : public VNMAPICommon,
                       public MAPIPropProcessor,
                       public MyIUnknownImpl3<IVNMsgStore, IID_IVNMsgStore, IMsgStore, IID_IMsgStore>,
                       public MAPICacheStore,
                       public MAPICacheOwner,
                       public VNDescriptorStore,
                       public VNDescriptorOwner,
                       public VNFolderStore,
                       public VNFolderLoadStore,
                       public FolderTablesStore,
                       public SpecialFolderSource {
 public:
  // Takes the configuration. `owner` is the provider of the logon; `uploads` is how the
  // store's folders and messages reach the upload of items (the provider's, alive as long as
  // the process).
  VNMAPIMsgStore(IUnknown* owner, LPMAPISUP support, ServiceConfig* config, ULONG creationFlags,
                 ServerUploads& uploads, SearchWorkerStoreOpener openSearchWorkerStore);
  VNMAPIMsgStore(const VNMAPIMsgStore&) = delete;
  VNMAPIMsgStore& operator=(const VNMAPIMsgStore&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

  // Binds the store to its server, cache and folders (context 0 for MAPI and workers, the
  // service entry's code otherwise; flags MDB_NO_DIALOG and MDB_TEMPORARY).
  HRESULT Logon(SessionProfile* profile, int context, ULONG flags);
  // Once per store (flag 0x4), under the process-wide lock; a fast clean-up leaves MAPI's
  // transports, the receive folders, the configuration and the IMsg session alone.
  void Cleanup(int fast);

  ULONG GetStoreSupportMask() const;
  // The store's server id as spool security: 4 bytes from the store's allocator.
  HRESULT GetSpoolSecurity(ULONG* size, LPBYTE* bytes);
  // 0 when the identifier names this store: the same UID and, ignoring case, the same path.
  int CompareStoreEntryId(const BYTE* entryId) override;
  // The 16-byte UID the logon claimed from MAPI.
  const BYTE* GetStoreUid() override { return descriptor_.GetStoreUid(); }
  MSStatus& Status() { return status_; }
  ServiceConfig* Config() const { return config_.get(); }
  SpecialFolderMaps& SpecialFolders() { return specialFolders_; }
  ReceiveFolderSettings* ReceiveFolders() const { return receiveFolders_.get(); }
  SharedStoreCounter* Counter() const { return sharedCounter_.get(); }
  StoreCacheRoot& CacheRoot() { return cacheRoot_; }
  ULONG GetCreationFlags() const { return creationFlags_; }

  // The store's cached properties, through the held sync marker while a folder sync holds it.
  HRESULT GetCachedProps(LPSPropTagArray tags, ULONG* count, LPSPropValue* values) override;
  // Sets and saves at once (deferred while saving is deferred); `saveFlags` are the save's
  // root flags (kSaveFetchedValues: the root's commit may wait in memory mode).
  HRESULT SetCachedProps(ULONG count, LPSPropValue values, ULONG saveFlags = 0);
  // The special folder of the entry opened through the store's OpenEntry.
  HRESULT OpenSpecialFolderEntry(const SpecialFolderMaps::Entry& entry, VNMAPIFolder** folder);
  // The IPM subtree's folder object.
  HRESULT OpenIpmSubtree(VNMAPIFolder** folder);
  // The folder above an identifier's object (MAPI_E_NOT_FOUND for a top-level object).
  HRESULT OpenParentFolder(const BYTE* entryId, VNMAPIFolder** folder);
  // "Server-%d" written on the IPM subtree when forced or when it is not bound yet.
  HRESULT StampIpmSubtreeHandle(int force);
  // The logon leaves the IPM subtree's list of subfolders with the standard folders alone and
  // the first read of the tree adds the server's folders again: its file waits for that save
  // (then written once with its final content, or not at all when it holds it already) or for
  // the store's end, instead of being written twice and synced each time.
  void DeferIpmSubtreeListWrite(MirrorWriteBatch& batch);

  // ---- IMAPIProp / IMsgStore / IVNMsgStore ----
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override;
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                                     LPSPropValue* lppPropArray) override;
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) override;
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                         LPUNKNOWN* lppUnk) override;
  HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) override;
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) override;
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                   ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                   LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray* lppProblems) override;
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                      LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                                      LPSPropProblemArray* lppProblems) override;
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                            ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) override;
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                            LPSPropTagArray* lppPropTags) override;
  HRESULT STDMETHODCALLTYPE Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                   LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG ulConnection) override;
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                            LPENTRYID lpEntryID2, ULONG ulFlags, ULONG* lpulResult) override;
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                      ULONG* lpulObjType, LPUNKNOWN* lppUnk) override;
  HRESULT STDMETHODCALLTYPE SetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG cbEntryID,
                                             LPENTRYID lpEntryID) override;
  HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG* lpcbEntryID,
                                             LPENTRYID* lppEntryID, LPTSTR* lppszExplicitClass) override;
  HRESULT STDMETHODCALLTYPE GetReceiveFolderTable(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT STDMETHODCALLTYPE StoreLogoff(ULONG* lpulFlags) override;
  HRESULT STDMETHODCALLTYPE AbortSubmit(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE GetOutgoingQueue(ULONG ulFlags, LPMAPITABLE* lppTable) override;
  HRESULT STDMETHODCALLTYPE SetLockState(LPMESSAGE lpMessage, ULONG ulLockState) override;
  HRESULT STDMETHODCALLTYPE FinishedMsg(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) override;
  HRESULT STDMETHODCALLTYPE NotifyNewMail(LPNOTIFICATION lpNotification) override;
  HRESULT STDMETHODCALLTYPE RefreshFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) override;
  HRESULT STDMETHODCALLTYPE OpenServerItem(ULONG ulFlags, IUnknown* item, IMAPIFolder** folder) override;
  HRESULT STDMETHODCALLTYPE SetOutlookApplication(IUnknown* application) override;

  // ---- VNMAPICommon ----
  VNObjectDescriptor* GetDescriptor() override { return &descriptor_; }
  MAPICacheStore* GetStore() override { return this; }
  void GetInstanceKey(SBinary* key) override;
  HRESULT SetInstanceKey(const BYTE* bytes, ULONG size) override;
  void GetEntryId(SBinary* entryId) override;
  void ShowStatusNotice(UINT id, const char* text) override;

  // ---- MAPIPropProcessor: computed store properties and the display name ----
  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT AfterReadProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) override;
  HRESULT AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult, MAPIPropProblems& problems,
                       MAPIObject* object) override;

  // ---- MAPICacheStore ----
  ULONG GetServerId() override;
  const WCHAR* GetStoreKeyText() override;
  HRESULT GetRootStorage(IStorage** storage) override { return cacheRoot_.GetRootStorage(storage); }
  HRESULT ShareRootStorage(IStorage* storage) override;
  LPMALLOC GetMalloc() override;
  bool GetAllocators(LPALLOCATEBUFFER* allocate, LPALLOCATEMORE* allocateMore, LPFREEBUFFER* free) override;
  LPMAPISUP GetSupport() override { return support_; }
  MAPINameMapCache* GetNameMapCache() override { return &nameMaps_; }
  StoreCacheRoot* GetCacheRoot() override { return &cacheRoot_; }
  void NotifyStatus(UINT stringId, int number) override;
  StatusNotifier* GetStatusNotifier() override { return &statusNotifier_; }
  MAPIMsgSession* GetMsgSession() override { return &msgSession_; }
  HRESULT OpenObjectByKey(ULONGLONG key, ULONG openFlags, MAPIObject** object) override {
    return cacheRoot_.OpenObjectByKey(key, openFlags, object);
  }
  ULONG SuspendStoreLock() override;
  void ResumeStoreLock(ULONG depth) override;

  // ---- MAPICacheOwner: the store's own cached object ----
  MAPICacheStore* GetCacheStore() override { return this; }
  const BYTE* GetEntryId() override { return nullptr; }
  int IsMemoryOnly() override { return 0; }
  ULONG GetObjectType() override { return MAPI_STORE; }
  ULONG GetObjectKind() override { return 0; }
  HRESULT GetHeldCacheObject(MAPIObject** object) override { return VNMAPICommon::GetHeldCacheObject(object); }
  void ReleaseHeldCacheObject(int clearProcessor) override { VNMAPICommon::ReleaseHeldCacheObject(clearProcessor); }

  // ---- VNDescriptorStore ----
  HRESULT ReadObjectCounter(ULONG* value) override;
  HRESULT WriteObjectCounter(ULONG value) override;
  ULONG GetHighestCachedObjectNumber() override;
  ULONG GetStoreFlags() override { return flags_.load(); }
  ULONG GetValidFolderMask() override { return specialFolders_.ValidFolders(); }
  HRESULT FindSpecialFolderByTag(ULONG tag, const BYTE** entryId) override;
  HRESULT FindSpecialFolderByEntryId(const BYTE* entryId, ULONG* tag) override;
  bool IsSpecialFolderListLoaded() override { return specialFolders_.IsLoaded(); }
  int ResolveCustomTypeCode(int typeCode) override { return serverLink_.ResolveCustomTypeCode(typeCode); }
  VNObjectDescriptor* GetStoreDescriptor() override { return &descriptor_; }
  VNDescriptorOwner* GetStoreOwner() override { return this; }
  ULONG GetModifyOptions() override;

  // ---- VNDescriptorOwner: the store as the owner of its descriptor ----
  VNDescriptorOwner* GetParentOwner() override { return nullptr; }
  VNDescriptorStore* GetDescriptorStore() override { return this; }
  MAPILastError* GetLastErrorRecord() override { return &lastError_; }
  ULONG GetOwnerFlags() override { return flags_.load(); }
  void AddOwnerFlags(ULONG flags) override { flags_ |= flags; }

  // ---- VNFolderStore ----
  IUnknown* GetProviderOwner() override { return VNMAPICommon::owner_; }
  void EnterStoreLock() override;
  void LeaveStoreLock() override;
  OpenObjectList* GetOpenFolders() override { return &openFolders_; }
  OpenObjectList* GetOpenMessages() override { return &openMessages_; }
  HRESULT OpenStoreEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                         LPUNKNOWN* lppUnk) override {
    return OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
  }
  HRESULT QueryStoreInterface(REFIID riid, void** object) override { return QueryInterface(riid, object); }
  bool IsValidatingFolders() override { return specialFolders_.IsValidating(); }
  MAPIPropProcessor* GetStorePropProcessor() override { return this; }
  HRESULT NotifyObjectEvent(VNMAPICommon* object, LPSPropTagArray tags, ULONG eventType) override;
  HRESULT GetServerObject(IServerObject** server) override { return serverLink_.GetServerObject(server); }
  HRESULT LoginServer() override { return serverLink_.Login(); }
  HRESULT OpenServerEventChannel() override { return eventChannel_.Open(); }
  void SendStatusNotice(UINT stringId, const WCHAR* text) override;
  void SendStatusNoticeOfTwo(UINT stringId, const WCHAR* first, const WCHAR* second) override;
  OutlookAppLink* GetOutlookLink() override { return &outlookLink_; }
  ServerUploads* GetServerUploads() override { return &uploads_; }
  SearchWorkerStoreOpener GetSearchWorkerStoreOpener() override { return openSearchWorkerStore_; }

  // ---- VNFolderLoadStore (provider/msg_store_folder_load.cpp) ----
  void AddLoadStoreFlags(ULONG flags) override { flags_ |= flags; }
  ULONG ClearLoadStoreFlags(ULONG flags) override { return flags_.fetch_and(~flags); }
  void SendLoadNoticeText(const WCHAR* text) override;

  // FolderTablesStore (msg_store_folder_tables.cpp): the server side of the folders' tables.
  HRESULT ProcessServerChanges() override;
  bool StatusShownRecently() override;
  HWND GetClientNotifyWindow(ULONG settingBit) override;
  void SetHierarchySort(bool on) override;

  // The server link's face of the store (its methods clash with the descriptor owner's).
  ServerLinkStore& ServerSide() { return serverSide_; }
  StoreServerLink& ServerLink() { return serverLink_; }
  StatusNotifier& Notifier() { return statusNotifier_; }

 protected:
  ~VNMAPIMsgStore() override;
  int IsInterface(REFIID riid, void** object) override;
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;

  // Logon steps that test stores may make fail.
  virtual HRESULT OpenMsgSession() { return msgSession_.Open(this); }
  virtual HRESULT CreateRootFolders(int context);
  // Sets the first-time values on the store's new cached object and saves it.
  virtual HRESULT SaveFirstTimeProps(MAPIObject* cached, ULONG count, SPropValue* values);

 private:
  class ServerSideLink final : public ServerLinkStore {
   public:
    explicit ServerSideLink(VNMAPIMsgStore& store) : store_(store) {}
    ULONG GetConfiguredServerId() override;
    HWND GetConfiguredWindow() override;
    ULONG GetStoreFlags() override;
    void SetStoreFlags(ULONG flags) override { store_.flags_.store(flags); }
    DWORD GetOwnerThreadId() override { return store_.creatingThread_; }
    MAPILastError& GetLastErrorRecord() override { return store_.lastError_; }
    StatusNotifier& GetStatusNotifier() override { return store_.statusNotifier_; }
    StoreServerLink& GetServerLink() override { return store_.serverLink_; }
    ClientSettingsLink& GetClientSettingsLink() override { return store_.clientSettings_; }
    HRESULT FindFolderByHandle(const char* handle, ServerChangeFolder** folder) override;
    HRESULT ResolveTopicUpdateContainer(AString& handle) override;

   private:
    VNMAPIMsgStore& store_;
  };

  // The store's own cached object (the held sync marker while a folder sync holds it), its
  // hooks linked when given.
  HRESULT OpenOwnCacheObject(int readOnly, MAPIPropProcessor* processor, MAPIObject** object);
  HRESULT FirstTimeStoreProps();
  HRESULT WriteConfiguredDisplayName();
  void RecordInboxFolder();
  void AttachSharedCounter();
  // The root (no identifier) or a folder from its cache entry.
  HRESULT OpenFolderEntry(const BYTE* entryId, LPCIID iid, ULONG* objType, LPUNKNOWN* object);
  HRESULT NotifyFolderGone(const BYTE* entryId);
  // The folder of the lineage's first item, found from the IPM subtree down its containers.
  HRESULT OpenFolderOfLineage(IItemCollection* lineage, IMAPIFolder** folder);
  HRESULT FailCachedCall(HRESULT result);

  std::atomic<ULONG> flags_{0};
  DWORD creatingThread_;
  ULONG creationFlags_;
  ServerUploads& uploads_;
  const SearchWorkerStoreOpener openSearchWorkerStore_;
  StoreServerLink serverLink_;
  ServerEventChannel eventChannel_;
  ClientSettingsLink clientSettings_;
  StatusNotifier statusNotifier_;
  SpecialFolderMaps specialFolders_;
  MAPIMsgSession msgSession_;
  VNObjectDescriptorMsgStore descriptor_;
  StoreCacheRoot cacheRoot_;
  OutlookAppLink outlookLink_;
  OpenObjectList openFolders_;
  OpenObjectList openMessages_;
  MAPINameMapCache nameMaps_;
  CRITICAL_SECTION lock_;
  std::atomic<DWORD> lockOwner_{0};
  ULONG lockDepth_ = 0;  // changed only by the holder
  MSStatus status_;
  std::unique_ptr<ServiceConfig> config_;
  std::unique_ptr<ReceiveFolderSettings> receiveFolders_;
  std::unique_ptr<SharedStoreCounter> sharedCounter_;
  ULONG logoffFlags_ = LOGOFF_ABORT;
  LONG serial_;
  BYTE instanceKey_[16] = {};
  WCHAR storeKey_[64] = {};
  ServerSideLink serverSide_{*this};
  ProviderObjectInterface providerObject_{*this, *static_cast<IVNMsgStore*>(this)};
};

// The store behind an interface of it (IMsgStore, IVNMsgStore) with a reference, or null.
VNMAPIMsgStore* GetMsgStoreObject(IUnknown* unknown);

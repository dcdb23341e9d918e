/*
 * Brings MAPI logons and worker threads to an open message store, and closes stores at shutdown. A
 * MAPI logon first searches the provider's linked list of sessions for an open store with the same
 * identifier; otherwise it reads the profile section into a configuration, builds a store that
 * takes that configuration over, logs it on and lists its session. The list is shared by logon,
 * lookup and fast shutdown, takes no references, and is walked or changed only under
 * LibControlLock. Worker stores run the same profile, provider and logon steps but are never
 * listed, so a MAPI logon cannot find them.
 */
#include "provider/provider_entry.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "provider/search_worker_stores.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "storekit/tables/folder_table_cache.h"
#include "store/msg_store.h"
#include "upload/process_uploads.h"
#include "store/service_config.h"
#include "store/session_profile.h"
#include "store/store_entry_ids.h"
#include "provider/store_logon.h"
#include "server/entry_ids.h"
#include "support/core_link.h"
#include "support/interface_refs.h"
#include "support/message_boxes.h"
#include "upload/messages_in_queue.h"

namespace {

// Incremented before use, so the first provider of the process gets serial 1.
std::atomic<LONG> gProviderSerial{0};

// The warning of a logon that cannot go on (owner window ulUIParam).
void ShowLogonWarning(ULONG_PTR uiParam, UINT id) {
  // The text is a private copy that must be freed here. When it cannot be loaded no box appears,
  // but the logon still returns its error.
  WCHAR* text = VnsupCopyResourceString(id);
  if (text == nullptr) return;
  ShowWarningBox(reinterpret_cast<HWND>(uiParam), text);
  free(text);
}

// The service's configuration from the provider's own profile section.
HRESULT ReadServiceConfig(SessionProfile& profile, ServiceConfig** config) {
  // When the section cannot be opened, *config is left untouched, so callers start it at null.
  const HRESULT result = profile.Open();
  if (FAILED(result)) return result;
  return profile.ReadConfig(config, 0);
}

// Holds the logon's own references until the logon returns.
template <typename T>
struct LogonRef {
  T* p = nullptr;
  // The null test covers early returns taken before the object was made. References given to MAPI
  // must be separate ones, because this one is dropped on success as well.
  ~LogonRef() {
    if (p) p->Release();
  }
};

}  // namespace

MSProvider::MSProvider(HINSTANCE instance, LPMALLOC allocator)
    : instance_(instance), allocator_(allocator), locale_(GetUserDefaultLCID()), serial_(++gProviderSerial) {
  // The allocator is optional: OpenProviderSearchWorkerStore reaches this with null, hence the
  // same test in the destructor.
  if (allocator_) allocator_->AddRef();
}

MSProvider::~MSProvider() {
  if (allocator_) allocator_->Release();
}

HRESULT MSProvider::QueryOtherInterface(REFIID riid, void** object) {
  if (!IsEqualIID(riid, IID_IMAPIProviderShutdown)) return E_NOINTERFACE;
  AddReference();
  *object = static_cast<IMAPIProviderShutdown*>(this);
  return S_OK;
}

// ---- the logon list ----

void MSProvider::AddLogon(MSSession* session) {
  LibControlLock lock;
  // The list takes no reference on the session, so a session must be unlinked through RemoveLogon
  // before its memory goes.
  session->next = logons_;
  logons_ = session;
}

int MSProvider::RemoveLogon(MSSession* session) {
  LibControlLock lock;
  // link points at the pointer that leads to the current session, so the head needs no special
  // case. With C, B, A listed and B removed, link is the address of C's next field, which then
  // receives A. A session that is not listed, or was already removed, gives 0.
  for (MSSession** link = &logons_; *link != nullptr; link = &(*link)->next) {
    if (*link != session) continue;
    *link = session->next;
    session->next = nullptr;
    return 1;
  }
  return 0;
}

VNMAPIMsgStore* MSProvider::FindOpenStore(const BYTE* entryId) {
  LibControlLock lock;
  for (MSSession* session = logons_; session != nullptr; session = session->next) {
    VNMAPIMsgStore* store = session->GetStoreObject();
    if (store == nullptr || store->CompareStoreEntryId(entryId) != 0) continue;
    // The reference is taken while the lock is still held. Taken later, another thread could
    // unlink the session and release the store between the match and the AddRef.
    store->AddRef();
    return store;
  }
  return nullptr;
}

// ---- IMSProvider ----

HRESULT STDMETHODCALLTYPE MSProvider::Shutdown(ULONG*) { return S_OK; }

HRESULT STDMETHODCALLTYPE MSProvider::SpoolerLogon(LPMAPISUP, ULONG_PTR, LPTSTR, ULONG, LPENTRYID, ULONG, LPCIID, ULONG,
                                                   LPBYTE, LPMAPIERROR* lppMAPIError, LPMSLOGON* lppMSLogon,
                                                   LPMDB* lppMDB) {
  if (lppMAPIError) *lppMAPIError = nullptr;
  if (lppMSLogon) *lppMSLogon = nullptr;
  if (lppMDB) *lppMDB = nullptr;
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE MSProvider::CompareStores(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                    LPENTRYID lpEntryID2, ULONG, ULONG* lpulResult) {
  if (lpulResult == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lpulResult = FALSE;
  // Only a null pointer with a non-zero size is an error. Identifiers of another kind are a valid
  // question whose answer is FALSE with S_OK.
  if ((lpEntryID1 == nullptr && cbEntryID1 != 0) || (lpEntryID2 == nullptr && cbEntryID2 != 0))
    return MAPI_E_UNKNOWN_ENTRYID;
  const BYTE* first = reinterpret_cast<const BYTE*>(lpEntryID1);
  const BYTE* second = reinterpret_cast<const BYTE*>(lpEntryID2);
  // This must precede the reads at fixed offsets and the unsigned subtractions below, where a size
  // smaller than kEntryIdPathOffset would wrap to a huge bound.
  if (!IsProviderStoreEntryId(cbEntryID1, first) || !IsProviderStoreEntryId(cbEntryID2, second)) return S_OK;
  if (std::memcmp(first + kEntryIdUidOffset, second + kEntryIdUidOffset, kEntryIdUidBytes) != 0) return S_OK;
  // Paths compare case-sensitively, never past either identifier.
  const size_t firstLength = strnlen(reinterpret_cast<const char*>(first + kEntryIdPathOffset),
                                     cbEntryID1 - kEntryIdPathOffset);
  // A path without a terminator counts up to the end of its identifier. Lengths are compared
  // first: "C:\Mail" (7) and "C:\Mailbox" (10) differ without a byte compare, which also keeps
  // memcmp within both paths.
  const size_t secondLength = strnlen(reinterpret_cast<const char*>(second + kEntryIdPathOffset),
                                      cbEntryID2 - kEntryIdPathOffset);
  *lpulResult = firstLength == secondLength &&
                std::memcmp(first + kEntryIdPathOffset, second + kEntryIdPathOffset, firstLength) == 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MSProvider::Logon(LPMAPISUP lpMAPISup, ULONG_PTR ulUIParam, LPTSTR /*lpszProfileName*/,
                                            ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags, LPCIID lpInterface,
                                            ULONG* lpcbSpoolSecurity, LPBYTE* lppbSpoolSecurity,
                                            LPMAPIERROR* lppMAPIError, LPMSLOGON* lppMSLogon, LPMDB* lppMDB) {
  if (lpcbSpoolSecurity) *lpcbSpoolSecurity = 0;
  if (lppbSpoolSecurity) *lppbSpoolSecurity = nullptr;
  if (lppMAPIError) *lppMAPIError = nullptr;
  if (lppMSLogon) *lppMSLogon = nullptr;
  if (lppMDB) *lppMDB = nullptr;
  // Outputs are cleared before this test, so a refused call leaves no stale pointers in those that
  // were passed. lppMAPIError may be null.
  if (lppMSLogon == nullptr || lppMDB == nullptr || lpcbSpoolSecurity == nullptr || lppbSpoolSecurity == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  const bool noDialog = (ulFlags & MDB_NO_DIALOG) != 0;
  const BYTE* entryId = reinterpret_cast<const BYTE*>(lpEntryID);
  // Without an identifier the answer depends on the dialog flag: MAPI_E_LOGON_FAILED when silent,
  // a warning and MAPI_E_UNCONFIGURED otherwise.
  if (entryId == nullptr || cbEntryID == 0) {
    if (noDialog) return MAPI_E_LOGON_FAILED;
    ShowLogonWarning(ulUIParam, IDS_STORE_UNCONFIGURED);
    return MAPI_E_UNCONFIGURED;
  }
  if (!IsProviderStoreEntryId(cbEntryID, entryId)) {
    if (!noDialog) ShowLogonWarning(ulUIParam, IDS_STORE_OLD_VERSION);
    return E_INVALIDARG;
  }

  // The store is open already: MAPI gets it again, without a logon object or spool security.
  if (VNMAPIMsgStore* open = FindOpenStore(entryId)) {
    HRESULT result = S_OK;
    if (lpInterface) {
      result = open->QueryInterface(*lpInterface, reinterpret_cast<void**>(lppMDB));
    } else {
      open->AddRef();
      *lppMDB = static_cast<IMsgStore*>(open);
    }
    // Drops the reference FindOpenStore took; MAPI keeps the one added by QueryInterface or AddRef
    // above.
    open->Release();
    return result;
  }

  SessionProfile profile(instance_, lpMAPISup);
  ServiceConfig* config = nullptr;
  HRESULT result = ReadServiceConfig(profile, &config);
  if (FAILED(result)) return result;
  config->SetUiParam(reinterpret_cast<HWND>(ulUIParam));
  // No store exists yet, so the configuration still belongs to this method and must be deleted
  // here.
  if (config->NeedsConfiguration() == 1) {
    delete config;
    return MAPI_E_UNCONFIGURED;
  }

  LogonRef<VNMAPIMsgStore> store;
  // Once constructed, the store owns config. Later failures must not delete it; releasing the
  // store is enough.
  store.p = new (std::nothrow)
      VNMAPIMsgStore(static_cast<IMSProvider*>(this), lpMAPISup, config, kStoreCreatedByLogon, GetProcessUploads(),
                     OpenProviderSearchWorkerStore);
  if (store.p == nullptr) {
    delete config;
    return E_OUTOFMEMORY;
  }
  // Declared after store, so on every exit the session's reference is dropped before the store's.
  LogonRef<MSSession> session;
  session.p = new (std::nothrow) MSSession(this, store.p);
  if (session.p == nullptr) return E_OUTOFMEMORY;

  result = store.p->Logon(&profile, kLogonContextMapi, ulFlags);
  if (FAILED(result)) return result;
  MAPIUID uid;
  std::memcpy(uid.ab, store.p->GetStoreUid(), sizeof uid.ab);
  lpMAPISup->SetProviderUID(&uid, 0);
  // config is still valid here because the store that owns it is held by the local reference.
  store.p->Status().WriteStatusRow(config->GetShortDisplayName(), config->GetDisplayName());
  result = store.p->GetSpoolSecurity(lpcbSpoolSecurity, lppbSpoolSecurity);
  if (FAILED(result)) return result;
  // Listing comes after the last step that returns early, so a logon that failed before this point
  // is never found by FindOpenStore or visited by DoFastShutdown.
  AddLogon(session.p);
  session.p->QueryInterface(IID_IMSLogon, reinterpret_cast<void**>(lppMSLogon));
  return store.p->QueryInterface(lpInterface ? *lpInterface : IID_IMsgStore, reinterpret_cast<void**>(lppMDB));
}

// ---- IMAPIProviderShutdown ----

HRESULT STDMETHODCALLTYPE MSProvider::QueryFastShutdown() {
  // Without the memory cache option fast shutdown is declined, and the queue is left alone.
  if (!(CurrentOptions()->OptionWord3 & kOptions3MemoryCache)) return MAPI_E_NO_SUPPORT;
  MessagesInQueue& queue = GetUploadQueue();
  if (!queue.IsIdle()) queue.Stop(kStopWaitAndRecover, nullptr);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MSProvider::NotifyProcessShutdown() {
  ClearFolderTableCache();
  // Unlike QueryFastShutdown, this stops the queue without asking whether it is idle, and does so
  // before the process state is stopped.
  GetUploadQueue().Stop(0, nullptr);
  StopProcessState();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MSProvider::DoFastShutdown() {
  LibControlLock lock;
  for (MSSession* session = logons_; session != nullptr; session = session->next) {
    VNMAPIMsgStore* store = session->GetStoreObject();
    if (store == nullptr) continue;
    // The extra reference keeps the store alive until Cleanup has returned, even if Cleanup leads
    // to the release of other references.
    store->AddRef();
    store->Cleanup(1);
    store->Release();
  }
  return S_OK;
}

// ---- entries ----

namespace vncms {

HRESULT MSProviderInit(HINSTANCE hInstance, LPMALLOC lpMalloc, LPALLOCATEBUFFER, LPALLOCATEMORE, LPFREEBUFFER,
                       ULONG ulFlags, ULONG ulMAPIVer, ULONG* lpulProviderVer, LPMSPROVIDER* lppMSProvider) {
  if (lppMSProvider) *lppMSProvider = nullptr;
  // Filled before the version test, so a caller refused with MAPI_E_VERSION still learns which
  // version the provider speaks. Newer callers are accepted.
  if (lpulProviderVer) *lpulProviderVer = CURRENT_SPI_VERSION;
  if (ulMAPIVer < CURRENT_SPI_VERSION) return MAPI_E_VERSION;
  if (ulFlags & MAPI_NT_SERVICE) return E_INVALIDARG;
  if (lppMSProvider == nullptr) return MAPI_E_INVALID_PARAMETER;
  MSProvider* provider = new (std::nothrow) MSProvider(hInstance, lpMalloc);
  if (provider == nullptr) return E_OUTOFMEMORY;
  *lppMSProvider = static_cast<IMSProvider*>(provider);
  return S_OK;
}

}  // namespace vncms

HRESULT OpenWorkerStore(HINSTANCE instance, LPMAPISUP support, LPMALLOC allocator, VNMAPIMsgStore** store) {
  if (store == nullptr) return E_POINTER;
  *store = nullptr;
  if (support == nullptr) return E_INVALIDARG;
  SessionProfile profile(instance, support);
  ServiceConfig* config = nullptr;
  HRESULT result = ReadServiceConfig(profile, &config);
  if (FAILED(result)) return result;
  // heldSupport gives back this reference, not the caller's. It spans the logon, and the early
  // returns release it too.
  support->AddRef();
  HeldRef<IMAPISupport> heldSupport(support);
  LPALLOCATEBUFFER allocate = nullptr;
  LPALLOCATEMORE more = nullptr;
  LPFREEBUFFER free = nullptr;
  support->GetMemAllocRoutines(&allocate, &more, &free);
  LPMSPROVIDER provider = nullptr;
  ULONG version = 0;
  // Flags of 0 and the current version pass the version and service tests, which leaves a failed
  // allocation as the cause of failure.
  result = vncms::MSProviderInit(instance, allocator, allocate, more, free, 0, CURRENT_SPI_VERSION, &version, &provider);
  if (FAILED(result)) {
    delete config;
    return result;
  }
  HeldRef<VNMAPIMsgStore> made(
      new (std::nothrow) VNMAPIMsgStore(provider, support, config, kStoreCreatedForWorker, GetProcessUploads(),
                     OpenProviderSearchWorkerStore));
  // Done before the null test, so the provider is also let go when no store could be allocated.
  provider->Release();  // the store holds the provider as its owner
  if (!made) {
    delete config;
    return E_OUTOFMEMORY;
  }
  result = made->Logon(&profile, kLogonContextMapi, 0);
  heldSupport.reset();
  // made releases the failed store, and the configuration goes with it; *store stays null.
  if (FAILED(result)) return result;
  *store = made.release();
  return S_OK;
}

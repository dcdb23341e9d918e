// MAPIInitialize, MAPILogonEx and the session: the message-store table, store logon through
// the provider's MSProviderInit and IMSProvider::Logon, entry identifiers routed by their
// provider UID, advise, the status table, service administration, logoff in MAPI's order
// and the fast shutdown of the providers.
#include "mapi/runtime/runtime_internal.h"
#include "mapi/runtime/runtime_entry_plan.h"
#include "platform/win32/registry/registry_read_batch.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/mapi/base/idle.h"

namespace vn::mapirt {

namespace {

// Implements MAPI's process-wide start and stop, the logon, and the session object that clients
// use. MAPIInitialize counts its callers, and MAPILogonEx refuses until that count is above zero;
// it then shares a live session of the same profile or makes a new one. A session initialises a
// store provider once per library, logs on to stores through it and keeps each opened store as a
// StoreLogon in a SessionCore, where later calls find it by entry identifier. Logoff takes these
// records out under their locks and tears them down after the locks are released.
std::mutex initLock;
ULONG initCount = 0;
// For each MAPIInitialize on this thread not yet undone: whether it initialised COM, which the
// matching MAPIUninitialize then uninitialises. A thread already in COM's other model keeps it.
thread_local std::vector<bool> comStartedByInit;

bool IsInitialized() {
  std::lock_guard<std::mutex> guard(initLock);
  return initCount != 0;
}

// Ignores case for ASCII letters only and knows nothing of paths or extensions: "Store.dll" equals
// "STORE.DLL" but not "store".
bool SameDllName(const std::string& a, const WideString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(b[i])) return false;
  }
  return true;
}

// A provider initialised once per library in a session.
struct LoadedProvider {
  WideString dllName;
  LibraryPtr library;
  LPMSPROVIDER provider = nullptr;  // held
};

class MapiSession;

// Sessions of this process by profile, for logons that share a session.
std::mutex sessionsLock;
// Plain pointers that hold no reference. Release takes a session out under sessionsLock before
// deleting it, so a pointer found here under that lock is still alive.
std::vector<MapiSession*> liveSessions;

// One logon to a profile. Logging off empties the session, but the object lives until its last
// Release, so methods can be called on a session that is already logged off.
class MapiSession final : public IMAPISession, public IMAPIClientShutdown {
 public:
  explicit MapiSession(WideString profile) : core_(std::make_shared<SessionCore>()) {
    core_->profile = std::move(profile);
    core_->session = this;
    // The macro declares a tag array with room for 7 tags; the room, the leading count and the
    // number of tags listed must change together.
    SizedSPropTagArray(7, columns) = {7,
                                      {PR_INSTANCE_KEY, PR_PROVIDER_UID, PR_OBJECT_TYPE, PR_PROVIDER_DLL_NAME_W,
                                       PR_DISPLAY_NAME_W, PR_PROVIDER_DISPLAY_W, PR_STATUS_CODE}};
    CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                TBLTYPE_DYNAMIC, PR_INSTANCE_KEY, reinterpret_cast<LPSPropTagArray>(&columns), &core_->statusTable);
  }
  ~MapiSession() {
    // Covers a client that releases the session without logging off; after an earlier logoff it
    // returns at once.
    DoLogoff(false);
    if (core_->statusTable != nullptr) core_->statusTable->Release();
    MAPIFreeBuffer(lastError_);
  }

  const WideString& Profile() const { return core_->profile; }
  // Takes the core's lock, which is not recursive, so it must not be called while that lock is
  // held.
  bool LoggedOff() {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->loggedOff;
  }

  // ---- IUnknown ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return MAPI_E_INVALID_PARAMETER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPISession)) {
      *object = static_cast<IMAPISession*>(this);
    } else if (IsEqualIID(riid, IID_IMAPIClientShutdown)) {
      *object = static_cast<IMAPIClientShutdown*>(this);
    } else {
      *object = nullptr;
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Under the sessions lock, so that a logon sharing this session never revives it.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left;
    {
      std::lock_guard<std::mutex> guard(sessionsLock);
      left = --references_;
      if (left == 0) liveSessions.erase(std::remove(liveSessions.begin(), liveSessions.end(), this), liveSessions.end());
    }
    // Runs after sessionsLock is released, because the destructor calls into providers through
    // DoLogoff. A provider that released or opened a session from there would otherwise wait for a
    // lock its own thread holds. The count is returned from a local, as no member may be touched
    // after the delete.
    if (left == 0) delete this;
    return left;
  }

  // ---- IMAPISession ----
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG flags, LPMAPIERROR* error) override {
    if (error == nullptr) return MAPI_E_INVALID_PARAMETER;
    *error = nullptr;
    std::lock_guard<std::mutex> guard(errorLock_);
    // Only the most recent remembered result has a text, and only if the caller asks for that same
    // code. Otherwise the call succeeds with a null error. Results returned without Fail or
    // RememberError, such as MAPI_E_END_OF_SESSION, leave the remembered text as it was.
    if (hResult != lastResult_ || lastResult_ == S_OK) return S_OK;
    return MakeMapiError(hResult, lastErrorText_, flags, error);
  }

  HRESULT STDMETHODCALLTYPE GetMsgStoresTable(ULONG, LPMAPITABLE* table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    if (LoggedOff()) return MAPI_E_END_OF_SESSION;
    const WideString& profile = Profile();
    std::vector<RowBuilder> rows;
    // Several values of each provider's section: one registry snapshot for all of them.
    vnp::RegistryReadBatch reads;
    for (const MAPIUID& service : ProfileServices(profile)) {
      for (const MAPIUID& provider : ServiceProviders(profile, service)) {
        if (SectionNumber(profile, provider, PR_RESOURCE_TYPE) != MAPI_STORE_PROVIDER) continue;
        ULONG cbWrapped = 0;
        LPENTRYID wrapped = nullptr;
        // A section without any stored identifier gets no row, since a client would have nothing
        // to pass to OpenMsgStore.
        if (FAILED(StoreEntryIdOf(provider, service, &cbWrapped, &wrapped))) continue;
        MapiPtr<ENTRYID> wrappedHolder(wrapped);
        const ULONG flags = SectionNumber(profile, provider, PR_RESOURCE_FLAGS);
        WideString name = SectionText(profile, provider, PR_DISPLAY_NAME_W);
        // A provider section without a name of its own shows the name of its service.
        if (name.empty()) name = SectionText(profile, service, PR_DISPLAY_NAME_W);
        std::vector<BYTE> recordKey = SectionBinary(profile, provider, PR_RECORD_KEY);
        // The provider section's UID stands in for a missing record key, so that every row has
        // one.
        if (recordKey.empty()) recordKey.assign(provider.ab, provider.ab + sizeof provider.ab);
        RowBuilder row;
        row.Binary(PR_INSTANCE_KEY, provider.ab, sizeof provider.ab);
        row.Binary(PR_ENTRYID, wrapped, cbWrapped);
        row.Text(PR_DISPLAY_NAME_W, name);
        row.Binary(PR_RECORD_KEY, recordKey.data(), recordKey.size());
        const std::vector<BYTE> mdb = SectionBinary(profile, provider, PR_MDB_PROVIDER);
        if (!mdb.empty()) row.Binary(PR_MDB_PROVIDER, mdb.data(), mdb.size());
        row.Number(PR_RESOURCE_FLAGS, flags);
        row.Boolean(PR_DEFAULT_STORE, (flags & STATUS_DEFAULT_STORE) != 0);
        row.Text(PR_PROVIDER_DISPLAY_W, SectionText(profile, provider, PR_PROVIDER_DISPLAY_W));
        row.Binary(PR_SERVICE_UID, service.ab, sizeof service.ab);
        row.Binary(PR_PROVIDER_UID, provider.ab, sizeof provider.ab);
        row.Number(PR_OBJECT_TYPE, MAPI_STORE);
        row.Number(PR_RESOURCE_TYPE, MAPI_STORE_PROVIDER);
        rows.push_back(std::move(row));
      }
    }
    // These are eight of the row's properties; the rows also carry PR_SERVICE_UID,
    // PR_PROVIDER_UID, PR_OBJECT_TYPE and PR_RESOURCE_TYPE.
    return MakeSnapshotTable(PR_INSTANCE_KEY,
                             {PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME_W, PR_RECORD_KEY, PR_MDB_PROVIDER,
                              PR_RESOURCE_FLAGS, PR_DEFAULT_STORE, PR_PROVIDER_DISPLAY_W},
                             rows, table);
  }

  // Splits the identifier into a library name and the provider's own part, gathers the profile's
  // sections that use this library, and initialises the provider. A store already open in the
  // session is handed out again if the provider calls it the same; otherwise ChooseSection picks
  // the section to log on with. On a new logon the caller gets one reference to the store and the
  // session's record keeps another.
  HRESULT STDMETHODCALLTYPE OpenMsgStore(ULONG_PTR ui, ULONG cb, LPENTRYID entryId, LPCIID iid, ULONG flags,
                                         LPMDB* store) override {
    vnp::testing::MapiEntryCall call;
    call.entry = vnp::testing::MapiEntry::kOpenMsgStore;
    call.flags = flags;
    call.uiParam = ui;
    call.interfaceId = iid != nullptr ? *iid : IID_NULL;
    // Recorded before the checks below, so calls that are refused are recorded as well.
    entry_plan::Record(call);
    if (store == nullptr) return MAPI_E_INVALID_PARAMETER;
    *store = nullptr;
    if (LoggedOff()) return MAPI_E_END_OF_SESSION;
    UnwrappedStoreId unwrapped;
    if (!UnwrapStoreEntryId(cb, entryId, &unwrapped)) {
      MAPIUID uid;
      // An identifier with some other provider's UID is well formed but unknown here; one with no
      // readable UID, or with the wrapper's UID and contents that do not unwrap, is invalid.
      return ProviderUidOf(cb, entryId, &uid) && !IsEqualMAPIUID(&uid, &MUID_STORE_WRAP) ? MAPI_E_UNKNOWN_ENTRYID
                                                                                        : MAPI_E_INVALID_ENTRYID;
    }
    std::vector<std::pair<MAPIUID, MAPIUID>> candidates;  // provider section, service
    const WideString& profile = Profile();
    // Several sections may use the same library, so this only narrows the choice; ChooseSection
    // decides between them later.
    for (const MAPIUID& service : ProfileServices(profile))
      for (const MAPIUID& provider : ServiceProviders(profile, service))
        if (SectionNumber(profile, provider, PR_RESOURCE_TYPE) == MAPI_STORE_PROVIDER &&
            SameDllName(unwrapped.dllName, SectionText(profile, provider, PR_PROVIDER_DLL_NAME_W)))
          candidates.emplace_back(provider, service);
    if (candidates.empty()) return Fail(MAPI_E_NOT_FOUND, u"No store provider of the profile uses that library.");
    LoadedProvider* loaded = nullptr;
    // All candidates name the same library apart from case, so the first one's spelling serves for
    // all.
    HRESULT hr = LoadStoreProvider(SectionText(profile, candidates.front().first, PR_PROVIDER_DLL_NAME_W), &loaded);
    if (FAILED(hr)) return hr;
    auto* providerPart = reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(unwrapped.providerPart));
    // The store already open in this session, when the provider says it is the same one.
    {
      std::vector<std::shared_ptr<StoreLogon>> logons;
      {
        // Copied so that CompareStores, which is provider code, runs without the core's lock; the
        // shared pointers keep the records alive meanwhile.
        std::lock_guard<std::mutex> guard(core_->lock);
        logons = core_->logons;
      }
      for (const auto& logon : logons) {
        if (logon->provider != loaded->provider || !logon->openedWith.size()) continue;
        ULONG same = FALSE;
        if (loaded->provider->CompareStores(static_cast<ULONG>(logon->openedWith.size()),
                                            reinterpret_cast<LPENTRYID>(logon->openedWith.data()),
                                            unwrapped.providerPartSize, providerPart, 0, &same) == S_OK &&
            same) {
          // Only the requested interface is applied to a store that is already open; this call's
          // flags and window play no part.
          return logon->store->QueryInterface(iid != nullptr ? *iid : IID_IMsgStore,
                                              reinterpret_cast<void**>(store));
        }
      }
    }
    // Points into candidates, which must stay unchanged for as long as chosen is used.
    const std::pair<MAPIUID, MAPIUID>* chosen = ChooseSection(candidates, loaded->provider, unwrapped);
    if (chosen == nullptr) return Fail(MAPI_E_NOT_FOUND, u"No store of the profile matches the entry identifier.");
    SupportContext context;
    context.profile = profile;
    context.providerUid = chosen->first;
    context.serviceUid = chosen->second;
    context.providerDllName = loaded->dllName;
    context.session = core_;
    LPMAPISUP support = nullptr;
    // From here this function owns a reference to the support object, until the record takes it
    // over or the failure path releases it.
    if (FAILED(hr = CreateSupport(context, &support))) return hr;
    ULONG cbSpool = 0;
    LPBYTE spool = nullptr;
    LPMAPIERROR error = nullptr;
    LPMSLOGON logon = nullptr;
    LPMDB opened = nullptr;
    // A copy of its own, because Logon takes a pointer to non-const text.
    std::u16string profileName = profile;
    hr = loaded->provider->Logon(support, ui, const_cast<LPTSTR>(profileName.c_str()), unwrapped.providerPartSize,
                                 providerPart, flags, iid, &cbSpool, &spool, &error, &logon, &opened);
    // The session makes no use of this data, but the buffer belongs to the caller of Logon and has
    // to be freed here.
    MAPIFreeBuffer(spool);
    if (error != nullptr) {
      // The provider writes its texts in the width the caller's flags asked for.
      WideString text;
      if (error->lpszError != nullptr && (flags & MAPI_UNICODE)) {
        text = error->lpszError;
      } else if (error->lpszError != nullptr) {
        // Each byte becomes one UTF-16 unit with no code page applied, so byte 0xE9 becomes
        // U+00E9; ASCII text comes through unchanged.
        for (const char* c = reinterpret_cast<const char*>(error->lpszError); *c != 0; ++c)
          text.push_back(static_cast<unsigned char>(*c));
      }
      RememberError(hr, text);
      MAPIFreeBuffer(error);
    }
    // A success code without a store counts as a failed logon. Either object may have been
    // returned on its own, so each is tested and released separately.
    if (FAILED(hr) || opened == nullptr) {
      if (logon != nullptr) logon->Release();
      if (opened != nullptr) opened->Release();
      support->Release();
      return FAILED(hr) ? hr : Fail(MAPI_E_LOGON_FAILED, u"The provider opened no store.");
    }
    // The record takes over the references to the logon and support objects, and adds its own to
    // the provider and the store. DoLogoff releases exactly these four, so a reference added here
    // needs a release there.
    auto record = std::make_shared<StoreLogon>();
    record->providerUid = chosen->first;
    record->library = loaded->library;
    record->provider = loaded->provider;
    record->provider->AddRef();
    record->logon = logon;
    record->store = opened;
    record->store->AddRef();
    record->support = support;
    // A copy of the provider's part of the identifier, which later OpenMsgStore calls pass to
    // CompareStores to recognise this store.
    record->openedWith.assign(unwrapped.providerPart, unwrapped.providerPart + unwrapped.providerPartSize);
    {
      std::lock_guard<std::mutex> guard(core_->lock);
      core_->logons.push_back(record);
    }
    *store = opened;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE OpenAddressBook(ULONG_PTR, LPCIID, ULONG, LPADRBOOK* book) override {
    if (book != nullptr) *book = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID uid, LPCIID, ULONG flags, LPPROFSECT* section) override {
    if (uid == nullptr || section == nullptr) return MAPI_E_INVALID_PARAMETER;
    // Qualified because this method hides the namespace function of the same name.
    return vn::mapirt::OpenProfileSection(Profile(), *uid, flags, section);
  }
  HRESULT STDMETHODCALLTYPE GetStatusTable(ULONG, LPMAPITABLE* table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    if (core_->statusTable == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
    // Each call makes a view of its own over the shared status data, so clients do not move each
    // other's position.
    return core_->statusTable->HrGetView(nullptr, nullptr, 0, table);
  }

  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG* objType,
                                      LPUNKNOWN* object) override {
    if (objType == nullptr || object == nullptr) return MAPI_E_INVALID_PARAMETER;
    *objType = 0;
    *object = nullptr;
    MAPIUID uid;
    if (!ProviderUidOf(cb, entryId, &uid)) return MAPI_E_INVALID_ENTRYID;
    if (IsEqualMAPIUID(&uid, &MUID_STORE_WRAP)) {
      LPMDB store = nullptr;
      // Store identifiers go the same way as in OpenMsgStore. MAPI_MODIFY or MAPI_BEST_ACCESS
      // turns into MDB_WRITE, and no other flag is passed on.
      const HRESULT hr = OpenMsgStore(0, cb, entryId, iid, (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) ? MDB_WRITE : 0,
                                      &store);
      if (SUCCEEDED(hr)) {
        *objType = MAPI_STORE;
        *object = store;
      }
      return hr;
    }
    if (IsEqualMAPIUID(&uid, &MAPI_ONE_OFF_UID)) return OpenOneOffMailUser(cb, entryId, objType, object);
    if (IsDirectoryEntryId(cb, entryId)) return OpenDirectoryMailUser(cb, entryId, objType, object);
    // What is left after the wrapped, one-off and directory forms must belong to a store opened in
    // this session.
    std::shared_ptr<StoreLogon> logon = core_->Route(cb, entryId);
    if (!logon) return MAPI_E_UNKNOWN_ENTRYID;
    // A provider may open a store without returning a logon object; the store itself then answers.
    // CompareEntryIDs, Advise and Unadvise make the same choice.
    if (logon->logon != nullptr) return logon->logon->OpenEntry(cb, entryId, iid, flags, objType, object);
    return logon->store->OpenEntry(cb, entryId, iid, flags, objType, object);
  }

  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags,
                                            ULONG* result) override {
    if (result == nullptr) return MAPI_E_INVALID_PARAMETER;
    *result = FALSE;
    MAPIUID uid1;
    MAPIUID uid2;
    if (!ProviderUidOf(cb1, id1, &uid1) || !ProviderUidOf(cb2, id2, &uid2)) return MAPI_E_INVALID_ENTRYID;
    // Identifiers of different providers are not an error: the answer is a plain FALSE with S_OK.
    if (!IsEqualMAPIUID(&uid1, &uid2)) return S_OK;
    if (IsEqualMAPIUID(&uid1, &MUID_STORE_WRAP)) {
      UnwrappedStoreId a;
      UnwrappedStoreId b;
      if (!UnwrapStoreEntryId(cb1, id1, &a) || !UnwrapStoreEntryId(cb2, id2, &b)) return MAPI_E_INVALID_ENTRYID;
      // Different libraries mean different stores, which is settled without initialising either
      // provider.
      if (!SameDllName(a.dllName, WideString(b.dllName.begin(), b.dllName.end()))) return S_OK;
      LoadedProvider* loaded = nullptr;
      // Initialises the provider if needed, so two identifiers can be compared although no store
      // of that library is open.
      const HRESULT hr = LoadStoreProvider(WideString(a.dllName.begin(), a.dllName.end()), &loaded);
      if (FAILED(hr)) return MAPI_E_UNKNOWN_ENTRYID;
      return loaded->provider->CompareStores(a.providerPartSize, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(a.providerPart)),
                                             b.providerPartSize, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(b.providerPart)),
                                             flags, result);
    }
    // No open store stands behind a one-off identifier, so the bytes decide; unequal lengths give
    // FALSE before memcmp is reached.
    if (IsEqualMAPIUID(&uid1, &MAPI_ONE_OFF_UID)) {
      *result = cb1 == cb2 && std::memcmp(id1, id2, cb1) == 0;
      return S_OK;
    }
    // Routing by the first identifier is enough, as both were found to carry the same UID.
    std::shared_ptr<StoreLogon> logon = core_->Route(cb1, id1);
    if (!logon) return MAPI_E_UNKNOWN_ENTRYID;
    if (logon->logon != nullptr) return logon->logon->CompareEntryIDs(cb1, id1, cb2, id2, flags, result);
    return logon->store->CompareEntryIDs(cb1, id1, cb2, id2, flags, result);
  }

  HRESULT STDMETHODCALLTYPE Advise(ULONG cb, LPENTRYID entryId, ULONG mask, LPMAPIADVISESINK sink,
                                   ULONG* connection) override {
    if (connection == nullptr || sink == nullptr) return MAPI_E_INVALID_PARAMETER;
    *connection = 0;
    // Session-wide events (critical errors) are never raised here.
    if (entryId == nullptr) return MAPI_E_NO_SUPPORT;
    std::shared_ptr<StoreLogon> logon = core_->Route(cb, entryId);
    if (!logon) return MAPI_E_UNKNOWN_ENTRYID;
    ULONG inner = 0;
    // The provider is called before adviseLock_ is taken, so its code does not run under that
    // lock.
    const HRESULT hr = logon->logon != nullptr ? logon->logon->Advise(cb, entryId, mask, sink, &inner)
                                               : logon->store->Advise(cb, entryId, mask, sink, &inner);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(adviseLock_);
    // Each store numbers its connections on its own, so two stores may both return 1; the session
    // hands out 1 and 2 and keeps the inner numbers in advises_. Counting up before use keeps 0
    // free, the value *connection holds on failure.
    const ULONG id = ++lastConnection_;
    advises_[id] = Advised{logon, inner};
    *connection = id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG connection) override {
    Advised advised;
    {
      std::lock_guard<std::mutex> guard(adviseLock_);
      const auto found = advises_.find(connection);
      if (found == advises_.end()) return MAPI_E_NOT_FOUND;
      advised = found->second;
      // Removed before the provider is called: a second Unadvise with the same number gets
      // MAPI_E_NOT_FOUND, and the lock is free during the provider's call.
      advises_.erase(found);
    }
    std::shared_ptr<StoreLogon> logon = advised.logon.lock();
    // The logon's record is gone, so there is nothing left to cancel and the call succeeds.
    if (!logon) return S_OK;
    return logon->logon != nullptr ? logon->logon->Unadvise(advised.connection)
                                   : logon->store->Unadvise(advised.connection);
  }

  HRESULT STDMETHODCALLTYPE MessageOptions(ULONG_PTR, ULONG, LPTSTR, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QueryDefaultMessageOpt(LPTSTR, ULONG, ULONG*, LPSPropValue*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE EnumAdrTypes(ULONG, ULONG*, LPTSTR**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QueryIdentity(ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  // Ends the session for all its holders, including other logons that share it through
  // MAPILogonEx. The object stays valid until it is released, and a second logoff does nothing.
  HRESULT STDMETHODCALLTYPE Logoff(ULONG_PTR, ULONG, ULONG) override {
    DoLogoff(false);
    return S_OK;
  }
  // Marks the store's provider section as the profile's default store, clearing the mark on
  // every other store.
  HRESULT STDMETHODCALLTYPE SetDefaultStore(ULONG flags, ULONG cb, LPENTRYID entryId) override {
    constexpr ULONG kDefaultStore = 0x00000001;  // MAPI_DEFAULT_STORE
    if (flags & ~kDefaultStore) return MAPI_E_UNKNOWN_FLAGS;
    UnwrappedStoreId unwrapped;
    if (!UnwrapStoreEntryId(cb, entryId, &unwrapped)) return MAPI_E_INVALID_ENTRYID;
    const WideString& profile = Profile();
    MAPIUID target{};
    bool found = false;
    // The first pass only searches and the second one writes, so an identifier that matches no
    // section leaves the profile unchanged.
    for (const MAPIUID& service : ProfileServices(profile)) {
      for (const MAPIUID& provider : ServiceProviders(profile, service)) {
        ULONG cbWrapped = 0;
        LPENTRYID wrapped = nullptr;
        if (FAILED(StoreEntryIdOf(provider, service, &cbWrapped, &wrapped))) continue;
        MapiPtr<ENTRYID> holder(wrapped);
        // Compared byte for byte with the identifier StoreEntryIdOf builds, the same one
        // GetMsgStoresTable puts in its rows. The provider is not asked whether a different
        // identifier means the same store.
        if (cbWrapped == cb && std::memcmp(wrapped, entryId, cb) == 0) {
          target = provider;
          found = true;
        }
      }
    }
    if (!found) return MAPI_E_NOT_FOUND;
    for (const MAPIUID& service : ProfileServices(profile)) {
      for (const MAPIUID& provider : ServiceProviders(profile, service)) {
        if (SectionNumber(profile, provider, PR_RESOURCE_TYPE) != MAPI_STORE_PROVIDER) continue;
        // Takes out the default bit alone; the section's other resource flags are written back as
        // they were.
        ULONG resourceFlags = SectionNumber(profile, provider, PR_RESOURCE_FLAGS) & ~STATUS_DEFAULT_STORE;
        // With flags of 0 the target is not marked either, which leaves the profile without a
        // default store.
        if (IsEqualMAPIUID(&provider, &target) && (flags & kDefaultStore)) resourceFlags |= STATUS_DEFAULT_STORE;
        SPropValue value{};
        value.ulPropTag = PR_RESOURCE_FLAGS;
        value.Value.ul = resourceFlags;
        const HRESULT hr = profile_store::Write(profile, provider, value);
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AdminServices(ULONG, LPSERVICEADMIN* admin) override {
    if (admin == nullptr) return MAPI_E_INVALID_PARAMETER;
    *admin = nullptr;
    if (LoggedOff()) return MAPI_E_END_OF_SESSION;
    return CreateServiceAdmin(Profile(), admin);
  }
  HRESULT STDMETHODCALLTYPE ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG, LPMESSAGE, ULONG, ULONG, ULONG,
                                     ULONG, LPSTR) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE PrepareForm(LPCIID, LPMESSAGE, ULONG*) override { return MAPI_E_NO_SUPPORT; }

  // ---- IMAPIClientShutdown ----
  HRESULT STDMETHODCALLTYPE QueryFastShutdown() override {
    // The answer covers the session as a whole: one provider that refuses or lacks the shutdown
    // interface makes it MAPI_E_NO_SUPPORT. The rest are still asked. A session that has
    // initialised no provider answers S_OK.
    std::vector<IMAPIProviderShutdown*> providers = ShutdownInterfaces();
    HRESULT hr = providers.empty() ? S_OK : S_OK;
    for (IMAPIProviderShutdown* provider : providers) {
      if (provider == nullptr || FAILED(provider->QueryFastShutdown())) hr = MAPI_E_NO_SUPPORT;
    }
    ReleaseAll(providers);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE NotifyProcessShutdown() override {
    std::vector<IMAPIProviderShutdown*> providers = ShutdownInterfaces();
    for (IMAPIProviderShutdown* provider : providers)
      if (provider != nullptr) provider->NotifyProcessShutdown();
    ReleaseAll(providers);
    return S_OK;
  }
  // The providers clean up their stores themselves; MAPI then only lets go of its objects.
  HRESULT STDMETHODCALLTYPE DoFastShutdown() override {
    // Collected before DoLogoff, which empties providers_ and would leave nobody to notify.
    std::vector<IMAPIProviderShutdown*> providers = ShutdownInterfaces();
    for (IMAPIProviderShutdown* provider : providers)
      if (provider != nullptr) provider->DoFastShutdown();
    ReleaseAll(providers);
    DoLogoff(true);
    return S_OK;
  }

 private:
  // Weak, so that a client's forgotten advise does not keep a store's record alive after logoff.
  struct Advised {
    std::weak_ptr<StoreLogon> logon;
    ULONG connection = 0;
  };

  HRESULT Fail(HRESULT hr, const WideString& text) {
    RememberError(hr, text);
    return hr;
  }
  // Each call replaces the code and the text together under errorLock_, so GetLastError does not
  // pair one failure's code with another's text.
  void RememberError(HRESULT hr, const WideString& text) {
    std::lock_guard<std::mutex> guard(errorLock_);
    lastResult_ = hr;
    lastErrorText_ = text;
  }

  // The wrapped store identifier of a provider section: its PR_ENTRYID (or PR_STORE_ENTRYID),
  // wrapped with the provider's library name unless it is wrapped already.
  HRESULT StoreEntryIdOf(const MAPIUID& provider, const MAPIUID& service, ULONG* cb, LPENTRYID* out) {
    const WideString& profile = Profile();
    std::vector<BYTE> id = SectionBinary(profile, provider, PR_ENTRYID);
    if (id.empty()) id = SectionBinary(profile, provider, PR_STORE_ENTRYID);
    // The last resort is the service's own section, for services that keep the identifier there
    // and not with the provider.
    if (id.empty()) id = SectionBinary(profile, service, PR_STORE_ENTRYID);
    if (id.empty()) return MAPI_E_NOT_FOUND;
    UnwrappedStoreId unwrapped;
    // An identifier that is wrapped already is copied into a MAPI buffer as it stands; wrapping it
    // again would put a wrapper inside a wrapper. Callers free the result in the same way on both
    // paths.
    if (UnwrapStoreEntryId(static_cast<ULONG>(id.size()), reinterpret_cast<const ENTRYID*>(id.data()), &unwrapped)) {
      LPVOID block = nullptr;
      if (MAPIAllocateBuffer(static_cast<ULONG>(id.size()), &block) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
      std::memcpy(block, id.data(), id.size());
      *cb = static_cast<ULONG>(id.size());
      *out = static_cast<LPENTRYID>(block);
      return S_OK;
    }
    std::string dllName;
    // The library name goes into the identifier as single bytes, so a character outside ASCII is
    // replaced by '?'.
    for (char16_t c : SectionText(profile, provider, PR_PROVIDER_DLL_NAME_W))
      dllName.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return WrapStoreId(dllName, static_cast<ULONG>(id.size()), reinterpret_cast<const ENTRYID*>(id.data()), cb, out);
  }

  // The provider section a store identifier belongs to: the one whose own store identifier
  // the provider calls the same store, else the only section of that library.
  const std::pair<MAPIUID, MAPIUID>* ChooseSection(const std::vector<std::pair<MAPIUID, MAPIUID>>& candidates,
                                                   LPMSPROVIDER provider, const UnwrappedStoreId& wanted) {
    for (const auto& candidate : candidates) {
      ULONG cb = 0;
      LPENTRYID id = nullptr;
      if (FAILED(StoreEntryIdOf(candidate.first, candidate.second, &cb, &id))) continue;
      MapiPtr<ENTRYID> holder(id);
      UnwrappedStoreId held;
      if (!UnwrapStoreEntryId(cb, id, &held)) continue;
      ULONG same = FALSE;
      // Equal bytes settle the match without calling the provider, which is asked only when the
      // identifiers differ.
      if (held.providerPartSize == wanted.providerPartSize &&
          std::memcmp(held.providerPart, wanted.providerPart, held.providerPartSize) == 0)
        return &candidate;
      if (provider->CompareStores(held.providerPartSize, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(held.providerPart)),
                                  wanted.providerPartSize,
                                  reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(wanted.providerPart)), 0,
                                  &same) == S_OK &&
          same)
        return &candidate;
    }
    // With one candidate the library name alone is enough. With two or more and no match, none is
    // chosen, as logging on through the wrong section would use another store's settings.
    return candidates.size() == 1 ? &candidates.front() : nullptr;
  }

  // MSProviderInit of the library, once per session.
  HRESULT LoadStoreProvider(const WideString& dllName, LoadedProvider** out) {
    // Held during MSProviderInit as well, so two threads that open stores of one library cannot
    // both initialise it.
    std::lock_guard<std::mutex> guard(providersLock_);
    for (LoadedProvider& loaded : providers_) {
      if (SameDllName(std::string(loaded.dllName.begin(), loaded.dllName.end()), dllName)) {
        *out = &loaded;
        return S_OK;
      }
    }
    LibraryPtr library;
    HRESULT hr = LoadProviderLibrary(dllName, std::string(), &library);
    if (FAILED(hr)) return Fail(MAPI_E_NOT_FOUND, u"The store provider's library cannot be loaded.");
    if (library->storeInit == nullptr) return Fail(MAPI_E_NOT_FOUND, u"The library has no MSProviderInit.");
    LPMALLOC malloc = nullptr;
    CoGetMalloc(MEMCTX_TASK, &malloc);
    ULONG providerVersion = 0;
    LPMSPROVIDER provider = nullptr;
    hr = library->storeInit(library->module, malloc, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, 0,
                            CURRENT_SPI_VERSION, &providerVersion, &provider);
    // Our reference ends here; by COM's rules, a provider that keeps the allocator has to hold its
    // own.
    if (malloc != nullptr) malloc->Release();
    // A success without a provider object is turned into a failure, so the code after it can rely
    // on the pointer.
    if (SUCCEEDED(hr) && provider == nullptr) hr = MAPI_E_CALL_FAILED;
    // A provider that reports an older interface version than the runtime's is released again and
    // refused.
    if (SUCCEEDED(hr) && providerVersion < CURRENT_SPI_VERSION) {
      provider->Release();
      hr = MAPI_E_VERSION;
    }
    if (FAILED(hr)) return Fail(hr, u"MSProviderInit failed.");
    // Only successes are kept, so after a failure the next call tries to load and initialise the
    // library again.
    providers_.push_back(LoadedProvider{dllName, library, provider});
    *out = &providers_.back();
    return S_OK;
  }

  std::vector<IMAPIProviderShutdown*> ShutdownInterfaces() {
    std::vector<IMAPIProviderShutdown*> found;
    std::lock_guard<std::mutex> guard(providersLock_);
    for (LoadedProvider& loaded : providers_) {
      IMAPIProviderShutdown* shutdown = nullptr;
      loaded.provider->QueryInterface(IID_IMAPIProviderShutdown, reinterpret_cast<void**>(&shutdown));
      // Null is kept for a provider without the interface, because QueryFastShutdown has to notice
      // it. Callers give the references back through ReleaseAll.
      found.push_back(shutdown);
    }
    return found;
  }
  static void ReleaseAll(std::vector<IMAPIProviderShutdown*>& providers) {
    for (IMAPIProviderShutdown* provider : providers)
      if (provider != nullptr) provider->Release();
  }

  // Stores in MAPI's order (StoreLogoff, IMSLogon::Logoff, release), newest first; then
  // each provider's Shutdown and release. After a fast shutdown only the releases run.
  void DoLogoff(bool afterFastShutdown) {
    std::vector<std::shared_ptr<StoreLogon>> logons;
    {
      std::lock_guard<std::mutex> guard(core_->lock);
      // The flag is tested and set under one lock, so of several logoffs, the destructor's
      // included, just one does the work.
      if (core_->loggedOff) return;
      core_->loggedOff = true;
      // Support objects were given this core as well, and it can outlive the session; they must
      // not find a pointer to a deleted one.
      core_->session = nullptr;
      // Swapped out, so that the provider calls below run without the core's lock.
      logons.swap(core_->logons);
      core_->routes.clear();
    }
    {
      std::lock_guard<std::mutex> guard(adviseLock_);
      // The entries are dropped without an Unadvise call, so a later Unadvise with an old number
      // returns MAPI_E_NOT_FOUND.
      advises_.clear();
    }
    for (auto it = logons.rbegin(); it != logons.rend(); ++it) {
      StoreLogon& logon = **it;
      if (!afterFastShutdown) {
        ULONG flags = LOGOFF_ORDERLY;
        logon.store->StoreLogoff(&flags);
        if (logon.logon != nullptr) {
          ULONG logoffFlags = 0;
          logon.logon->Logoff(&logoffFlags);
        }
      }
      // Gives back the four references the record got in OpenMsgStore. References that clients
      // hold on the store are not touched.
      if (logon.logon != nullptr) logon.logon->Release();
      logon.store->Release();
      logon.support->Release();
      logon.provider->Release();
      // Another thread may still share this record; the nulls keep released pointers from
      // lingering in it.
      logon.logon = nullptr;
      logon.store = nullptr;
      logon.support = nullptr;
      logon.provider = nullptr;
    }
    logons.clear();
    // Providers go after all stores, since the stores' logoff calls run in the providers' code.
    std::deque<LoadedProvider> providers;
    {
      std::lock_guard<std::mutex> guard(providersLock_);
      providers.swap(providers_);
    }
    for (LoadedProvider& loaded : providers) {
      if (!afterFastShutdown) {
        ULONG flags = 0;
        loaded.provider->Shutdown(&flags);
      }
      loaded.provider->Release();
      // Moved, not dropped, which keeps the code loaded. keptLibraries_ is the first data member
      // and so is destroyed last, after the core and the other members.
      keptLibraries_.push_back(std::move(loaded.library));
    }
  }

  // The libraries of providers this session initialised, held until the session object goes
  // as MAPI holds them: objects of the provider that the client still holds after Logoff
  // run their code, their releases included, from the library.
  std::vector<LibraryPtr> keptLibraries_;
  // Starts at one, the reference that MAPILogonEx passes to its caller without another AddRef.
  std::atomic<ULONG> references_{1};
  SessionCorePtr core_;
  std::mutex providersLock_;
  // LoadStoreProvider hands out pointers to elements, and push_back on a deque leaves them valid;
  // a vector could move them when it grows.
  std::deque<LoadedProvider> providers_;  // stable addresses
  std::mutex adviseLock_;
  ULONG lastConnection_ = 0;
  std::map<ULONG, Advised> advises_;
  std::mutex errorLock_;
  HRESULT lastResult_ = S_OK;
  WideString lastErrorText_;
  LPMAPIERROR lastError_ = nullptr;
};

}  // namespace

}  // namespace vn::mapirt

// Each success needs one MAPIUninitialize on the same thread, because the note of whether COM was
// started is kept per thread. Options are checked first, then COM is started, then the idle
// engine; the count rises only when all of it has worked.
extern "C" HRESULT MAPIInitialize(LPVOID lpMapiInit) {
  using namespace vn::mapirt;
  vnp::testing::MapiEntryCall call;
  call.entry = vnp::testing::MapiEntry::kInitialize;
  call.withOptions = lpMapiInit != nullptr;
  if (lpMapiInit != nullptr) call.flags = static_cast<const MAPIINIT*>(lpMapiInit)->ulFlags;
  entry_plan::Record(call);
  if (lpMapiInit != nullptr) {
    const auto* init = static_cast<const MAPIINIT*>(lpMapiInit);
    if (init->ulVersion != MAPI_INIT_VERSION) return MAPI_E_VERSION;
    if (init->ulFlags & ~(MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NO_COINIT | MAPI_NT_SERVICE))
      return MAPI_E_UNKNOWN_FLAGS;
  }
  const HRESULT planned = entry_plan::InitializeResult();
  if (FAILED(planned)) return planned;
  // COM is started unless the options say MAPI_NO_COINIT; a call without options starts it.
  const bool startCom = lpMapiInit == nullptr || !(static_cast<const MAPIINIT*>(lpMapiInit)->ulFlags & MAPI_NO_COINIT);
  bool comStarted = false;
  if (startCom) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // RPC_E_CHANGED_MODE means the thread already runs COM in the other model, so MAPI goes on
    // with that and later leaves it alone. S_FALSE, for a thread already in this model, counts as
    // started, because COM wants it balanced by a CoUninitialize too.
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) return com;
    comStarted = SUCCEEDED(com);
  }
  std::lock_guard<std::mutex> guard(initLock);
  if (MAPIInitIdle(nullptr) != 0) {
    // Undone here because nothing has been pushed yet, so no later MAPIUninitialize would do it.
    if (comStarted) CoUninitialize();
    return MAPI_E_CALL_FAILED;
  }
  ++initCount;
  comStartedByInit.push_back(comStarted);
  return S_OK;
}

// Undoes one MAPIInitialize in reverse order: the idle engine first, COM last.
extern "C" void MAPIUninitialize() {
  using namespace vn::mapirt;
  std::lock_guard<std::mutex> guard(initLock);
  // A call too many is ignored, which keeps the unsigned count from wrapping round.
  if (initCount == 0) return;
  --initCount;
  entry_plan::CountUninitialization();
  MAPIDeinitIdle();
  // The idle engine is counted once per initialisation; this notice is given only when the last
  // one is undone.
  if (initCount == 0) notify::IdleEngineStopped();
  // Empty when this thread has no initialisation of its own left; COM is then not touched.
  // Otherwise the newest note belongs to this call.
  if (!comStartedByInit.empty()) {
    const bool comStarted = comStartedByInit.back();
    comStartedByInit.pop_back();
    if (comStarted) CoUninitialize();
  }
}

extern "C" HRESULT MAPILogonEx(ULONG_PTR ulUIParam, LPTSTR lpszProfileName, LPTSTR lpszPassword, ULONG ulFlags,
                               LPMAPISESSION* lppSession) {
  using namespace vn::mapirt;
  vnp::testing::MapiEntryCall call;
  call.entry = vnp::testing::MapiEntry::kLogonEx;
  call.flags = ulFlags;
  call.uiParam = ulUIParam;
  if (lpszProfileName != nullptr) call.profile = lpszProfileName;
  call.withPassword = lpszPassword != nullptr;
  entry_plan::Record(call);
  if (lppSession == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppSession = nullptr;
  if (!IsInitialized()) return MAPI_E_NOT_INITIALIZED;
  const HRESULT planned = entry_plan::LogonResult();
  if (FAILED(planned)) return planned;
  WideString profile;
  // An empty name counts as none. A given name wins over MAPI_USE_DEFAULT, which is looked at only
  // without one.
  if (lpszProfileName != nullptr && *lpszProfileName != 0) {
    if (!profile_store::IsValidProfileName(lpszProfileName)) return MAPI_E_LOGON_FAILED;
    profile = lpszProfileName;
  } else if (ulFlags & MAPI_USE_DEFAULT) {
    profile = profile_store::DefaultProfile();
  }
  // There is no logon dialog to ask for a profile: without one the logon fails.
  if (profile.empty() || !profile_store::Exists(profile)) return MAPI_E_LOGON_FAILED;
  // Held from the search to the insertion, so two logons to one profile at the same moment end up
  // sharing a session instead of each making one.
  std::lock_guard<std::mutex> guard(sessionsLock);
  if (!(ulFlags & MAPI_NEW_SESSION)) {
    for (MapiSession* session : liveSessions) {
      // A logged-off session stays in the list until its last Release, so it has to be passed over
      // here. LoggedOff takes the core's lock inside sessionsLock; code that takes both must keep
      // this order.
      if (session->Profile() == profile && !session->LoggedOff()) {
        session->AddRef();
        *lppSession = session;
        return S_OK;
      }
    }
  }
  auto* session = new MapiSession(profile);
  // Sessions made with MAPI_NEW_SESSION are listed too, so a later logon without that flag may
  // share one of them.
  liveSessions.push_back(session);
  *lppSession = session;
  return S_OK;
}

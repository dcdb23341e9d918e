// The test provider's store, logon and provider objects.
#include <cstring>

#include "test_provider.h"

namespace testprov {

namespace {
std::mutex eventsLock;
std::string events;
}  // namespace

void LogEvent(const std::string& event) {
  std::lock_guard<std::mutex> guard(eventsLock);
  events += event;
  events += ';';
}

StoreData::~StoreData() {
  for (auto& [number, message] : messages)
    if (message.storage != nullptr) message.storage->Release();
}

namespace {

std::mutex storesLock;
std::map<std::string, std::shared_ptr<StoreData>>& AllStores() {
  static auto* stores = new std::map<std::string, std::shared_ptr<StoreData>>();
  return *stores;
}

// The content of the store with that UID in this process, made on first use.
std::shared_ptr<StoreData> StoreDataFor(const MAPIUID& uid, const std::u16string& name) {
  std::lock_guard<std::mutex> guard(storesLock);
  std::string key(reinterpret_cast<const char*>(uid.ab), sizeof uid.ab);
  auto& slot = AllStores()[key];
  if (!slot) {
    slot = std::make_shared<StoreData>();
    slot->uid = uid;
    slot->name = name;
    slot->folders[kRootNumber] = FolderData{kRootNumber, 0, u"", u"", {kSubtreeNumber}, {}};
    slot->folders[kSubtreeNumber] = FolderData{kSubtreeNumber, kRootNumber, u"Top of Store", u"", {kDocumentsNumber}, {}};
    slot->folders[kDocumentsNumber] =
        FolderData{kDocumentsNumber, kSubtreeNumber, u"Documents", u"IPF.Note", {}, {}};
  }
  return slot;
}

template <class T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p != nullptr) p->Release();
  }
};

// Reads the provider's own section (through the support object, as providers do).
HRESULT ReadOwnSection(LPMAPISUP support, ULONG tag, LPSPropValue* value) {
  Held<IProfSect> section;
  HRESULT hr = support->OpenProfileSection(nullptr, 0, &section.p);
  if (FAILED(hr)) return hr;
  return HrGetOneProp(section.p, tag, value);
}

class Logon;

class Provider final : public IMSProvider, public IMAPIProviderShutdown {
 public:
  Provider() { LogEvent("MSProviderInit"); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMSProvider)) {
      *object = static_cast<IMSProvider*>(this);
    } else if (IsEqualIID(riid, IID_IMAPIProviderShutdown)) {
      *object = static_cast<IMAPIProviderShutdown*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      LogEvent("Provider released");
      delete this;
    }
    return left;
  }

  HRESULT STDMETHODCALLTYPE Shutdown(ULONG*) override {
    LogEvent("Shutdown");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Logon(LPMAPISUP support, ULONG_PTR, LPTSTR, ULONG cb, LPENTRYID id, ULONG, LPCIID iid,
                                  ULONG* cbSpool, LPBYTE* spool, LPMAPIERROR* error, LPMSLOGON* logon,
                                  LPMDB* store) override;
  HRESULT STDMETHODCALLTYPE SpoolerLogon(LPMAPISUP, ULONG_PTR, LPTSTR, ULONG, LPENTRYID, ULONG, LPCIID, ULONG, LPBYTE,
                                         LPMAPIERROR* error, LPMSLOGON* logon, LPMDB* store) override {
    *error = nullptr;
    *logon = nullptr;
    *store = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CompareStores(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG,
                                          ULONG* result) override {
    *result = FALSE;
    MAPIUID a, b;
    ULONG kind, number;
    if (!ParseEntryId(cb1, id1, &a, &kind, &number) || !ParseEntryId(cb2, id2, &b, &kind, &number)) return S_OK;
    *result = IsEqualMAPIUID(&a, &b);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryFastShutdown() override {
    LogEvent("QueryFastShutdown");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyProcessShutdown() override {
    LogEvent("NotifyProcessShutdown");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DoFastShutdown() override {
    LogEvent("DoFastShutdown");
    return S_OK;
  }

  std::mutex lock;
  std::vector<Store*> openStores;  // not held: removed when their logon logs off

 private:
  std::atomic<ULONG> references_{1};
};

class Logon final : public IMSLogon {
 public:
  Logon(Provider* provider, Store* store) : provider_(provider), store_(store) {
    provider_->AddRef();
    store_->AddRef();
  }
  ~Logon() {
    if (store_ != nullptr) store_->Release();
    provider_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMSLogon)) {
      *object = static_cast<IMSLogon*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      LogEvent("Logon released");
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    *error = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Logoff(ULONG*) override {
    LogEvent("Logoff");
    if (store_ == nullptr) return E_INVALIDARG;
    {
      std::lock_guard<std::mutex> guard(provider_->lock);
      auto& open = provider_->openStores;
      for (auto it = open.begin(); it != open.end(); ++it) {
        if (*it == store_) {
          open.erase(it);
          break;
        }
      }
    }
    store_->Release();
    store_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type,
                                      LPUNKNOWN* object) override {
    LogEvent("IMSLogon::OpenEntry");
    if (store_ == nullptr) return MAPI_E_NO_SUPPORT;
    return store_->OpenEntry(cb, id, iid, flags, type, object);
  }
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags,
                                            ULONG* result) override {
    if (store_ == nullptr) return MAPI_E_NO_SUPPORT;
    return store_->CompareEntryIDs(cb1, id1, cb2, id2, flags, result);
  }
  HRESULT STDMETHODCALLTYPE Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink,
                                   ULONG* connection) override {
    if (store_ == nullptr) return MAPI_E_NO_SUPPORT;
    return store_->Advise(cb, id, mask, sink, connection);
  }
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG connection) override {
    if (store_ == nullptr) return MAPI_E_NO_SUPPORT;
    return store_->Unadvise(connection);
  }
  HRESULT STDMETHODCALLTYPE OpenStatusEntry(LPCIID, ULONG, ULONG*, LPVOID*) override { return MAPI_E_NO_SUPPORT; }

 private:
  std::atomic<ULONG> references_{1};
  Provider* provider_;
  Store* store_;
};

HRESULT Provider::Logon(LPMAPISUP support, ULONG_PTR, LPTSTR, ULONG cb, LPENTRYID id, ULONG, LPCIID iid,
                        ULONG* cbSpool, LPBYTE* spool, LPMAPIERROR* error, LPMSLOGON* logon, LPMDB* store) {
  *cbSpool = 0;
  *spool = nullptr;
  *error = nullptr;
  *logon = nullptr;
  *store = nullptr;
  MAPIUID uid;
  ULONG kind = 0;
  ULONG number = 0;
  if (!ParseEntryId(cb, id, &uid, &kind, &number) || kind != kKindStore) return MAPI_E_INVALID_ENTRYID;
  LogEvent("Logon");
  if (iid != nullptr) {
    OLECHAR text[CHARS_IN_GUID] = {};
    StringFromGUID2(*iid, text, CHARS_IN_GUID);
    LogEvent("Logon for " + std::string(text, text + CHARS_IN_GUID - 1));
  }
  LPSPropValue failure = nullptr;
  if (SUCCEEDED(ReadOwnSection(support, PR_TESTPROV_FAIL_LOGON, &failure))) {
    const HRESULT hr = static_cast<HRESULT>(failure->Value.l);
    MAPIFreeBuffer(failure);
    return hr;
  }
  // The same store open already: handed back alone, without a new logon object.
  {
    std::lock_guard<std::mutex> guard(lock);
    for (Store* open : openStores) {
      if (IsEqualMAPIUID(&open->Uid(), &uid)) {
        LogEvent("Logon reused");
        return open->QueryInterface(iid != nullptr ? *iid : IID_IMsgStore, reinterpret_cast<void**>(store));
      }
    }
  }
  LPSPropValue name = nullptr;
  std::u16string storeName = u"Test store";
  if (SUCCEEDED(ReadOwnSection(support, PR_DISPLAY_NAME_W, &name))) {
    storeName = name->Value.lpszW;
    MAPIFreeBuffer(name);
  }
  Store* opened = new Store(support, StoreDataFor(uid, storeName));
  support->SetProviderUID(const_cast<LPMAPIUID>(&uid), 0);
  SPropValue status[4] = {};
  status[0].ulPropTag = PR_DISPLAY_NAME_W;
  status[0].Value.lpszW = const_cast<LPWSTR>(storeName.c_str());
  status[1].ulPropTag = PR_RESOURCE_METHODS;
  status[1].Value.l = 0;
  status[2].ulPropTag = PR_STATUS_CODE;
  status[2].Value.l = STATUS_AVAILABLE;
  status[3].ulPropTag = PR_PROVIDER_DISPLAY_W;
  status[3].Value.lpszW = const_cast<LPWSTR>(u"Test provider");
  support->ModifyStatusRow(4, status, 0);
  // Spool security: 4 bytes, with the allocator MAPI gave.
  LPALLOCATEBUFFER allocate = nullptr;
  support->GetMemAllocRoutines(&allocate, nullptr, nullptr);
  LPVOID security = nullptr;
  if (allocate != nullptr && allocate(4, &security) == S_OK) {
    std::memset(security, 0x5A, 4);
    *spool = static_cast<LPBYTE>(security);
    *cbSpool = 4;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    openStores.push_back(opened);
  }
  LPSPropValue storeAlone = nullptr;
  if (SUCCEEDED(ReadOwnSection(support, PR_TESTPROV_NO_LOGON, &storeAlone)) && storeAlone->Value.b) {
    LogEvent("Logon without logon object");
  } else {
    *logon = new testprov::Logon(this, opened);
  }
  MAPIFreeBuffer(storeAlone);
  const HRESULT hr = opened->QueryInterface(iid != nullptr ? *iid : IID_IMsgStore, reinterpret_cast<void**>(store));
  opened->Release();
  return hr;
}

// Writes the provider section as a configured store: identifier, record key, name.
HRESULT ConfigureStore(LPMAPISUP support, LPPROVIDERADMIN admin, ULONG count, LPSPropValue values) {
  for (ULONG i = 0; i < count; ++i) {
    if (values[i].ulPropTag == PR_TESTPROV_FAIL_CONFIG) {
      // Leaves a trace first, so that the runtime's undo can be seen.
      Held<IProfSect> own;
      if (SUCCEEDED(support->OpenProfileSection(nullptr, MAPI_MODIFY, &own.p))) {
        SPropValue trace{};
        trace.ulPropTag = PR_TESTPROV_SERVER;
        trace.Value.lpszW = const_cast<LPWSTR>(u"half-written");
        HrSetOneProp(own.p, &trace);
      }
      return static_cast<HRESULT>(values[i].Value.l);
    }
  }
  // The provider's section through the provider table, as a service entry finds it.
  Held<IMAPITable> table;
  HRESULT hr = admin->GetProviderTable(0, &table.p);
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
  LPSRowSet rows = nullptr;
  if (FAILED(hr = HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows)))
    return hr;
  if (rows->cRows == 0) {
    FreeProws(rows);
    return MAPI_E_NOT_FOUND;
  }
  MAPIUID providerUid;
  std::memcpy(providerUid.ab, rows->aRow[0].lpProps[0].Value.bin.lpb, sizeof providerUid.ab);
  FreeProws(rows);
  Held<IProfSect> section;
  if (FAILED(hr = admin->OpenProfileSection(&providerUid, nullptr, MAPI_MODIFY, &section.p))) return hr;
  LPSPropValue existing = nullptr;
  MAPIUID storeUid;
  if (SUCCEEDED(HrGetOneProp(section.p, PR_RECORD_KEY, &existing)) && existing->Value.bin.cb == sizeof storeUid.ab) {
    std::memcpy(storeUid.ab, existing->Value.bin.lpb, sizeof storeUid.ab);
  } else {
    support->NewUID(&storeUid);
  }
  MAPIFreeBuffer(existing);
  std::vector<SPropValue> written;
  for (ULONG i = 0; i < count; ++i)
    if (PROP_ID(values[i].ulPropTag) >= 0x6600 || values[i].ulPropTag == PR_DISPLAY_NAME_W) written.push_back(values[i]);
  const std::vector<BYTE> storeId = MakeEntryId(storeUid, kKindStore, 0);
  SPropValue identity[3] = {};
  identity[0].ulPropTag = PR_ENTRYID;
  identity[0].Value.bin = SBinary{static_cast<ULONG>(storeId.size()), const_cast<LPBYTE>(storeId.data())};
  identity[1].ulPropTag = PR_RECORD_KEY;
  identity[1].Value.bin = SBinary{sizeof storeUid.ab, storeUid.ab};
  identity[2].ulPropTag = PR_MDB_PROVIDER;
  identity[2].Value.bin = SBinary{sizeof kMdbProvider.ab, const_cast<LPBYTE>(kMdbProvider.ab)};
  written.insert(written.end(), identity, identity + 3);
  LPSPropProblemArray problems = nullptr;
  hr = section.p->SetProps(static_cast<ULONG>(written.size()), written.data(), &problems);
  MAPIFreeBuffer(problems);
  if (FAILED(hr)) return hr;
  return section.p->SaveChanges(0);
}

}  // namespace

Store::Store(LPMAPISUP support, std::shared_ptr<StoreData> data) : support_(support), data_(std::move(data)) {
  support_->AddRef();
  LPMALLOC malloc = nullptr;
  CoGetMalloc(MEMCTX_TASK, &malloc);
  OpenIMsgSession(malloc, MAPI_UNICODE, &messageSession_);
  if (malloc != nullptr) malloc->Release();
}

Store::~Store() {
  LogEvent("Store released");
  if (messageSession_ != nullptr) CloseIMsgSession(messageSession_);
  for (LPVOID block : blocks_) MAPIFreeBuffer(block);
  support_->Release();
}

ULONG Store::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT Store::QueryInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMsgStore)) {
    *object = static_cast<IMsgStore*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT Store::GetLastError(HRESULT, ULONG, LPMAPIERROR* error) {
  *error = nullptr;
  return S_OK;
}

HRESULT Store::GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) {
  if (tags == nullptr) return MAPI_E_NO_SUPPORT;
  LPVOID block = nullptr;
  MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * tags->cValues), &block);
  auto* out = static_cast<LPSPropValue>(block);
  bool missing = false;
  const std::vector<BYTE> storeId = MakeEntryId(data_->uid, kKindStore, 0);
  const std::vector<BYTE> subtree = MakeEntryId(data_->uid, kKindFolder, kSubtreeNumber);
  ULONG cbWrapped = 0;
  LPENTRYID wrapped = nullptr;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    out[i] = SPropValue{};
    out[i].ulPropTag = tag;
    SPropValue source{};
    source.ulPropTag = tag;
    bool found = true;
    switch (tag) {
      case PR_ENTRYID:
        if (wrapped == nullptr)
          support_->WrapStoreEntryID(static_cast<ULONG>(storeId.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(storeId.data())),
                                     &cbWrapped, &wrapped);
        source.Value.bin = SBinary{cbWrapped, reinterpret_cast<LPBYTE>(wrapped)};
        found = wrapped != nullptr;
        break;
      case PR_DISPLAY_NAME_W:
        source.Value.lpszW = const_cast<LPWSTR>(data_->name.c_str());
        break;
      case PR_STORE_SUPPORT_MASK:
        source.Value.l = STORE_MODIFY_OK | STORE_CREATE_OK | STORE_NOTIFY_OK | STORE_UNICODE_OK;
        break;
      case PR_MDB_PROVIDER:
        source.Value.bin = SBinary{sizeof kMdbProvider.ab, const_cast<LPBYTE>(kMdbProvider.ab)};
        break;
      default: {
        found = false;
        std::lock_guard<std::mutex> guard(propsLock_);
        for (const SPropValue& held : props_) {
          if (held.ulPropTag == tag) {
            source = held;
            found = true;
          }
        }
        if (!found && tag == PR_IPM_SUBTREE_ENTRYID) {
          source.Value.bin = SBinary{static_cast<ULONG>(subtree.size()), const_cast<LPBYTE>(subtree.data())};
          found = true;
        }
      }
    }
    if (found) {
      PropCopyMore(&out[i], &source, MAPIAllocateMore, block);
    } else {
      out[i].ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
      out[i].Value.err = MAPI_E_NOT_FOUND;
      missing = true;
    }
  }
  MAPIFreeBuffer(wrapped);
  *count = tags->cValues;
  *values = out;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT Store::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  std::lock_guard<std::mutex> guard(propsLock_);
  for (ULONG i = 0; i < count; ++i) {
    LPSPropValue copy = nullptr;
    if (ScDupPropset(1, &values[i], MAPIAllocateBuffer, &copy) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
    blocks_.push_back(copy);
    bool replaced = false;
    for (SPropValue& held : props_) {
      if (held.ulPropTag == copy->ulPropTag) {
        held = *copy;
        replaced = true;
      }
    }
    if (!replaced) props_.push_back(*copy);
  }
  return S_OK;
}

HRESULT Store::Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG* connection) {
  if (id == nullptr || cb == 0) return MAPI_E_INVALID_ENTRYID;
  std::vector<BYTE> key(CbNewNOTIFKEY(cb));
  auto* notifKey = reinterpret_cast<LPNOTIFKEY>(key.data());
  notifKey->cb = cb;
  std::memcpy(notifKey->ab, id, cb);
  return support_->Subscribe(notifKey, mask, 0, sink, connection);
}

void Store::NotifyChanged(ULONG kind, ULONG number) {
  std::vector<BYTE> id = MakeEntryId(data_->uid, kind, number);
  std::vector<BYTE> key(CbNewNOTIFKEY(static_cast<ULONG>(id.size())));
  auto* notifKey = reinterpret_cast<LPNOTIFKEY>(key.data());
  notifKey->cb = static_cast<ULONG>(id.size());
  std::memcpy(notifKey->ab, id.data(), id.size());
  NOTIFICATION notification{};
  notification.ulEventType = fnevObjectModified;
  notification.info.obj.cbEntryID = static_cast<ULONG>(id.size());
  notification.info.obj.lpEntryID = reinterpret_cast<LPENTRYID>(id.data());
  notification.info.obj.ulObjType = kind == kKindFolder ? MAPI_FOLDER : MAPI_MESSAGE;
  ULONG flags = 0;
  support_->Notify(notifKey, 1, &notification, &flags);
}

HRESULT Store::CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG, ULONG* result) {
  *result = cb1 == cb2 && id1 != nullptr && id2 != nullptr && std::memcmp(id1, id2, cb1) == 0;
  return S_OK;
}

HRESULT Store::OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG flags, ULONG* type, LPUNKNOWN* object) {
  *type = 0;
  *object = nullptr;
  MAPIUID uid;
  ULONG kind = kKindFolder;
  ULONG number = kRootNumber;
  if (id != nullptr) {
    if (!ParseEntryId(cb, id, &uid, &kind, &number) || !IsEqualMAPIUID(&uid, &data_->uid)) return MAPI_E_INVALID_ENTRYID;
  }
  if (kind == kKindStore) {
    *type = MAPI_STORE;
    AddRef();
    *object = static_cast<IMsgStore*>(this);
    return S_OK;
  }
  if (kind == kKindFolder) {
    LPMAPIFOLDER folder = nullptr;
    const HRESULT hr = CreateFolderObject(this, number, &folder);
    if (FAILED(hr)) return hr;
    *type = MAPI_FOLDER;
    *object = folder;
    return S_OK;
  }
  LPMESSAGE message = nullptr;
  const HRESULT hr = OpenMessageObject(this, number, (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0, &message);
  if (FAILED(hr)) return hr;
  *type = MAPI_MESSAGE;
  *object = message;
  return S_OK;
}

HRESULT Store::SetReceiveFolder(LPTSTR, ULONG, ULONG cb, LPENTRYID id) {
  std::lock_guard<std::mutex> guard(data_->lock);
  data_->receiveFolder.assign(reinterpret_cast<BYTE*>(id), reinterpret_cast<BYTE*>(id) + cb);
  return S_OK;
}

HRESULT Store::GetReceiveFolder(LPTSTR, ULONG, ULONG* cb, LPENTRYID* id, LPTSTR* explicitClass) {
  if (explicitClass != nullptr) *explicitClass = nullptr;
  std::lock_guard<std::mutex> guard(data_->lock);
  if (data_->receiveFolder.empty()) return MAPI_E_NOT_FOUND;
  LPVOID block = nullptr;
  MAPIAllocateBuffer(static_cast<ULONG>(data_->receiveFolder.size()), &block);
  std::memcpy(block, data_->receiveFolder.data(), data_->receiveFolder.size());
  *cb = static_cast<ULONG>(data_->receiveFolder.size());
  *id = static_cast<LPENTRYID>(block);
  return S_OK;
}

HRESULT Store::StoreLogoff(ULONG* flags) {
  LogEvent("StoreLogoff");
  ULONG transports = *flags;
  support_->StoreLogoffTransports(&transports);
  *flags = LOGOFF_COMPLETE;
  return S_OK;
}

}  // namespace testprov

extern "C" HRESULT MSProviderInit(HINSTANCE, LPMALLOC, LPALLOCATEBUFFER, LPALLOCATEMORE, LPFREEBUFFER, ULONG ulFlags,
                                  ULONG ulMAPIVer, ULONG* lpulProviderVer, LPMSPROVIDER* lppMSProvider) {
  *lppMSProvider = nullptr;
  *lpulProviderVer = CURRENT_SPI_VERSION;
  if (ulMAPIVer < CURRENT_SPI_VERSION) return MAPI_E_VERSION;
  if (ulFlags & MAPI_NT_SERVICE) return E_INVALIDARG;
  *lppMSProvider = new testprov::Provider();
  return S_OK;
}

extern "C" HRESULT ServiceEntry(HINSTANCE, LPMALLOC, LPMAPISUP lpMAPISup, ULONG_PTR, ULONG, ULONG ulContext,
                                ULONG cValues, LPSPropValue lpProps, LPPROVIDERADMIN lpProviderAdmin,
                                LPMAPIERROR* lppMapiError) {
  if (lppMapiError != nullptr) *lppMapiError = nullptr;
  testprov::LogEvent("ServiceEntry " + std::to_string(ulContext));
  switch (ulContext) {
    case MSG_SERVICE_INSTALL:
    case MSG_SERVICE_UNINSTALL:
    case MSG_SERVICE_DELETE:
      return S_OK;
    case MSG_SERVICE_CREATE:
      return MAPI_E_UNCONFIGURED;  // configured later, with the server to show
    case MSG_SERVICE_CONFIGURE:
      return testprov::ConfigureStore(lpMAPISup, lpProviderAdmin, cValues, lpProps);
    default:
      return MAPI_E_NO_SUPPORT;
  }
}

// Counts the library's unloads where they are still known after it is gone.
extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_DETACH) return TRUE;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, testprov::kUnloadsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return TRUE;
  DWORD unloads = 0, size = sizeof unloads;
  if (RegQueryValueExW(key, testprov::kUnloadsValue, nullptr, nullptr, reinterpret_cast<LPBYTE>(&unloads), &size) !=
      ERROR_SUCCESS)
    unloads = 0;
  ++unloads;
  RegSetValueExW(key, testprov::kUnloadsValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&unloads), sizeof unloads);
  RegCloseKey(key);
  return TRUE;
}

// The events so far, each followed by ';'; clears the log.
extern "C" void TestProviderEvents(char* buffer, size_t size) {
  std::lock_guard<std::mutex> guard(testprov::eventsLock);
  const size_t count = std::min(size - 1, testprov::events.size());
  std::memcpy(buffer, testprov::events.data(), count);
  buffer[count] = 0;
  testprov::events.clear();
}

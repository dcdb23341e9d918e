// The mailbox provider: MSProviderInit and its provider, the logon and the store of a
// logon, and the service entry that gives a new service its store's identity.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "mailbox/mailbox_objects.h"
#include "vnoutlook/mailbox.h"

namespace vnmailbox {
namespace {

constexpr ULONG kSupportMask = STORE_ENTRYID_UNIQUE | STORE_MODIFY_OK | STORE_CREATE_OK | STORE_NOTIFY_OK |
                               STORE_UNICODE_OK | STORE_SUBMIT_OK;
constexpr const char16_t* kDefaultStoreName = u"Personal Folders";
constexpr const char16_t* kProviderDisplay = u"Outlook mailbox";

template <class T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p != nullptr) p->Release();
  }
};

// A text of the provider's own section ("" when absent).
std::u16string SectionText(LPMAPISUP support, ULONG tag) {
  Held<IProfSect> section;
  if (FAILED(support->OpenProfileSection(nullptr, 0, &section.p))) return {};
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(section.p, tag, &value))) return {};
  std::u16string text = value->Value.lpszW;
  MAPIFreeBuffer(value);
  return text;
}

// Where a mailbox without a configured file is kept: the temp folder, named by its UID.
std::u16string DefaultFile(const MAPIUID& uid) {
  WCHAR folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  std::u16string path = folder;
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += u"Mailbox-";
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  for (BYTE b : uid.ab) {
    path += kHex[b >> 4];
    path += kHex[b & 0xF];
  }
  return path + u".vnmbx";
}

class Provider final : public IMSProvider {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMSProvider)) return E_NOINTERFACE;
    *object = static_cast<IMSProvider*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Shutdown(ULONG*) override { return S_OK; }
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
    MAPIUID a, b;
    ULONG kind = 0, number = 0;
    *result = ParseEntryId(cb1, id1, &a, &kind, &number) && ParseEntryId(cb2, id2, &b, &kind, &number) &&
              IsEqualMAPIUID(&a, &b);
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
};

class Logon final : public IMSLogon {
 public:
  explicit Logon(Store* store) : store_(store) { store_->AddRef(); }
  ~Logon() {
    if (store_ != nullptr) store_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMSLogon)) return E_NOINTERFACE;
    *object = static_cast<IMSLogon*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    *error = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Logoff(ULONG*) override {
    if (store_ == nullptr) return E_INVALIDARG;
    store_->Release();
    store_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type,
                                      LPUNKNOWN* object) override {
    return store_ ? store_->OpenEntry(cb, id, iid, flags, type, object) : MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG flags,
                                            ULONG* result) override {
    return store_ ? store_->CompareEntryIDs(cb1, id1, cb2, id2, flags, result) : MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink,
                                   ULONG* connection) override {
    return store_ ? store_->Advise(cb, id, mask, sink, connection) : MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG connection) override {
    return store_ ? store_->Unadvise(connection) : MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE OpenStatusEntry(LPCIID, ULONG, ULONG*, LPVOID*) override { return MAPI_E_NO_SUPPORT; }

 private:
  std::atomic<ULONG> references_{1};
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
  ULONG kind = 0, number = 0;
  if (!ParseEntryId(cb, id, &uid, &kind, &number) || kind != kKindStore) return MAPI_E_INVALID_ENTRYID;
  std::u16string file = SectionText(support, vnoutlook::PR_MAILBOX_FILE_W);
  if (file.empty()) file = DefaultFile(uid);
  std::shared_ptr<MailboxData> data;
  HRESULT hr = MailboxData::Open(file, uid, &data);
  if (FAILED(hr)) return hr;
  std::u16string name = SectionText(support, PR_DISPLAY_NAME_W);
  if (name.empty()) name = kDefaultStoreName;
  support->SetProviderUID(&uid, 0);
  SPropValue status[4] = {};
  status[0].ulPropTag = PR_DISPLAY_NAME_W;
  status[0].Value.lpszW = const_cast<LPWSTR>(name.c_str());
  status[1].ulPropTag = PR_RESOURCE_METHODS;
  status[2].ulPropTag = PR_STATUS_CODE;
  status[2].Value.l = STATUS_AVAILABLE;
  status[3].ulPropTag = PR_PROVIDER_DISPLAY_W;
  status[3].Value.lpszW = const_cast<LPWSTR>(kProviderDisplay);
  support->ModifyStatusRow(4, status, 0);
  auto* opened = new Store(support, std::move(data), name);
  *logon = new vnmailbox::Logon(opened);
  hr = opened->QueryInterface(iid != nullptr ? *iid : IID_IMsgStore, reinterpret_cast<void**>(store));
  opened->Release();
  if (FAILED(hr)) {
    (*logon)->Release();
    *logon = nullptr;
  }
  return hr;
}

// The provider's section in the service's provider table.
HRESULT OpenProviderSection(LPPROVIDERADMIN admin, IProfSect** section) {
  Held<IMAPITable> table;
  HRESULT hr = admin->GetProviderTable(0, &table.p);
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_UID}};
  LPSRowSet rows = nullptr;
  if (FAILED(hr = HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows)))
    return hr;
  MAPIUID provider{};
  const bool found = rows->cRows != 0 && rows->aRow[0].lpProps[0].ulPropTag == PR_PROVIDER_UID &&
                     rows->aRow[0].lpProps[0].Value.bin.cb == sizeof provider.ab;
  if (found) std::memcpy(provider.ab, rows->aRow[0].lpProps[0].Value.bin.lpb, sizeof provider.ab);
  FreeProws(rows);
  if (!found) return MAPI_E_NOT_FOUND;
  return admin->OpenProfileSection(&provider, nullptr, MAPI_MODIFY, section);
}

// A new service's store gets its identity; a configuration may name the file and the store.
HRESULT WriteSection(LPMAPISUP support, LPPROVIDERADMIN admin, bool identity, ULONG count, LPSPropValue values) {
  Held<IProfSect> section;
  HRESULT hr = OpenProviderSection(admin, &section.p);
  if (FAILED(hr)) return hr;
  std::vector<SPropValue> written;
  for (ULONG i = 0; i < count; ++i)
    if (values[i].ulPropTag == vnoutlook::PR_MAILBOX_FILE_W || values[i].ulPropTag == PR_DISPLAY_NAME_W)
      written.push_back(values[i]);
  MAPIUID uid{};
  Bytes storeId;
  if (identity) {
    const bool named = std::any_of(written.begin(), written.end(),
                                   [](const SPropValue& v) { return v.ulPropTag == PR_DISPLAY_NAME_W; });
    if (!named) {
      SPropValue name{};
      name.ulPropTag = PR_DISPLAY_NAME_W;
      name.Value.lpszW = const_cast<LPWSTR>(kDefaultStoreName);
      written.push_back(name);
    }
    support->NewUID(&uid);
    storeId = MakeEntryId(uid, kKindStore, 0);
    SPropValue value{};
    value.ulPropTag = PR_ENTRYID;
    value.Value.bin = SBinary{static_cast<ULONG>(storeId.size()), storeId.data()};
    written.push_back(value);
    value.ulPropTag = PR_RECORD_KEY;
    value.Value.bin = SBinary{sizeof uid.ab, uid.ab};
    written.push_back(value);
    value.ulPropTag = PR_MDB_PROVIDER;
    value.Value.bin = SBinary{sizeof vnoutlook::kMailboxMdbProvider.ab,
                              const_cast<LPBYTE>(vnoutlook::kMailboxMdbProvider.ab)};
    written.push_back(value);
  }
  if (written.empty()) return S_OK;
  LPSPropProblemArray problems = nullptr;
  hr = section.p->SetProps(static_cast<ULONG>(written.size()), written.data(), &problems);
  MAPIFreeBuffer(problems);
  return FAILED(hr) ? hr : section.p->SaveChanges(0);
}

// Message release notices travel as a number: each opened message gets a token.
std::mutex releaseLock;
ULONG nextToken = 1;
// An object of the library, as the table of open files (mailbox_data.cpp) is.
std::map<ULONG, std::pair<std::weak_ptr<MailboxData>, ULONG>>& ReleaseTokens() {
  static std::map<ULONG, std::pair<std::weak_ptr<MailboxData>, ULONG>> tokens;
  return tokens;
}

void STDAPICALLTYPE MessageReleased(ULONG token, LPMESSAGE) {
  std::pair<std::weak_ptr<MailboxData>, ULONG> entry;
  {
    std::lock_guard<std::mutex> guard(releaseLock);
    auto it = ReleaseTokens().find(token);
    if (it == ReleaseTokens().end()) return;
    entry = it->second;
    ReleaseTokens().erase(it);
  }
  if (auto data = entry.first.lock()) data->MessageReleased(entry.second);
}

}  // namespace

HRESULT AnswerProps(LPSPropTagArray tags, const std::vector<SPropValue>& sources, ULONG* count, LPSPropValue* values) {
  if (tags == nullptr) return MAPI_E_NO_SUPPORT;
  LPVOID block = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (tags->cValues ? tags->cValues : 1)), &block) != S_OK)
    return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* out = static_cast<LPSPropValue>(block);
  bool missing = false;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    const SPropValue* found = nullptr;
    for (const SPropValue& source : sources)
      if (source.ulPropTag == tag) found = &source;
    out[i] = SPropValue{};
    if (found != nullptr) {
      PropCopyMore(&out[i], const_cast<LPSPropValue>(found), MAPIAllocateMore, block);
    } else {
      out[i].ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
      out[i].Value.err = MAPI_E_NOT_FOUND;
      missing = true;
    }
  }
  *count = tags->cValues;
  *values = out;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

Store::Store(LPMAPISUP support, std::shared_ptr<MailboxData> data, std::u16string name)
    : support_(support), data_(std::move(data)), name_(std::move(name)) {
  support_->AddRef();
  LPMALLOC malloc = nullptr;
  CoGetMalloc(MEMCTX_TASK, &malloc);
  OpenIMsgSession(malloc, MAPI_UNICODE, &messageSession_);
  if (malloc != nullptr) malloc->Release();
}

Store::~Store() {
  if (messageSession_ != nullptr) CloseIMsgSession(messageSession_);
  support_->Release();
}

ULONG Store::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT Store::QueryInterface(REFIID riid, void** object) {
  *object = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIProp) && !IsEqualIID(riid, IID_IMsgStore))
    return E_NOINTERFACE;
  *object = static_cast<IMsgStore*>(this);
  AddRef();
  return S_OK;
}

HRESULT Store::GetLastError(HRESULT, ULONG, LPMAPIERROR* error) {
  *error = nullptr;
  return S_OK;
}

HRESULT Store::GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) {
  const Bytes storeId = MakeEntryId(Uid(), kKindStore, 0);
  ULONG cbWrapped = 0;
  LPENTRYID wrapped = nullptr;
  support_->WrapStoreEntryID(static_cast<ULONG>(storeId.size()),
                             reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(storeId.data())), &cbWrapped, &wrapped);
  const Bytes subtree = MakeEntryId(Uid(), kKindFolder, kSubtreeNumber);
  const Bytes wastebasket = MakeEntryId(Uid(), kKindFolder, kDeletedItemsNumber);
  const Bytes sentMail = MakeEntryId(Uid(), kKindFolder, kSentItemsNumber);
  std::vector<SPropValue> sources(9);
  auto binary = [](const Bytes& bytes) { return SBinary{static_cast<ULONG>(bytes.size()), const_cast<BYTE*>(bytes.data())}; };
  sources[0].ulPropTag = PR_DISPLAY_NAME_W;
  sources[0].Value.lpszW = const_cast<LPWSTR>(name_.c_str());
  sources[1].ulPropTag = PR_STORE_SUPPORT_MASK;
  sources[1].Value.l = kSupportMask;
  sources[2].ulPropTag = PR_MDB_PROVIDER;
  sources[2].Value.bin = SBinary{sizeof vnoutlook::kMailboxMdbProvider.ab,
                                 const_cast<LPBYTE>(vnoutlook::kMailboxMdbProvider.ab)};
  sources[3].ulPropTag = PR_IPM_SUBTREE_ENTRYID;
  sources[3].Value.bin = binary(subtree);
  sources[4].ulPropTag = PR_IPM_WASTEBASKET_ENTRYID;
  sources[4].Value.bin = binary(wastebasket);
  sources[5].ulPropTag = PR_IPM_SENTMAIL_ENTRYID;
  sources[5].Value.bin = binary(sentMail);
  sources[6].ulPropTag = PR_RECORD_KEY;
  sources[6].Value.bin = SBinary{sizeof Uid().ab, const_cast<LPBYTE>(Uid().ab)};
  sources[7].ulPropTag = PR_OBJECT_TYPE;
  sources[7].Value.l = MAPI_STORE;
  sources[8].ulPropTag = PR_ENTRYID;
  sources[8].Value.bin = SBinary{cbWrapped, reinterpret_cast<LPBYTE>(wrapped)};
  if (wrapped == nullptr) sources.pop_back();
  const HRESULT hr = AnswerProps(tags, sources, count, values);
  MAPIFreeBuffer(wrapped);
  return hr;
}

HRESULT Store::Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG* connection) {
  if (id == nullptr || cb == 0) return MAPI_E_INVALID_ENTRYID;
  std::vector<BYTE> key(CbNewNOTIFKEY(cb));
  auto* notifKey = reinterpret_cast<LPNOTIFKEY>(key.data());
  notifKey->cb = cb;
  std::memcpy(notifKey->ab, id, cb);
  return support_->Subscribe(notifKey, mask, 0, sink, connection);
}

void Store::Notify(ULONG eventType, ULONG kind, ULONG number) {
  Bytes id = MakeEntryId(Uid(), kind, number);
  std::vector<BYTE> key(CbNewNOTIFKEY(static_cast<ULONG>(id.size())));
  auto* notifKey = reinterpret_cast<LPNOTIFKEY>(key.data());
  notifKey->cb = static_cast<ULONG>(id.size());
  std::memcpy(notifKey->ab, id.data(), id.size());
  NOTIFICATION notification{};
  notification.ulEventType = eventType;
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

HRESULT Store::OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG, ULONG* type, LPUNKNOWN* object) {
  *type = 0;
  *object = nullptr;
  MAPIUID uid;
  ULONG kind = kKindFolder;
  ULONG number = kRootNumber;
  if (id != nullptr && (!ParseEntryId(cb, id, &uid, &kind, &number) || !IsEqualMAPIUID(&uid, &Uid())))
    return MAPI_E_INVALID_ENTRYID;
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
  const HRESULT hr = OpenMessageObject(this, number, &message);
  if (FAILED(hr)) return hr;
  *type = MAPI_MESSAGE;
  *object = message;
  return S_OK;
}

HRESULT Store::GetReceiveFolder(LPTSTR, ULONG, ULONG* cb, LPENTRYID* id, LPTSTR* explicitClass) {
  if (explicitClass != nullptr) *explicitClass = nullptr;
  const Bytes inbox = MakeEntryId(Uid(), kKindFolder, kInboxNumber);
  LPVOID block = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(inbox.size()), &block) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
  std::memcpy(block, inbox.data(), inbox.size());
  *cb = static_cast<ULONG>(inbox.size());
  *id = static_cast<LPENTRYID>(block);
  return S_OK;
}

HRESULT Store::StoreLogoff(ULONG* flags) {
  ULONG transports = *flags;
  support_->StoreLogoffTransports(&transports);
  *flags = LOGOFF_COMPLETE;
  return S_OK;
}

HRESULT OpenMessageObject(Store* store, ULONG number, LPMESSAGE* out) {
  IStorage* storage = nullptr;
  {
    std::lock_guard<std::mutex> guard(store->Data().Lock());
    MessageRecord* message = store->Data().Message(number);
    if (message == nullptr) return MAPI_E_NOT_FOUND;
    storage = message->storage;
  }
  ULONG token = 0;
  {
    std::lock_guard<std::mutex> guard(releaseLock);
    token = nextToken++;
    ReleaseTokens()[token] = {store->SharedData(), number};
  }
  LPMALLOC malloc = nullptr;
  CoGetMalloc(MEMCTX_TASK, &malloc);
  const HRESULT hr = OpenIMsgOnIStg(store->MessageSession(), MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                    malloc, store->Support(), storage, MessageReleased, token, MAPI_UNICODE, out);
  if (malloc != nullptr) malloc->Release();
  if (FAILED(hr)) {
    std::lock_guard<std::mutex> guard(releaseLock);
    ReleaseTokens().erase(token);
  }
  return hr;
}

}  // namespace vnmailbox

extern "C" HRESULT MSProviderInit(HINSTANCE, LPMALLOC, LPALLOCATEBUFFER, LPALLOCATEMORE, LPFREEBUFFER, ULONG ulFlags,
                                  ULONG ulMAPIVer, ULONG* lpulProviderVer, LPMSPROVIDER* lppMSProvider) {
  *lppMSProvider = nullptr;
  *lpulProviderVer = CURRENT_SPI_VERSION;
  if (ulMAPIVer < CURRENT_SPI_VERSION) return MAPI_E_VERSION;
  if (ulFlags & MAPI_NT_SERVICE) return E_INVALIDARG;
  *lppMSProvider = new vnmailbox::Provider();
  return S_OK;
}

extern "C" HRESULT ServiceEntry(HINSTANCE, LPMALLOC, LPMAPISUP lpMAPISup, ULONG_PTR, ULONG, ULONG ulContext,
                                ULONG cValues, LPSPropValue lpProps, LPPROVIDERADMIN lpProviderAdmin,
                                LPMAPIERROR* lppMapiError) {
  if (lppMapiError != nullptr) *lppMapiError = nullptr;
  switch (ulContext) {
    case MSG_SERVICE_INSTALL:
    case MSG_SERVICE_UNINSTALL:
    case MSG_SERVICE_DELETE:
      return S_OK;
    case MSG_SERVICE_CREATE:
      return vnmailbox::WriteSection(lpMAPISup, lpProviderAdmin, true, cValues, lpProps);
    case MSG_SERVICE_CONFIGURE:
      return vnmailbox::WriteSection(lpMAPISup, lpProviderAdmin, false, cValues, lpProps);
    default:
      return MAPI_E_NO_SUPPORT;
  }
}

// The test provider's provider and logon objects: what MAPI calls on them goes to the event
// log, Logon honours the knobs of the provider's section (a failure, a store without a logon
// object) and hands back a store already open without a new logon.
#include "msgstore_kit/logon.h"
#include "msgstore_kit/profile_sections.h"
#include "msgstore_kit/provider.h"
#include "provider_objects.h"

namespace testprov {
namespace {

// Hands out stores for MAPI logons and records the calls in the event log. MSProviderInit creates
// the provider object, whose Logon finds an open store by UID or builds a new one, normally paired
// with a logon object. Provider and logon objects share the openStores list under one mutex: Logon
// adds to it and Logoff takes the entry out. Each logon object holds a reference on its provider,
// so the list and mutex outlive it.
class Provider final : public msgstorekit::Provider, public IMAPIProviderShutdown {
 public:
  Provider() { LogEvent("MSProviderInit"); }
  ~Provider() override { LogEvent("Provider released"); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // Only the shutdown interface is answered here; every other IID, IUnknown included, goes to
    // the kit's base.
    if (!IsEqualIID(riid, IID_IMAPIProviderShutdown)) return msgstorekit::Provider::QueryInterface(riid, object);
    *object = static_cast<IMAPIProviderShutdown*>(this);
    AddRef();
    return S_OK;
  }
  // Both base classes bring in IUnknown methods, so these overrides send either interface to the
  // kit's single reference count.
  ULONG STDMETHODCALLTYPE AddRef() override { return msgstorekit::Provider::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return msgstorekit::Provider::Release(); }

  HRESULT STDMETHODCALLTYPE Shutdown(ULONG*) override {
    LogEvent("Shutdown");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Logon(LPMAPISUP support, ULONG_PTR, LPTSTR, ULONG cb, LPENTRYID id, ULONG, LPCIID iid,
                                  ULONG* cbSpool, LPBYTE* spool, LPMAPIERROR* error, LPMSLOGON* logon,
                                  LPMDB* store) override;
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

  // Guards openStores, which Logon searches and appends to while Logoff on a logon object may be
  // erasing from it.
  std::mutex lock;
  std::vector<TestStore*> openStores;  // not held: removed when their logon logs off
};

class Logon final : public msgstorekit::Logon {
 public:
  Logon(Provider* provider, TestStore* store) : msgstorekit::Logon(store), provider_(provider) { provider_->AddRef(); }
  // The provider reference goes last, because dropping it may destroy the provider.
  ~Logon() override {
    LogEvent("Logon released");
    ReleaseStore();
    provider_->Release();
  }

  HRESULT STDMETHODCALLTYPE Logoff(ULONG* flags) override {
    LogEvent("Logoff");
    // The entry is matched by pointer against HeldStore(), so it is removed before the base Logoff
    // runs. The guard ends with this block, so the base call is made without the lock.
    if (HeldStore() != nullptr) {
      std::lock_guard<std::mutex> guard(provider_->lock);
      auto& open = provider_->openStores;
      for (auto it = open.begin(); it != open.end(); ++it) {
        if (*it == HeldStore()) {
          open.erase(it);
          break;
        }
      }
    }
    return msgstorekit::Logon::Logoff(flags);
  }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type,
                                      LPUNKNOWN* object) override {
    LogEvent("IMSLogon::OpenEntry");
    return msgstorekit::Logon::OpenEntry(cb, id, iid, flags, type, object);
  }

 private:
  Provider* provider_;
};

HRESULT Provider::Logon(LPMAPISUP support, ULONG_PTR, LPTSTR, ULONG cb, LPENTRYID id, ULONG, LPCIID iid,
                        ULONG* cbSpool, LPBYTE* spool, LPMAPIERROR* error, LPMSLOGON* logon, LPMDB* store) {
  MAPIUID uid;
  const HRESULT begun = msgstorekit::BeginLogon(cb, id, &uid, cbSpool, spool, error, logon, store);
  if (FAILED(begun)) return begun;
  // Logged before the failure knob is read, so a logon made to fail on demand still shows up in
  // the log.
  LogEvent("Logon");
  if (iid != nullptr) {
    OLECHAR text[CHARS_IN_GUID] = {};
    StringFromGUID2(*iid, text, CHARS_IN_GUID);
    // CHARS_IN_GUID counts the terminating null: 39 characters give a 38-character string, braces
    // included.
    LogEvent("Logon for " + std::string(text, text + CHARS_IN_GUID - 1));
  }
  LPSPropValue failure = nullptr;
  if (SUCCEEDED(msgstorekit::ReadOwnSection(support, PR_TESTPROV_FAIL_LOGON, &failure))) {
    const HRESULT hr = static_cast<HRESULT>(failure->Value.l);
    MAPIFreeBuffer(failure);
    return hr;
  }
  // The same store open already: handed back alone, without a new logon object.
  {
    std::lock_guard<std::mutex> guard(lock);
    for (TestStore* open : openStores) {
      if (IsEqualMAPIUID(&open->Uid(), &uid)) {
        LogEvent("Logon reused");
        // QueryInterface takes the caller's own reference, and a null iid means IMsgStore. The
        // logon output is not written on this path.
        return open->QueryInterface(iid != nullptr ? *iid : IID_IMsgStore, reinterpret_cast<void**>(store));
      }
    }
  }
  LPSPropValue name = nullptr;
  std::u16string storeName = u"Test store";
  if (SUCCEEDED(msgstorekit::ReadOwnSection(support, PR_DISPLAY_NAME_W, &name))) {
    // Copied before the buffer that holds the text is freed.
    storeName = name->Value.lpszW;
    MAPIFreeBuffer(name);
  }
  // ContentsFor uses the name only when it first sees the UID. If a UID was first opened as "A", a
  // later logon named "B" gets the contents still named "A", while ReportAvailable below is given
  // "B".
  TestStore* opened = new TestStore(support, ContentsFor(uid, storeName));
  support->SetProviderUID(const_cast<LPMAPIUID>(&uid), 0);
  msgstorekit::ReportAvailable(support, storeName, u"Test provider");
  // Spool security: 4 bytes, with the allocator MAPI gave.
  LPALLOCATEBUFFER allocate = nullptr;
  support->GetMemAllocRoutines(&allocate, nullptr, nullptr);
  LPVOID security = nullptr;
  // A failed allocation does not fail the logon; the spool outputs are then not written here.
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
  // The value is read only once the section read has succeeded; a missing property or a false one
  // both lead to a logon object.
  if (SUCCEEDED(msgstorekit::ReadOwnSection(support, PR_TESTPROV_NO_LOGON, &storeAlone)) && storeAlone->Value.b) {
    LogEvent("Logon without logon object");
  } else {
    *logon = new testprov::Logon(this, opened);
  }
  MAPIFreeBuffer(storeAlone);
  const HRESULT hr = opened->QueryInterface(iid != nullptr ? *iid : IID_IMsgStore, reinterpret_cast<void**>(store));
  // Drops the creation reference, leaving the store to the references taken by others, such as the
  // caller's from QueryInterface.
  opened->Release();
  return hr;
}

}  // namespace
}  // namespace testprov

extern "C" HRESULT MSProviderInit(HINSTANCE, LPMALLOC, LPALLOCATEBUFFER, LPALLOCATEMORE, LPFREEBUFFER, ULONG ulFlags,
                                  ULONG ulMAPIVer, ULONG* lpulProviderVer, LPMSPROVIDER* lppMSProvider) {
  *lppMSProvider = nullptr;
  // The output is already null here, so a refused version or flag set leaves no provider behind
  // and logs no MSProviderInit event.
  const HRESULT hr = msgstorekit::CheckProviderInit(ulMAPIVer, ulFlags, lpulProviderVer);
  if (FAILED(hr)) return hr;
  *lppMSProvider = new testprov::Provider();
  return S_OK;
}

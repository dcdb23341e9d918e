// Where MAPI enters the provider: MSProviderInit gives the provider object MSProvider, whose
// Logon opens one store of the "VNCMS" service (or hands back the one already open), writes
// its status row and hands MAPI the logon object and the store; its shutdown interface lets
// MAPI clean every open store up fast. OpenWorkerStore opens a store for a worker thread
// outside any MAPI session.
#pragma once

#include "platform/mapi.h"
#include "support/com_object_base.h"

class MSSession;
class VNMAPIMsgStore;

// Logon texts.
inline constexpr UINT IDS_STORE_UNCONFIGURED = 1126;
inline constexpr UINT IDS_STORE_OLD_VERSION = 1127;

class MSProvider : public IMAPIProviderShutdown, public MyIUnknownImpl2<IMSProvider, IID_IMSProvider> {
 public:
  MSProvider(HINSTANCE instance, LPMALLOC allocator);
  MSProvider(const MSProvider&) = delete;
  MSProvider& operator=(const MSProvider&) = delete;

  // One count for both interfaces.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return MyIUnknownImpl2::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

  // IMAPIProviderShutdown
  HRESULT STDMETHODCALLTYPE QueryFastShutdown() override;
  HRESULT STDMETHODCALLTYPE NotifyProcessShutdown() override;
  HRESULT STDMETHODCALLTYPE DoFastShutdown() override;

  // IMSProvider
  HRESULT STDMETHODCALLTYPE Shutdown(ULONG* lpulFlags) override;
  HRESULT STDMETHODCALLTYPE Logon(LPMAPISUP lpMAPISup, ULONG_PTR ulUIParam, LPTSTR lpszProfileName, ULONG cbEntryID,
                                  LPENTRYID lpEntryID, ULONG ulFlags, LPCIID lpInterface, ULONG* lpcbSpoolSecurity,
                                  LPBYTE* lppbSpoolSecurity, LPMAPIERROR* lppMAPIError, LPMSLOGON* lppMSLogon,
                                  LPMDB* lppMDB) override;
  HRESULT STDMETHODCALLTYPE SpoolerLogon(LPMAPISUP lpMAPISup, ULONG_PTR ulUIParam, LPTSTR lpszProfileName,
                                         ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags, LPCIID lpInterface,
                                         ULONG cbSpoolSecurity, LPBYTE lpbSpoolSecurity, LPMAPIERROR* lppMAPIError,
                                         LPMSLOGON* lppMSLogon, LPMDB* lppMDB) override;
  HRESULT STDMETHODCALLTYPE CompareStores(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                          LPENTRYID lpEntryID2, ULONG ulFlags, ULONG* lpulResult) override;

  // The logon list (newest first), under the process-wide lock.
  void AddLogon(MSSession* session);
  // 1 when the session was listed and is now unlinked.
  int RemoveLogon(MSSession* session);
  // The open store whose identifier names the same store (UID, path ignoring case), with a
  // reference; null when none.
  VNMAPIMsgStore* FindOpenStore(const BYTE* entryId);

  HINSTANCE GetInstance() const { return instance_; }
  LPMALLOC GetAllocator() const { return allocator_; }

 protected:
  ~MSProvider() override;
  HRESULT QueryOtherInterface(REFIID riid, void** object) override;

 private:
  HINSTANCE instance_;
  LPMALLOC allocator_;
  LCID locale_;
  MSSession* logons_ = nullptr;
  LONG serial_;
};

namespace vncms {

// The body of MAPI's entry MSProviderInit: the provider object of one call. The allocation
// routines are not kept (each store takes its own from its support object).
HRESULT MSProviderInit(HINSTANCE hInstance, LPMALLOC lpMalloc, LPALLOCATEBUFFER lpAllocateBuffer,
                       LPALLOCATEMORE lpAllocateMore, LPFREEBUFFER lpFreeBuffer, ULONG ulFlags, ULONG ulMAPIVer,
                       ULONG* lpulProviderVer, LPMSPROVIDER* lppMSProvider);

}  // namespace vncms

// A store logged on for a worker thread (no session, no status row, no logon list), with one
// reference for the caller.
HRESULT OpenWorkerStore(HINSTANCE instance, LPMAPISUP support, LPMALLOC allocator, VNMAPIMsgStore** store);

// MSSession: the logon object MAPI gets for each store the provider logged on. It forwards
// the entry-identifier and notification calls to its store until Logoff, which waits for
// the store's uploads and takes the logon off its provider's list.
#pragma once

#include "platform/mapi.h"
#include "support/com_object_base.h"

class MSProvider;
class VNMAPIMsgStore;

class MSSession : public MyIUnknownImpl2<IMSLogon, IID_IMSLogon> {
 public:
  // Holds the provider; the store is not held (MAPI holds it).
  MSSession(MSProvider* provider, VNMAPIMsgStore* store);
  MSSession(const MSSession&) = delete;
  MSSession& operator=(const MSSession&) = delete;

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override;
  HRESULT STDMETHODCALLTYPE Logoff(ULONG* lpulFlags) override;
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                      ULONG* lpulObjType, LPUNKNOWN* lppUnk) override;
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                            LPENTRYID lpEntryID2, ULONG ulFlags, ULONG* lpulResult) override;
  HRESULT STDMETHODCALLTYPE Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                   LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG ulConnection) override;
  HRESULT STDMETHODCALLTYPE OpenStatusEntry(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                                            LPVOID* lppEntry) override;

  // The store of the logon; null after Logoff. Read under the process-wide lock.
  VNMAPIMsgStore* GetStoreObject() const { return store_; }
  MSSession* next = nullptr;  // the provider's list, under the process-wide lock

 protected:
  ~MSSession() override;

 private:
  MSProvider* provider_;
  VNMAPIMsgStore* store_;
  LONG serial_;
};

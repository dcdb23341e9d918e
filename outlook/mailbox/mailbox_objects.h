// The mailbox's MAPI objects: the store of a logon, its folders and messages.
#pragma once

#include <atomic>
#include <memory>

#include "mailbox/mailbox_data.h"

namespace vnmailbox {

// The store object for one mailbox, with the support object and the shared mailbox data behind it.
// Reading properties, opening entries, comparing identifiers and notifications have code of their
// own; changing properties, copying, named properties and the outgoing queue are refused with
// MAPI_E_NO_SUPPORT, so a caller learns at once that nothing was done.
class Store final : public IMsgStore {
 public:
  Store(LPMAPISUP support, std::shared_ptr<MailboxData> data, std::u16string name);
  ~Store();
  // The pointer is lent without a reference added; a caller that keeps it beyond the store's life
  // needs its own AddRef.
  LPMAPISUP Support() const { return support_; }
  // Dereferences the shared pointer unchecked, so a store has to be built with non-null data.
  MailboxData& Data() { return *data_; }
  // For an object that must keep the mailbox data alive on its own: copying this pointer shares
  // ownership, which the plain reference from Data() does not.
  const std::shared_ptr<MailboxData>& SharedData() const { return data_; }
  // The identifier belongs to the data, not to the store, and the reference is valid only while
  // that data lives.
  const MAPIUID& Uid() const { return data_->Uid(); }
  LPMSGSESS MessageSession() const { return messageSession_; }
  // An object notification on a folder's or message's entry identifier.
  void Notify(ULONG eventType, ULONG kind, ULONG number);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  // The atomic increment returns the new count in one step, so threads taking references at the
  // same time cannot lose one.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override;
  // Nothing is ever pending on the store itself, because SetProps and DeleteProps below refuse;
  // saving can therefore succeed without work.
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override;
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink,
                                   ULONG* connection) override;
  // The connection number goes unchanged to the support object, so it has to be one that the same
  // support object issued for a subscription.
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG connection) override { return support_->Unsubscribe(connection); }
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG,
                                            ULONG* result) override;
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type,
                                      LPUNKNOWN* object) override;
  HRESULT STDMETHODCALLTYPE SetReceiveFolder(LPTSTR, ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPTSTR messageClass, ULONG flags, ULONG* cb, LPENTRYID* id,
                                             LPTSTR* explicitClass) override;
  HRESULT STDMETHODCALLTYPE GetReceiveFolderTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE StoreLogoff(ULONG* flags) override;
  HRESULT STDMETHODCALLTYPE AbortSubmit(ULONG, LPENTRYID, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetOutgoingQueue(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetLockState(LPMESSAGE, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE FinishedMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE NotifyNewMail(LPNOTIFICATION) override { return MAPI_E_NO_SUPPORT; }

 private:
  // Starts at one: the code that creates the store already owns a reference and must give it up
  // with Release.
  std::atomic<ULONG> references_{1};
  LPMAPISUP support_;
  std::shared_ptr<MailboxData> data_;
  std::u16string name_;
  // Null from the start, so a user of MessageSession() has to allow for a session that was never
  // opened.
  LPMSGSESS messageSession_ = nullptr;
};

HRESULT CreateFolderObject(Store* store, ULONG number, LPMAPIFOLDER* out);
HRESULT OpenMessageObject(Store* store, ULONG number, LPMESSAGE* out);
// Values of a property array from the given sources, PT_ERROR for the tags not among them.
HRESULT AnswerProps(LPSPropTagArray tags, const std::vector<SPropValue>& sources, ULONG* count, LPSPropValue* values);

}  // namespace vnmailbox

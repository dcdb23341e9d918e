// The test provider's own objects over the store kit: its stores' contents (one per store
// UID in the process, kept for the process's life), the store of a logon (settable
// properties, a receive folder, logoff and release in the event log), and the event log.
#pragma once

#include "msgstore_kit/store.h"
#include "test_provider.h"

namespace testprov {

void LogEvent(const std::string& event);

// Everything a store holds, shared by the store objects of its logons.
class TestContents final : public msgstorekit::StoreContents {
 public:
  TestContents(const MAPIUID& uid, std::u16string name);

  // As the first logon on the store named it.
  const std::u16string& Name() const { return name_; }
  // Under Lock(); empty until set.
  std::vector<BYTE>& ReceiveFolder() { return receiveFolder_; }

 private:
  HRESULT CreateMessageStorage(ULONG number, IStorage** storage) override;

  const std::u16string name_;
  std::vector<BYTE> receiveFolder_;
};

// The content of the store with that UID in this process, made on first use.
std::shared_ptr<TestContents> ContentsFor(const MAPIUID& uid, const std::u16string& name);

// The IMsgStore of one logon.
class TestStore final : public msgstorekit::Store {
 public:
  TestStore(LPMAPISUP support, std::shared_ptr<TestContents> contents);
  ~TestStore() override;

  // Kept with the store object; GetProps answers them but for the store's identifier, name,
  // support mask and MDB provider, which stay its own.
  HRESULT STDMETHODCALLTYPE SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
  HRESULT STDMETHODCALLTYPE SetReceiveFolder(LPTSTR, ULONG, ULONG cb, LPENTRYID id) override;
  HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPTSTR, ULONG, ULONG* cb, LPENTRYID* id, LPTSTR* explicitClass) override;
  HRESULT STDMETHODCALLTYPE StoreLogoff(ULONG* flags) override;

 protected:
  void AddProps(msgstorekit::PropList& props) override;

 private:
  TestContents& contents_;
  std::mutex propsLock_;
  std::vector<SPropValue> props_;  // each value's data in its own MAPI block (held in blocks_)
  std::vector<LPVOID> blocks_;
};

}  // namespace testprov

// The runtime tests' store provider: a library of its own, loaded by the runtime by its
// DLL name as any provider is. A store holds a root, an IPM subtree and one folder
// ("Documents"); messages are messages on memory storages. What MAPI calls on it is
// written to an event log the tests read through the exported TestProviderEvents; its
// unloads are counted in the registry.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "platform/storage.h"

namespace testprov {

// Provider identifiers: flags, the store UID, the kind and the object number.
constexpr ULONG kKindStore = 0;
constexpr ULONG kKindFolder = 1;
constexpr ULONG kKindMessage = 2;
constexpr size_t kKindOffset = 20;
constexpr size_t kNumberOffset = 24;
constexpr size_t kEntryIdSize = 28;
constexpr ULONG kRootNumber = 1;
constexpr ULONG kSubtreeNumber = 2;
constexpr ULONG kDocumentsNumber = 3;

// Configuration properties of the provider's own section.
constexpr ULONG PR_TESTPROV_FAIL_CONFIG = PROP_TAG(PT_LONG, 0x6700);  // configure answers this error
constexpr ULONG PR_TESTPROV_FAIL_LOGON = PROP_TAG(PT_LONG, 0x6701);   // Logon answers this error
constexpr ULONG PR_TESTPROV_SERVER = PROP_TAG(PT_UNICODE, 0x6702);    // a configured value
constexpr ULONG PR_TESTPROV_NO_LOGON = PROP_TAG(PT_BOOLEAN, 0x6703);  // Logon hands out the store alone

// The 16-byte PR_MDB_PROVIDER of the test provider.
constexpr MAPIUID kMdbProvider = {
    {0x7e, 0x51, 0x0a, 0x32, 0x44, 0x19, 0x4c, 0x8d, 0x9b, 0x31, 0x55, 0x02, 0xaa, 0x10, 0x6e, 0x01}};

void LogEvent(const std::string& event);

// Where the library counts its unloads (HKEY_CURRENT_USER, REG_DWORD): in the process's
// registry, which outlives the library, so tests can tell when the runtime let it go.
constexpr char16_t kUnloadsKey[] = u"Software\\VNRTPROV";
constexpr char16_t kUnloadsValue[] = u"Unloads";

inline std::vector<BYTE> MakeEntryId(const MAPIUID& store, ULONG kind, ULONG number) {
  std::vector<BYTE> id(kEntryIdSize, 0);
  std::memcpy(id.data() + 4, store.ab, sizeof store.ab);
  std::memcpy(id.data() + kKindOffset, &kind, sizeof kind);
  std::memcpy(id.data() + kNumberOffset, &number, sizeof number);
  return id;
}

inline bool ParseEntryId(ULONG cb, const ENTRYID* id, MAPIUID* store, ULONG* kind, ULONG* number) {
  if (id == nullptr || cb != kEntryIdSize) return false;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(id);
  std::memcpy(store->ab, bytes + 4, sizeof store->ab);
  std::memcpy(kind, bytes + kKindOffset, sizeof *kind);
  std::memcpy(number, bytes + kNumberOffset, sizeof *number);
  return *kind <= kKindMessage;
}

class Store;

// A folder's contents: messages on storages, and subfolders by number.
struct FolderData {
  ULONG number = 0;
  ULONG parent = 0;
  std::u16string name;
  std::u16string containerClass;
  std::vector<ULONG> subfolders;
  std::vector<ULONG> messages;
};

struct MessageData {
  ULONG number = 0;
  ULONG folder = 0;
  bool associated = false;
  IStorage* storage = nullptr;  // held
};

// Everything the store holds, shared by its objects.
struct StoreData {
  std::mutex lock;
  MAPIUID uid{};
  std::u16string name;
  ULONG nextNumber = kDocumentsNumber + 1;
  std::map<ULONG, FolderData> folders;
  std::map<ULONG, MessageData> messages;
  std::vector<BYTE> receiveFolder;
  ~StoreData();
};

HRESULT CreateFolderObject(Store* store, ULONG number, LPMAPIFOLDER* out);
HRESULT OpenMessageObject(Store* store, ULONG number, bool writable, LPMESSAGE* out);

// The IMsgStore of one logon.
class Store : public IMsgStore {
 public:
  Store(LPMAPISUP support, std::shared_ptr<StoreData> data);
  virtual ~Store();
  LPMAPISUP Support() const { return support_; }
  StoreData& Data() { return *data_; }
  const MAPIUID& Uid() const { return data_->uid; }
  LPMSGSESS MessageSession() const { return messageSession_; }
  // fnevObjectModified on the object's entry identifier.
  void NotifyChanged(ULONG kind, ULONG number);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR*) override;
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override;
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override;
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
  HRESULT STDMETHODCALLTYPE Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override;
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG connection) override { return support_->Unsubscribe(connection); }
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*) override;
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) override;
  HRESULT STDMETHODCALLTYPE SetReceiveFolder(LPTSTR, ULONG, ULONG, LPENTRYID) override;
  HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPTSTR, ULONG, ULONG*, LPENTRYID*, LPTSTR*) override;
  HRESULT STDMETHODCALLTYPE GetReceiveFolderTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE StoreLogoff(ULONG* flags) override;
  HRESULT STDMETHODCALLTYPE AbortSubmit(ULONG, LPENTRYID, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetOutgoingQueue(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetLockState(LPMESSAGE, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE FinishedMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE NotifyNewMail(LPNOTIFICATION) override { return MAPI_E_NO_SUPPORT; }

 private:
  std::atomic<ULONG> references_{1};
  LPMAPISUP support_;
  std::shared_ptr<StoreData> data_;
  LPMSGSESS messageSession_ = nullptr;
  std::mutex propsLock_;
  std::vector<SPropValue> props_;  // each value's data in its own MAPI block (held in blocks_)
  std::vector<LPVOID> blocks_;
};

}  // namespace testprov

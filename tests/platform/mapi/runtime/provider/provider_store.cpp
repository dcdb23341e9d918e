// The test provider's stores: their contents by UID (made with the standard folders on first
// use, on memory storages) and the store object of a logon.
#include <cstring>

#include "msgstore_kit/message_storage.h"
#include "provider_objects.h"

namespace testprov {
namespace {

// How the test provider's stores differ from the mailbox's (the kit's other provider): a
// message is listed as soon as it is created, a new folder is not announced, and the folders
// answer fewer properties and columns.
const msgstorekit::StoreRules kRules = {
    kMdbProvider,
    STORE_MODIFY_OK | STORE_CREATE_OK | STORE_NOTIFY_OK | STORE_UNICODE_OK,
    true,   // a message is listed as soon as it is created
    false,  // a new folder is not announced
    {PR_ENTRYID, PR_PARENT_ENTRYID, PR_DISPLAY_NAME_W, PR_CONTAINER_CLASS_W, PR_OBJECT_TYPE, PR_FOLDER_TYPE,
     PR_CONTENT_COUNT, PR_SUBFOLDERS},
    {PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME_W, PR_MESSAGE_FLAGS},
    {PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME_W, PR_MESSAGE_FLAGS},
};

std::mutex storesLock;
std::map<std::string, std::shared_ptr<TestContents>>& AllStores() {
  static auto* stores = new std::map<std::string, std::shared_ptr<TestContents>>();
  return *stores;
}

}  // namespace

TestContents::TestContents(const MAPIUID& uid, std::u16string name)
    : StoreContents(uid, kDocumentsNumber + 1), name_(std::move(name)) {
  folders_[kRootNumber] = msgstorekit::FolderRecord{kRootNumber, 0, FOLDER_ROOT, u"", u"", u"", {kSubtreeNumber}, {}};
  folders_[kSubtreeNumber] = msgstorekit::FolderRecord{
      kSubtreeNumber, kRootNumber, FOLDER_GENERIC, u"Top of Store", u"", u"", {kDocumentsNumber}, {}};
  folders_[kDocumentsNumber] =
      msgstorekit::FolderRecord{kDocumentsNumber, kSubtreeNumber, FOLDER_GENERIC, u"Documents", u"IPF.Note", u"", {}, {}};
}

HRESULT TestContents::CreateMessageStorage(ULONG, IStorage** storage) {
  return msgstorekit::CreateMemoryStorage(storage);
}

std::shared_ptr<TestContents> ContentsFor(const MAPIUID& uid, const std::u16string& name) {
  std::lock_guard<std::mutex> guard(storesLock);
  std::string key(reinterpret_cast<const char*>(uid.ab), sizeof uid.ab);
  auto& slot = AllStores()[key];
  if (!slot) slot = std::make_shared<TestContents>(uid, name);
  return slot;
}

TestStore::TestStore(LPMAPISUP support, std::shared_ptr<TestContents> contents)
    : Store(support, contents, contents->Name(), kRules), contents_(*contents) {}

TestStore::~TestStore() {
  LogEvent("Store released");
  for (LPVOID block : blocks_) MAPIFreeBuffer(block);
}

void TestStore::AddProps(msgstorekit::PropList& props) {
  std::lock_guard<std::mutex> guard(propsLock_);
  for (const SPropValue& held : props_) props.Add(held);
}

HRESULT TestStore::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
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

HRESULT TestStore::SetReceiveFolder(LPTSTR, ULONG, ULONG cb, LPENTRYID id) {
  std::lock_guard<std::mutex> guard(contents_.Lock());
  contents_.ReceiveFolder().assign(reinterpret_cast<BYTE*>(id), reinterpret_cast<BYTE*>(id) + cb);
  return S_OK;
}

HRESULT TestStore::GetReceiveFolder(LPTSTR, ULONG, ULONG* cb, LPENTRYID* id, LPTSTR* explicitClass) {
  if (explicitClass != nullptr) *explicitClass = nullptr;
  std::lock_guard<std::mutex> guard(contents_.Lock());
  const std::vector<BYTE>& folder = contents_.ReceiveFolder();
  if (folder.empty()) return MAPI_E_NOT_FOUND;
  LPVOID block = nullptr;
  MAPIAllocateBuffer(static_cast<ULONG>(folder.size()), &block);
  std::memcpy(block, folder.data(), folder.size());
  *cb = static_cast<ULONG>(folder.size());
  *id = static_cast<LPENTRYID>(block);
  return S_OK;
}

HRESULT TestStore::StoreLogoff(ULONG* flags) {
  LogEvent("StoreLogoff");
  return Store::StoreLogoff(flags);
}

}  // namespace testprov

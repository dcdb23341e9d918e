// What the copy and move scenarios share: the mapped server as the desktop client shows it to
// any program (whether an item is there), and a logon that opens every store of the profile
// (the mapped server's, and another provider's when the scenario added one) with the folders
// the scenario opens held until it ends.
#pragma once

#include "store_logon_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/base/idle.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"
#include "vnclient/store_records.h"

namespace storetest {

// The thread's messages, then an idle pass, in which the contents tables apply their notes.
inline void DeliverPendingNotices() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  vnp::RunIdlePass(0);
}

// How many rows of a contents table carry the subject; the entry identifier of the last one.
inline int CountSubject(IMAPITable* table, const std::u16string& subject, Bytes* id = nullptr) {
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
  EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  LPSRowSet rows = nullptr;
  EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  int count = 0;
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    if (values[1].ulPropTag != PR_SUBJECT_W || values[1].Value.lpszW != subject) continue;
    ++count;
    if (id && values[0].ulPropTag == PR_ENTRYID)
      id->assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
  }
  FreeProws(rows);
  return count;
}

// The mapped server through the desktop client's own objects.
class ServerView {
 public:
  ServerView() {
    IServerMapStore* map = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                               reinterpret_cast<void**>(&map)),
              S_OK);
    if (!map) return;
    LONG status = -1;
    map->Load(&status);
    VARIANT key;
    VariantInit(&key);
    key.vt = VT_I4;
    key.lVal = static_cast<LONG>(kSampleServerId);
    map->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &server_);
    map->Release();
  }
  ~ServerView() {
    if (server_) server_->Release();
  }
  ServerView(const ServerView&) = delete;
  ServerView& operator=(const ServerView&) = delete;
  IServerObject* Server() const { return server_; }
  // Whether the server still has the item (it answers a fetch).
  bool Has(const std::string& handle) const {
    if (!server_) return false;
    BSTR text = SysAllocString(std::u16string(handle.begin(), handle.end()).c_str());
    IItemObj* item = nullptr;
    server_->OpenItem(text, &item);
    SysFreeString(text);
    if (!item) return false;
    LONG status = -1;
    const bool fetched = item->Fetch(&status) == S_OK && status == 0;
    item->Release();
    return fetched;
  }

 private:
  IServerObject* server_ = nullptr;
};

class CopyMoveTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientKey);  // default options
    StoreLogonTest::SetUp();
    vnclient::sim::ClearStoreRecords();
    // Check-in dialogs scripted or run by an earlier test of this program count for none here.
    vnclient::sim::ResetObjectCreation();
  }
  void TearDown() override {
    tables_.clear();
    folders_.clear();
    stores_.clear();
    if (session_.p) session_->Logoff(0, 0, 0);
    session_.reset();
    StoreLogonTest::TearDown();
  }
  // A server of another version in the client's map (one of the client's extra servers),
  // mapped as a second store of the profile as the add-in maps it.
  void MapOtherServer(ULONG serverId) {
    std::string name;
    for (const auto& server : vnclient::sim::DefaultExtraServers())
      if (server.id == serverId) name = server.name;
    ASSERT_FALSE(name.empty());
    ASSERT_EQ(vnshell::AddServiceAsAddin(module_, profile_, {serverId, std::u16string(name.begin(), name.end())}),
              S_OK);
  }
  // Logs on and opens every store: the mapped server's shows "Vantorial - <server name>".
  void LogonAll() {
    Logon(session_);
    for (const Bytes& id : StoreIds(session_.p)) {
      stores_.push_back(std::make_unique<Ref<IMsgStore>>());
      OpenStore(session_.p, id, *stores_.back());
      const bool ours = DisplayName(stores_.back()->p) == std::u16string(u"Vantorial - ") + kServerName;
      (ours ? store_ : other_) = stores_.back()->p;
    }
    ASSERT_NE(store_, nullptr);
    subtree_ = OpenFolder(store_, StoreBinary(store_, PR_IPM_SUBTREE_ENTRYID));
    ASSERT_NE(subtree_, nullptr);
  }
  static std::u16string DisplayName(IMsgStore* store) {
    LPSPropValue value = nullptr;
    if (HrGetOneProp(store, PR_DISPLAY_NAME_W, &value) != S_OK) return u"";
    std::u16string name = value->Value.lpszW;
    MAPIFreeBuffer(value);
    return name;
  }
  static Bytes StoreBinary(IMsgStore* store, ULONG tag) {
    LPSPropValue value = nullptr;
    if (HrGetOneProp(store, tag, &value) != S_OK) return {};
    Bytes bytes(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    MAPIFreeBuffer(value);
    return bytes;
  }
  // A folder of the store, held for the scenario; null for no identifier.
  IMAPIFolder* OpenFolder(IMsgStore* store, const Bytes& id) {
    folders_.push_back(std::make_unique<Ref<IMAPIFolder>>());
    if (id.empty()) return nullptr;
    ULONG type = 0;
    EXPECT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, MAPI_MODIFY, &type,
                               folders_.back()->out_unknown()),
              S_OK);
    return folders_.back()->p;
  }
  // A folder of the IPM subtree of the mapped server's store by its name.
  IMAPIFolder* TopFolder(const std::u16string& name) { return OpenFolder(store_, ChildId(subtree_, name)); }
  // A folder of the other provider's store by that provider's folder number.
  IMAPIFolder* OtherFolder(ULONG number) {
    folders_.push_back(std::make_unique<Ref<IMAPIFolder>>());
    rttest::RuntimeTest::OpenFolder(other_, number, *folders_.back());
    return folders_.back()->p;
  }
  // The folder's contents table, held for the scenario as Outlook's message list holds it.
  IMAPITable* Contents(IMAPIFolder* folder) {
    tables_.push_back(std::make_unique<Ref<IMAPITable>>());
    EXPECT_EQ(folder->GetContentsTable(MAPI_UNICODE, tables_.back()->out()), S_OK);
    return tables_.back()->p;
  }
  static std::u16string ErrorText(IMAPIProp* object, HRESULT result) {
    LPMAPIERROR error = nullptr;
    if (object->GetLastError(result, MAPI_UNICODE, &error) != S_OK || !error) return u"";
    std::u16string text = error->lpszError ? reinterpret_cast<const char16_t*>(error->lpszError) : u"";
    MAPIFreeBuffer(error);
    return text;
  }

  Ref<IMAPISession> session_;
  IMsgStore* store_ = nullptr;
  IMsgStore* other_ = nullptr;
  IMAPIFolder* subtree_ = nullptr;
  std::vector<std::unique_ptr<Ref<IMsgStore>>> stores_;
  std::vector<std::unique_ptr<Ref<IMAPIFolder>>> folders_;
  std::vector<std::unique_ptr<Ref<IMAPITable>>> tables_;
};

}  // namespace storetest

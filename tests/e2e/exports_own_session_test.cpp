// VNCMS32's opening exports called without a session, as the add-in and other client
// programs call them: each logs on to MAPI's default profile itself (MAPI_USE_DEFAULT), does
// its work on the mapped server's store there and lets the session go. Once alone in a
// process (the store opened anew by the export, the folder it hands out outliving the
// export's session) and once beside a running Outlook, whose folder views see what the
// exports did.
#include "store_logon_fixture.h"

#include <string>
#include <vector>

#include "storekit/vncms_interfaces.h"
#include "tests/common/hex_text.h"
#include "vnclient/item.h"
#include "vnclient/item_requests.h"
#include "vnoutlook/folder_view.h"

namespace {

using rttest::Ref;
using namespace storetest;
using vnoutlook::ViewRow;

typedef LONG (*OpenFolderFunction)(LPCWSTR, LPCWSTR, void*, IVNMapiFolder**, IMAPISession*);
typedef LONG (*RefreshFolderFunction)(LPCWSTR, LPCWSTR, LPCWSTR, ULONG, IMAPISession*);
typedef LONG (*ItemObjFunction)(LPCWSTR, LPCWSTR, LONG, IUnknown**, IMAPISession*);
typedef LONG (*PostedItemFolderFunction)(LPCWSTR, LPCWSTR, BSTR*, IMAPISession*);

constexpr LONG kExportOk = 0;
constexpr LONG kExportLogonFailed = -104;
constexpr const char16_t* kPoliciesHandle = u"Collection-13";
constexpr const char* kHandbookHandle = "Document-100";

std::u16string HexOf(const std::vector<BYTE>& bytes) { return vntest::UpperHex(bytes); }

// The server handle of a desktop-client item handed out as IUnknown.
std::u16string HandleOf(IUnknown* object) {
  Ref<IItemObj> item;
  if (!object || FAILED(object->QueryInterface(IID_IItemObj, item.out_void()))) return u"<no item>";
  BSTR handle = nullptr;
  if (FAILED(item->GetHandle(&handle))) return u"<no handle>";
  std::u16string text = handle ? handle : u"";
  SysFreeString(handle);
  return text;
}

// The contents of a folder as Outlook's view lists them.
HRESULT ReadList(vnoutlook::Host& host, IMAPIFolder* folder, std::vector<ViewRow>* rows) {
  vnoutlook::FolderView view(host);
  rows->clear();
  HRESULT hr = view.Open(folder, vnoutlook::FolderViewKind::kMessages);
  if (SUCCEEDED(hr)) hr = view.Read(rows);
  return hr;
}

class OwnSessionExportsTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    openFolder_ = Export<OpenFolderFunction>("VNCMS_OpenFolder");
    refreshFolder_ = Export<RefreshFolderFunction>("VNCMS_RefreshFolder");
    itemObj_ = Export<ItemObjFunction>("VNCMS_ItemObjFromEntryId");
    postedItemFolder_ = Export<PostedItemFolderFunction>("VNCMS_FolderEntryIdFromPostedItem");
    ASSERT_TRUE(openFolder_ && refreshFolder_ && itemObj_ && postedItemFolder_);
  }
  void TearDown() override {
    vnclient::sim::ClearRecordedRequests();
    StoreLogonTest::TearDown();
  }
  template <typename F>
  F Export(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  // The test's profile becomes MAPI's default, which MAPI_USE_DEFAULT logs on to.
  void MakeProfileTheDefault() {
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->SetDefaultProfile(Name(), 0), S_OK);
  }

  OpenFolderFunction openFolder_ = nullptr;
  RefreshFolderFunction refreshFolder_ = nullptr;
  ItemObjFunction itemObj_ = nullptr;
  PostedItemFolderFunction postedItemFolder_ = nullptr;
};

// A client program alone: the identifiers it holds were noted by an earlier session, which
// is gone; each export opens the store in a session of its own. The memory cache keeps the
// store's own folders (the IPM subtree among them) beyond its sessions, so the subtree's
// identifier still names it.
TEST_F(OwnSessionExportsTest, AProgramWithoutASessionOpensTheStoresFoldersThroughTheDefaultProfile) {
  std::u16string storeHex, subtreeHex;
  {
    Ref<IMAPISession> session;
    Logon(session);
    const std::vector<std::vector<BYTE>> stores = StoreIds(session.p);
    ASSERT_EQ(stores.size(), 1u);
    storeHex = HexOf(stores[0]);
    Ref<IMsgStore> store;
    OpenStore(session.p, stores[0], store);
    LPSPropValue subtreeId = nullptr;
    ASSERT_EQ(HrGetOneProp(store.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
    subtreeHex = HexOf(std::vector<BYTE>(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb));
    MAPIFreeBuffer(subtreeId);
    store.reset();
    session->Logoff(0, 0, 0);
  }

  // Without a default profile there is nothing to log on to.
  IVNMapiFolder* folder = reinterpret_cast<IVNMapiFolder*>(0x1);
  EXPECT_EQ(openFolder_(storeHex.c_str(), subtreeHex.c_str(), nullptr, &folder, nullptr), kExportLogonFailed);
  EXPECT_EQ(folder, nullptr);

  MakeProfileTheDefault();
  ASSERT_EQ(openFolder_(storeHex.c_str(), subtreeHex.c_str(), nullptr, &folder, nullptr), kExportOk);
  ASSERT_NE(folder, nullptr);
  // The folder outlives the session that opened it: it knows itself, its server item, and
  // lists the server's collections, whose documents it lists in turn.
  BSTR ownHex = nullptr;
  ASSERT_EQ(folder->GetEntryIdHex(&ownHex, nullptr), S_OK);
  EXPECT_EQ(std::u16string(ownHex ? ownHex : u""), subtreeHex);
  SysFreeString(ownHex);
  EXPECT_EQ(HandleOf(folder), u"Workspace-10") << "the subtree stands for the server's root container";
  const std::vector<BYTE> policiesId = ChildId(folder, kPolicies);
  ASSERT_FALSE(policiesId.empty());
  const std::u16string policiesHex = HexOf(policiesId);

  // While the program holds the subtree, its store stays logged on with the folders it
  // listed (a memory cache lasts as long as its store), and each further call, in a session
  // of its own, finds them: the collection, its item and its contents; a refresh asking for
  // a special folder the store does not name refreshes nothing.
  Ref<IVNMapiFolder> subtree;
  subtree.p = folder;
  ASSERT_EQ(openFolder_(storeHex.c_str(), policiesHex.c_str(), nullptr, &folder, nullptr), kExportOk);
  {
    Ref<IMAPITable> contents;
    ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, contents.out()), S_OK);
    SizedSPropTagArray(1, columns) = {1, {PR_SUBJECT_W}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    EXPECT_EQ(rows->cRows, kPoliciesItems);
    FreeProws(rows);
  }
  folder->Release();
  Ref<IUnknown> item;
  ASSERT_EQ(itemObj_(storeHex.c_str(), policiesHex.c_str(), 1, item.out(), nullptr), kExportOk);
  EXPECT_EQ(HandleOf(item.p), kPoliciesHandle);
  vnclient::sim::ClearRecordedRequests();
  EXPECT_EQ(refreshFolder_(storeHex.c_str(), subtreeHex.c_str(), u"Calendar-1", kRefreshAll, nullptr),
            kExportCannotOpen);
  EXPECT_TRUE(vnclient::sim::RecordedRequests().empty());
  EXPECT_EQ(refreshFolder_(storeHex.c_str(), subtreeHex.c_str(), nullptr, kRefreshAll, nullptr), kExportOk);
}

// Beside Outlook, as the add-in calls them: the exports' logon finds the default profile's
// session, and what they do shows in Outlook's views.
TEST_F(OwnSessionExportsTest, BesideOutlookTheExportsWorkOnTheFoldersOutlookShows) {
  MakeProfileTheDefault();
  vnoutlook::Host host;
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> subtree;
  StartOutlook(host, store, subtree);
  const std::u16string storeHex = HexOf(host.Stores()[0].entryId);
  const std::vector<BYTE> policiesId = ChildId(subtree.p, kPolicies);
  const std::u16string policiesHex = HexOf(policiesId);
  Ref<IMAPIFolder> policies;
  OpenById(store.p, policiesId, policies);
  std::vector<ViewRow> rows;
  ASSERT_EQ(ReadList(host, policies.p, &rows), S_OK);
  ASSERT_EQ(rows.size(), kPoliciesItems);

  // The handbook's row: its item and the folder that shows its server container.
  std::u16string handbookHex;
  for (const ViewRow& row : rows) {
    Ref<IUnknown> item;
    const std::u16string rowHex = HexOf(row.entryId);
    ASSERT_EQ(itemObj_(storeHex.c_str(), rowHex.c_str(), 0, item.out(), nullptr), kExportOk);
    if (HandleOf(item.p) == u"Document-100") handbookHex = rowHex;
  }
  ASSERT_FALSE(handbookHex.empty()) << "the handbook's row hands out its item";
  Ref<IUnknown> none;
  EXPECT_EQ(itemObj_(storeHex.c_str(), handbookHex.c_str(), 1, none.out(), nullptr), kExportCannotOpen)
      << "a message is no folder";
  BSTR folderHex = nullptr;
  ASSERT_EQ(postedItemFolder_(storeHex.c_str(), handbookHex.c_str(), &folderHex, nullptr), kExportOk);
  EXPECT_EQ(std::u16string(folderHex ? folderHex : u""), policiesHex);
  SysFreeString(folderHex);

  // A document deleted on the server stays listed from the cache until the add-in's
  // refresh through the export.
  ASSERT_TRUE(vnclient::sim::RemoveServerObject(kHandbookHandle));
  ASSERT_EQ(ReadList(host, policies.p, &rows), S_OK);
  EXPECT_EQ(rows.size(), kPoliciesItems);
  EXPECT_EQ(refreshFolder_(storeHex.c_str(), policiesHex.c_str(), nullptr, kRefreshAll, nullptr), kExportOk);
  ASSERT_EQ(ReadList(host, policies.p, &rows), S_OK);
  EXPECT_EQ(rows.size(), kPoliciesItems - 1);
  for (const ViewRow& row : rows) EXPECT_NE(HexOf(row.entryId), handbookHex);

  policies.reset();
  subtree.reset();
  store.reset();
  host.Stop();
}

}  // namespace

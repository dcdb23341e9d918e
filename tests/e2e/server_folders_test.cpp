// The sample server's folders as Outlook reads them through the store: the IPM subtree's
// tree (the server's workspaces and collections beside the store's own folders), and one
// collection open in two folder objects, as Outlook holds it in two views: both contents
// tables list the collection's documents, and a refresh of either object reaches the tables
// of both. Collections load through the item interface ("LegacyDirQuery" on).
#include "store_logon_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include "storekit/vncms_interfaces.h"

namespace {

using rttest::Ref;
using namespace storetest;

constexpr ULONG kContentsReload = 4;  // IVNMapiFolder::Refresh: the contents

class TableSink final : public IMAPIAdviseSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIAdviseSink)) return E_NOINTERFACE;
    *object = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    for (ULONG i = 0; i < count; ++i)
      if (notifications[i].ulEventType == fnevTableModified) events.push_back(notifications[i].info.tab.ulTableEvent);
    return 0;
  }
  std::vector<ULONG> events;
};

void Deliver() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// The subjects of every row, in the table's order.
std::vector<std::u16string> Subjects(IMAPITable* table) {
  std::vector<std::u16string> subjects;
  EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  LPSRowSet rows = nullptr;
  EXPECT_EQ(table->QueryRows(100, 0, &rows), S_OK);
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SPropValue& subject = rows->aRow[i].lpProps[0];
    subjects.push_back(subject.ulPropTag == PR_SUBJECT_W ? subject.Value.lpszW : u"?");
  }
  FreeProws(rows);
  return subjects;
}

class ServerFoldersTest : public StoreLogonTest {
 protected:
  // Collections load through the item interface.
  void WriteMachineOptions() override { SetMachineOption(u"LegacyDirQuery", 1); }
  // The profile's session, the mapped server's store and its IPM subtree.
  void LogonToSubtree(Ref<IMAPISession>& session, Ref<IMsgStore>& store, Ref<IMAPIFolder>& subtree) {
    Logon(session);
    OpenStore(session.p, StoreIds(session.p)[0], store);
    OpenIpmSubtree(store.p, subtree);
  }
};

// Every folder of the tree below the IPM subtree, by the path of display names Outlook's
// folder list shows, with its parent's path before it.
struct TreeCase {
  std::vector<std::u16string> path;
};

TEST_F(ServerFoldersTest, TheIpmSubtreeListsTheServersTreeBesideTheStoresFolders) {
  Ref<IMAPISession> session;
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> subtree;
  LogonToSubtree(session, store, subtree);
  const TreeCase cases[] = {
      {{u"Inbox"}},                                                  // the store's own folder stays
      {{u"Policies"}},                                               // a collection at the top
      {{u"Mail archive"}},
      {{u"Projects (Vantorial Workspace)"}},                         // a workspace, named as one
      {{u"Projects (Vantorial Workspace)", u"Project Aurora"}},      // a collection in it
      {{u"Projects (Vantorial Workspace)", u"Project Aurora", u"Design"}},
      {{u"Finance (Vantorial Workspace)"}},
      {{u"My documents"}},                                           // the user's personal collection
  };
  for (const TreeCase& c : cases) {
    // Each level held while the next is read, as the folder list holds its parents.
    std::vector<std::unique_ptr<Ref<IMAPIFolder>>> chain;
    IMAPIFolder* parent = subtree.p;
    std::string shown;
    for (const std::u16string& name : c.path) {
      shown += "/" + std::string(name.begin(), name.end());
      const std::vector<BYTE> id = ChildId(parent, name);
      ASSERT_FALSE(id.empty()) << shown << " is listed";
      chain.push_back(std::make_unique<Ref<IMAPIFolder>>());
      OpenById(store.p, id, *chain.back());
      IMAPIFolder* child = chain.back()->p;
      ASSERT_NE(child, nullptr) << shown;
      LPSPropValue shownName = nullptr;
      ASSERT_EQ(HrGetOneProp(child, PR_DISPLAY_NAME_W, &shownName), S_OK) << shown;
      EXPECT_EQ(std::u16string(shownName->Value.lpszW), name) << shown;
      MAPIFreeBuffer(shownName);
      parent = child;
    }
    while (!chain.empty()) chain.pop_back();
  }
  // A server folder listed once, however often the tree is read.
  const std::vector<BYTE> first = ChildId(subtree.p, u"Policies");
  Ref<IMAPIFolder> again;
  OpenIpmSubtree(store.p, again);
  EXPECT_EQ(ChildId(again.p, u"Policies"), first) << "the entry identifier stays";
  again.reset();
  subtree.reset();
  store.reset();
  session->Logoff(0, 0, 0);
}

TEST_F(ServerFoldersTest, BothObjectsOfACollectionListItsDocumentsHearEachOthersRefreshAndOpenItsMessages) {
  Ref<IMAPISession> session;
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> subtree;
  LogonToSubtree(session, store, subtree);
  const std::vector<BYTE> collectionId = ChildId(subtree.p, u"Policies");
  ASSERT_FALSE(collectionId.empty());
  ULONG type = 0;
  Ref<IMAPIFolder> views[2];
  for (auto& view : views)
    ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(collectionId.size()),
                               reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(collectionId.data())), nullptr, MAPI_BEST_ACCESS,
                               &type, view.out_unknown()),
              S_OK);
  ASSERT_NE(views[0].p, views[1].p) << "two folder objects";

  SizedSPropTagArray(3, columns) = {3, {PR_SUBJECT_W, PR_INSTANCE_KEY, PR_ENTRYID}};
  Ref<IMAPITable> tables[2];
  TableSink sinks[2];
  ULONG connections[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(views[i]->GetContentsTable(0, tables[i].out()), S_OK);
    ASSERT_EQ(tables[i]->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    ASSERT_EQ(tables[i]->Advise(fnevTableModified, &sinks[i], &connections[i]), S_OK);
  }
  vnclient::sim::ClearRecordedRequests();
  const std::vector<std::u16string> listed = Subjects(tables[0].p);
  EXPECT_FALSE(listed.empty()) << "the collection's documents";
  EXPECT_TRUE(vnclient::sim::RecordedRequests().empty()) << "loaded through the item interface, not by PROPFIND";
  EXPECT_EQ(Subjects(tables[1].p), listed) << "the second object lists the same rows";
  Deliver();
  sinks[0].events.clear();
  sinks[1].events.clear();

  // A refresh through the first object reaches both tables.
  Ref<IVNMapiFolder> first;
  ASSERT_EQ(views[0]->QueryInterface(IID_IVNMapiFolder, first.out_void()), S_OK);
  EXPECT_TRUE(SUCCEEDED(first->Refresh(kContentsReload)));
  Deliver();
  for (const TableSink& sink : sinks) {
    ASSERT_FALSE(sink.events.empty());
    EXPECT_EQ(sink.events.back(), ULONG{TABLE_RELOAD});
  }
  EXPECT_EQ(Subjects(tables[1].p), listed) << "read again after the reload";

  // The first row's message opens through the store by the row's entry identifier.
  ASSERT_EQ(tables[1]->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  LPSRowSet top = nullptr;
  ASSERT_EQ(tables[1]->QueryRows(1, 0, &top), S_OK);
  ASSERT_EQ(top->cRows, 1u);
  const SPropValue& rowId = top->aRow[0].lpProps[2];
  ASSERT_EQ(rowId.ulPropTag, ULONG{PR_ENTRYID});
  Ref<IMessage> message;
  ULONG messageType = 0;
  const HRESULT opened = store->OpenEntry(rowId.Value.bin.cb, reinterpret_cast<LPENTRYID>(rowId.Value.bin.lpb), nullptr,
                                          MAPI_BEST_ACCESS, &messageType, message.out_unknown());
  FreeProws(top);
  ASSERT_EQ(opened, S_OK);
  EXPECT_EQ(messageType, ULONG{MAPI_MESSAGE});
  LPSPropValue subject = nullptr;
  ASSERT_EQ(HrGetOneProp(message.p, PR_SUBJECT_W, &subject), S_OK);
  EXPECT_EQ(std::u16string(subject->Value.lpszW), listed.front());
  MAPIFreeBuffer(subject);
  message.reset();

  for (int i = 0; i < 2; ++i) tables[i]->Unadvise(connections[i]);
  first.reset();
  for (auto& table : tables) table.reset();
  for (auto& view : views) view.reset();
  subtree.reset();
  store.reset();
  session->Logoff(0, 0, 0);
}

}  // namespace

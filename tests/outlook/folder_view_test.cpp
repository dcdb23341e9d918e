// Outlook's folder tree and message list as the simulated Outlook reads them: the tables
// opened, sorted and advised on its user-interface thread, read from the top in pages; a
// folder the user expands in the folder list.
#include <algorithm>
#include <string>
#include <vector>

#include "outlook_fixture.h"
#include "vnoutlook/folder_view.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/user_actions.h"

namespace outlooktest {
namespace {

// Reads folder tables in two ways: through a FolderView opened on a MAPI folder, and through the
// ExpandFolder action, which names a folder and its store by hexadecimal entry identifiers. The
// fixture keeps the identifier of Documents as bytes, to compare with rows, and as text, to pass
// to actions. Tests create folders or messages through MAPI first and then compare what the view
// or the action lists. The journal of simulated calls shows how many hierarchy tables that took.
class FolderViewTest : public OutlookTest {
 protected:
  // Outlook started, the default store's Documents folder opened.
  void StartWithDocuments() {
    StartHost();
    OpenDocuments(store_, documents_, &documentsId_);
    documentsHex_ = vnoutlook::BytesToHex(documentsId_);
  }
  // The members are released here because they would otherwise hold their objects until the
  // fixture's destructor, which runs after the base TearDown.
  void TearDown() override {
    documents_.reset();
    store_.reset();
    OutlookTest::TearDown();
  }
  // Gives empty text when the object has no readable entry identifier, so callers check the result
  // before using it. The bytes are copied before the MAPI buffer that owns them is freed.
  static std::u16string HexOf(IMAPIProp* object) {
    LPSPropValue value = nullptr;
    std::u16string hex;
    if (HrGetOneProp(object, PR_ENTRYID, &value) == S_OK)
      hex = vnoutlook::BytesToHex(std::vector<BYTE>(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb));
    MAPIFreeBuffer(value);
    return hex;
  }
  // Compares whole journal entries, so callers clear the journal first to count from a known
  // point.
  static size_t HierarchyTablesOpened() {
    const std::vector<std::u16string> journal = vnoutlook::sim::Journal();
    return static_cast<size_t>(
        std::count(journal.begin(), journal.end(), std::u16string(u"mapi IMAPIFolder::GetHierarchyTable")));
  }
  // Keeps the order of the rows, so comparing the names also checks the sorting.
  static std::vector<std::u16string> Names(const std::vector<vnoutlook::ViewRow>& rows) {
    std::vector<std::u16string> names;
    for (const vnoutlook::ViewRow& row : rows) names.push_back(row.text);
    return names;
  }

  Ref<IMsgStore> store_;
  Ref<IMAPIFolder> documents_;
  std::vector<BYTE> documentsId_;
  std::u16string documentsHex_;
};

TEST_F(FolderViewTest, TheTreeAndTheMessageListReadEveryRowInPages) {
  StartHost();
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> documents;
  std::vector<BYTE> documentsId;
  OpenDocuments(store, documents, &documentsId);
  // More messages than one page of the list.
  constexpr int kMessages = 120;
  // Each message is saved, since a message that was only created does not count as a row to read.
  // None gets a subject: the checks below use the row count and the instance keys.
  for (int i = 0; i < kMessages; ++i) {
    Ref<IMessage> message;
    ASSERT_EQ(documents->CreateMessage(nullptr, 0, message.out()), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ref<IMAPIFolder> subtree;
  OpenFolder(store.p, testprov::kSubtreeNumber, subtree);

  vnoutlook::FolderView tree(host_);
  ASSERT_EQ(tree.Open(subtree.p, vnoutlook::FolderViewKind::kTree), S_OK);
  std::vector<vnoutlook::ViewRow> folders;
  ASSERT_EQ(tree.Read(&folders), S_OK);
  // The host's standard folders and Documents, by display name.
  ASSERT_GT(folders.size(), 1u);
  bool found = false;
  // Compares neighbours, from the pair 0 and 1 onwards. Equal names pass, and the order is by
  // UTF-16 code unit, so it depends on case.
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(folders[i - 1].text, folders[i].text) << "sorted by name";
    }
    if (folders[i].text == u"Documents") {
      found = true;
      EXPECT_EQ(folders[i].entryId, documentsId);
    }
  }
  EXPECT_TRUE(found);

  vnoutlook::FolderView list(host_);
  ASSERT_EQ(list.Open(documents.p, vnoutlook::FolderViewKind::kMessages), S_OK);
  std::vector<vnoutlook::ViewRow> messages;
  ASSERT_EQ(list.Read(&messages), S_OK);
  EXPECT_EQ(messages.size(), static_cast<size_t>(kMessages)) << "every page read";
  for (const auto& row : messages) EXPECT_FALSE(row.instanceKey.empty());
  // The vector still holds 120 rows here; the same size afterwards shows that Read replaces its
  // contents instead of making 240.
  ASSERT_EQ(list.Read(&messages), S_OK);
  EXPECT_EQ(messages.size(), static_cast<size_t>(kMessages)) << "read again from the top";
  EXPECT_TRUE(list.EventsOnUiThread());
  list.Close();
  EXPECT_EQ(list.Read(&messages), E_UNEXPECTED) << "a closed view reads nothing";
}

TEST_F(FolderViewTest, AViewNeedsARunningHostAndAFolder) {
  vnoutlook::FolderView view(host_);
  Ref<IMAPIFolder> none;
  // The test has not started the host, yet a null folder is answered with E_INVALIDARG. The view
  // stays unopened, so Read gives the same error as after Close.
  EXPECT_EQ(view.Open(none.p, vnoutlook::FolderViewKind::kTree), E_INVALIDARG);
  std::vector<vnoutlook::ViewRow> rows;
  EXPECT_EQ(view.Read(&rows), E_UNEXPECTED);
}

TEST_F(FolderViewTest, ExpandingAFolderListsItsSubFoldersByNameOnceAndKeepsItExpanded) {
  StartWithDocuments();
  Ref<IMAPIFolder> subtree;
  OpenFolder(store_.p, testprov::kSubtreeNumber, subtree);
  const std::u16string subtreeHex = HexOf(subtree.p);
  ASSERT_FALSE(subtreeHex.empty());
  // Documents gets sub-folders made out of name order.
  for (const char16_t* name : {u"Minutes", u"Agenda"}) {
    Ref<IMAPIFolder> made;
    // MAPI_UNICODE tells the provider that the LPTSTR points to wide text; without it the name
    // would be taken as narrow.
    ASSERT_EQ(documents_->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(name)), nullptr,
                                      nullptr, MAPI_UNICODE, made.out()),
              S_OK);
  }
  // What the tree shows one level below the store's top folder, by name.
  std::vector<std::u16string> topLevel;
  // The expected names come from a separate reading of the tree. Filtering by store keeps folders
  // at the same depth in other stores out.
  for (const vnoutlook::UiFolder& folder : vnoutlook::ReadFolderTree(host_))
    if (folder.depth == 1 && folder.storeHex == StoreHex()) topLevel.push_back(folder.name);
  std::sort(topLevel.begin(), topLevel.end());
  ASSERT_GT(topLevel.size(), 1u);
  // Cleared only after the tree was read, so that the count below starts with the first expansion.
  vnoutlook::sim::ClearJournal();

  std::vector<vnoutlook::ViewRow> children;
  ASSERT_EQ(vnoutlook::actions::ExpandFolder(host_, {subtreeHex, StoreHex()}, &children), S_OK);
  EXPECT_EQ(Names(children), topLevel);
  // Found by identifier, so that the name can be checked on its own afterwards.
  const auto documentsRow = std::find_if(children.begin(), children.end(),
                                         [&](const vnoutlook::ViewRow& row) { return row.entryId == documentsId_; });
  ASSERT_NE(documentsRow, children.end());
  EXPECT_EQ(documentsRow->text, u"Documents");

  ASSERT_EQ(vnoutlook::actions::ExpandFolder(host_, {documentsHex_, StoreHex()}, &children), S_OK);
  EXPECT_EQ(Names(children), (std::vector<std::u16string>{u"Agenda", u"Minutes"}));
  EXPECT_EQ(HierarchyTablesOpened(), 2u);

  // An expanded folder is expanded already: nothing is read again.
  EXPECT_EQ(vnoutlook::actions::ExpandFolder(host_, {subtreeHex, StoreHex()}, &children), S_FALSE);
  EXPECT_TRUE(children.empty());
  EXPECT_EQ(HierarchyTablesOpened(), 2u);
  // The identifiers stand in the order in which the folders were expanded.
  EXPECT_EQ(vnoutlook::ReadUiState(host_).expandedFolderHexes, (std::vector<std::u16string>{subtreeHex, documentsHex_}));

  // Outlook's end closes the expanded folders' tables with its window; a new Outlook shows none.
  host_.Stop();
  StartHost();
  EXPECT_TRUE(vnoutlook::ReadUiState(host_).expandedFolderHexes.empty());
}

TEST_F(FolderViewTest, AFolderThatCannotBeOpenedIsNotExpanded) {
  // "00" is well-formed hexadecimal for one byte, so the error comes from the stopped host and not
  // from the text.
  const vnoutlook::actions::FolderRef stopped{u"00", u"00"};
  EXPECT_EQ(vnoutlook::actions::ExpandFolder(host_, stopped), E_UNEXPECTED) << "no Outlook runs";
  StartWithDocuments();
  Ref<IMessage> message;
  ASSERT_EQ(documents_->CreateMessage(nullptr, 0, message.out()), S_OK);
  ASSERT_EQ(message->SaveChanges(0), S_OK);
  // The saved message's identifier, as the message list has it.
  Ref<IMAPITable> contents;
  ASSERT_EQ(documents_->GetContentsTable(0, contents.out()), S_OK);
  // The macro declares a structure laid out like SPropTagArray with room for one tag, which is why
  // it is cast when passed.
  SizedSPropTagArray(1, idColumn) = {1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(contents.p, reinterpret_cast<LPSPropTagArray>(&idColumn), nullptr, nullptr, 0, &rows), S_OK);
  std::u16string messageHex;
  // A column without a value comes back with an error type in its tag, and its binary member must
  // then not be read. The text stays empty, and the assertion follows FreeProws so that the rows
  // are freed either way.
  if (rows->cRows == 1 && rows->aRow[0].lpProps[0].ulPropTag == PR_ENTRYID) {
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    messageHex = vnoutlook::BytesToHex(std::vector<BYTE>(id.lpb, id.lpb + id.cb));
  }
  FreeProws(rows);
  ASSERT_FALSE(messageHex.empty());

  // G is no hexadecimal digit, and the three digits of ABC leave half a byte over. The third
  // identifier is well formed and names an existing object, but one that is not a folder.
  const struct {
    const char* what;
    vnoutlook::actions::FolderRef folder;
    HRESULT expected;
  } cases[] = {
      {"a folder identifier that is no hexadecimal text", {u"3G", StoreHex()}, E_INVALIDARG},
      {"a store identifier that is no hexadecimal text", {documentsHex_, u"ABC"}, E_INVALIDARG},
      {"a message's identifier", {messageHex, StoreHex()}, MAPI_E_NOT_FOUND},
  };
  for (const auto& test : cases) {
    // Starts with one row, so that an empty vector afterwards proves the failing call cleared it.
    std::vector<vnoutlook::ViewRow> children(1);
    EXPECT_EQ(vnoutlook::actions::ExpandFolder(host_, test.folder, &children), test.expected) << test.what;
    EXPECT_TRUE(children.empty()) << test.what;
  }
  EXPECT_TRUE(vnoutlook::ReadUiState(host_).expandedFolderHexes.empty()) << "nothing failed is kept expanded";
}

}  // namespace
}  // namespace outlooktest

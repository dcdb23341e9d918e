// The store as an outside client first reads it: its support and valid-folder masks, the IPM
// subtree it names, its receive folders, and the hierarchy tables below it.
#include <algorithm>
#include <functional>

#include "outside_client_fixture.h"

namespace {

using namespace mapiclient;

using StoreClientTest = OutsideClientTest;

TEST_F(StoreClientTest, TheStoreNamesWhatItSupportsAndItsIpmSubtree) {
  SizedSPropTagArray(3, tags) = {3, {PR_STORE_SUPPORT_MASK, PR_VALID_FOLDER_MASK, PR_IPM_SUBTREE_ENTRYID}};
  ULONG count = 0;
  Buffer<SPropValue> values;
  ASSERT_EQ(store_->GetProps(Columns(&tags), MAPI_UNICODE, &count, values.out()), S_OK);
  ASSERT_EQ(count, 3u);
  // A writable store of Unicode text with RTF and HTML bodies, attachments and notifications.
  constexpr LONG kExpected = STORE_ENTRYID_UNIQUE | STORE_MODIFY_OK | STORE_CREATE_OK | STORE_ATTACH_OK |
                             STORE_NOTIFY_OK | STORE_RTF_OK | STORE_HTML_OK | STORE_UNICODE_OK | STORE_SORT_OK;
  EXPECT_EQ(values.p[0].Value.l & kExpected, kExpected) << std::hex << values.p[0].Value.l;
  EXPECT_EQ(values.p[0].Value.l & STORE_READONLY, 0);
  EXPECT_EQ(values.p[1].Value.l & FOLDER_IPM_SUBTREE_VALID, LONG{FOLDER_IPM_SUBTREE_VALID});

  // The subtree opens by the identifier the store names, and names itself by an equal one.
  Buffer<SPropValue> own;
  ASSERT_EQ(HrGetOneProp(subtree_.p, PR_ENTRYID, own.out()), S_OK);
  ULONG equal = FALSE;
  ASSERT_EQ(store_->CompareEntryIDs(values.p[2].Value.bin.cb, reinterpret_cast<LPENTRYID>(values.p[2].Value.bin.lpb),
                                    own->Value.bin.cb, reinterpret_cast<LPENTRYID>(own->Value.bin.lpb), 0, &equal),
            S_OK);
  EXPECT_TRUE(equal);
  Buffer<SPropValue> type;
  ASSERT_EQ(HrGetOneProp(subtree_.p, PR_FOLDER_TYPE, type.out()), S_OK);
  EXPECT_EQ(type->Value.l, LONG{FOLDER_GENERIC});
}

// The subtree's first level names the server's top collections, the generated one among them,
// each row's identifier opening the folder it names.
TEST_F(StoreClientTest, HierarchyRowsOpenTheFoldersTheyName) {
  Ref<IMAPITable> table;
  ASSERT_EQ(subtree_->GetHierarchyTable(MAPI_UNICODE, table.out()), S_OK);
  SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEPTH}};
  Rows rows;
  ASSERT_EQ(HrQueryAllRows(table.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
  ASSERT_GT(rows.size(), 1u);
  bool generated = false;
  for (ULONG i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i][1].ulPropTag, PR_DISPLAY_NAME_W);
    const std::u16string name = rows[i][1].Value.lpszW;
    SCOPED_TRACE(vnp::Utf16ToUtf8(name));
    EXPECT_EQ(rows[i][2].ulPropTag, PR_DEPTH);
    EXPECT_EQ(rows[i][2].Value.l, 0);
    generated |= name.rfind(kGeneratedName, 0) == 0;
    Ref<IMAPIFolder> folder;
    storetest::OpenById(store_.p, BytesOf(rows[i][0].Value.bin), folder);
    Buffer<SPropValue> shown;
    ASSERT_EQ(HrGetOneProp(folder.p, PR_DISPLAY_NAME_W, shown.out()), S_OK);
    EXPECT_EQ(std::u16string(shown->Value.lpszW), name);
  }
  EXPECT_TRUE(generated);
}

// The table properties of a folder open as the tables its container calls hand out; any
// interface but IMAPITable is refused.
TEST_F(StoreClientTest, TablePropertiesOfAFolderOpenAsItsTables) {
  Ref<IMAPITable> direct;
  ASSERT_EQ(subtree_->GetHierarchyTable(MAPI_UNICODE, direct.out()), S_OK);
  ULONG expected = 0;
  ASSERT_EQ(direct->GetRowCount(0, &expected), S_OK);
  ASSERT_GT(expected, 0u);

  Ref<IUnknown> opened;
  ASSERT_EQ(subtree_->OpenProperty(PR_CONTAINER_HIERARCHY, &IID_IMAPITable, MAPI_UNICODE, 0, opened.out()), S_OK);
  ASSERT_NE(opened.p, nullptr);
  ULONG listed = 0;
  ASSERT_EQ(reinterpret_cast<IMAPITable*>(opened.p)->GetRowCount(0, &listed), S_OK);
  EXPECT_EQ(listed, expected);

  Ref<IUnknown> contents;
  ASSERT_EQ(subtree_->OpenProperty(PR_CONTAINER_CONTENTS, &IID_IMAPITable, MAPI_UNICODE, 0, contents.out()), S_OK);
  ASSERT_NE(contents.p, nullptr);
  Ref<IMAPITable> asTable;
  EXPECT_EQ(contents->QueryInterface(IID_IMAPITable, reinterpret_cast<void**>(asTable.out())), S_OK);

  for (const ULONG tag : {PR_CONTAINER_HIERARCHY, PR_CONTAINER_CONTENTS}) {
    SCOPED_TRACE(tag);
    LPUNKNOWN refused = reinterpret_cast<LPUNKNOWN>(this);
    EXPECT_EQ(subtree_->OpenProperty(tag, &IID_IStream, 0, 0, &refused), MAPI_E_INTERFACE_NOT_SUPPORTED);
    EXPECT_EQ(refused, nullptr);
  }
}

// A hierarchy row tells what the folder it names answers once opened: whether it has
// subfolders (its own hierarchy table read, so the store knows them) and its message count.
TEST_F(StoreClientTest, HierarchyRowsCarryTheSubfoldersAndCountOfTheirFolders) {
  SizedSPropTagArray(4, columns) = {4, {PR_ENTRYID, PR_SUBFOLDERS, PR_CONTENT_COUNT, PR_CONTENT_UNREAD}};
  struct Known {
    bool subfolders;
    SPropValue count;
    SPropValue unread;
  };
  std::vector<Known> known;
  {
    Ref<IMAPITable> table;
    ASSERT_EQ(subtree_->GetHierarchyTable(MAPI_UNICODE, table.out()), S_OK);
    Rows rows;
    ASSERT_EQ(HrQueryAllRows(table.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
    ASSERT_GT(rows.size(), 1u);
    for (ULONG i = 0; i < rows.size(); ++i) {
      Ref<IMAPIFolder> folder;
      storetest::OpenById(store_.p, BytesOf(rows[i][0].Value.bin), folder);
      Ref<IMAPITable> children;
      ASSERT_EQ(folder->GetHierarchyTable(MAPI_UNICODE, children.out()), S_OK);
      ULONG childCount = 0;
      ASSERT_EQ(children->GetRowCount(0, &childCount), S_OK);
      SizedSPropTagArray(2, counted) = {2, {PR_CONTENT_COUNT, PR_CONTENT_UNREAD}};
      ULONG read = 0;
      Buffer<SPropValue> values;
      ASSERT_TRUE(SUCCEEDED(folder->GetProps(Columns(&counted), 0, &read, values.out())));
      ASSERT_EQ(read, 2u);
      known.push_back({childCount != 0, values.p[0], values.p[1]});
    }
  }
  bool sawLeaf = false;
  Ref<IMAPITable> table;
  ASSERT_EQ(subtree_->GetHierarchyTable(MAPI_UNICODE, table.out()), S_OK);
  Rows rows;
  ASSERT_EQ(HrQueryAllRows(table.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
  ASSERT_EQ(rows.size(), known.size());
  for (ULONG i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rows[i][1].ulPropTag, PR_SUBFOLDERS);
    EXPECT_EQ(rows[i][1].Value.b != 0, known[i].subfolders);
    sawLeaf |= !known[i].subfolders;
    // The row answers the count as the opened folder does, a value or the same error.
    EXPECT_EQ(rows[i][2].ulPropTag, known[i].count.ulPropTag);
    if (rows[i][2].ulPropTag == PR_CONTENT_COUNT) {
      EXPECT_EQ(rows[i][2].Value.l, known[i].count.Value.l);
    }
    EXPECT_EQ(rows[i][3].ulPropTag, known[i].unread.ulPropTag);
    if (rows[i][3].ulPropTag == PR_CONTENT_UNREAD) {
      EXPECT_EQ(rows[i][3].Value.l, known[i].unread.Value.l);
    }
  }
  // The sample has folders without subfolders below the subtree: the leaf case is covered.
  EXPECT_TRUE(sawLeaf);
}

// A folder whose messages were never listed has no unread count yet (a row and the folder
// answer it as missing, as they do its content count); once its contents were read every
// server item counts as read, so the row answers 0 unread beside the folder's count.
TEST_F(StoreClientTest, HierarchyRowsAnswerTheUnreadCountOnceTheFolderWasListed) {
  SizedSPropTagArray(4, columns) = {4, {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_CONTENT_COUNT, PR_CONTENT_UNREAD}};
  auto generatedRow = [&](Rows& rows) -> ULONG {
    Ref<IMAPITable> table;
    EXPECT_EQ(subtree_->GetHierarchyTable(MAPI_UNICODE, table.out()), S_OK);
    EXPECT_EQ(HrQueryAllRows(table.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
    for (ULONG i = 0; i < rows.size(); ++i)
      if (rows[i][1].ulPropTag == PR_DISPLAY_NAME_W && std::u16string(rows[i][1].Value.lpszW).rfind(kGeneratedName, 0) == 0)
        return i;
    ADD_FAILURE() << "no generated folder";
    return 0;
  };
  {
    Rows before;
    const ULONG at = generatedRow(before);
    ASSERT_LT(at, before.size());
    EXPECT_EQ(before[at][3].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_CONTENT_UNREAD)));
  }
  Ref<IMAPIFolder> generated;
  OpenGenerated(generated);
  Ref<IMAPITable> contents;
  ASSERT_EQ(generated->GetContentsTable(MAPI_UNICODE, contents.out()), S_OK);
  ULONG listed = 0;
  ASSERT_EQ(contents->GetRowCount(0, &listed), S_OK);
  ASSERT_EQ(listed, kGeneratedItems);
  Rows after;
  const ULONG at = generatedRow(after);
  ASSERT_LT(at, after.size());
  ASSERT_EQ(after[at][2].ulPropTag, PR_CONTENT_COUNT);
  EXPECT_EQ(static_cast<ULONG>(after[at][2].Value.l), kGeneratedItems);
  ASSERT_EQ(after[at][3].ulPropTag, PR_CONTENT_UNREAD);
  EXPECT_EQ(after[at][3].Value.l, 0);
}

// The receive-folder table lists what GetReceiveFolder answers: each row's folder is the one
// the store names for that class, and opens.
TEST_F(StoreClientTest, TheReceiveFolderTableListsTheFoldersGetReceiveFolderNames) {
  Ref<IMAPITable> table;
  ASSERT_EQ(store_->GetReceiveFolderTable(0, table.out()), S_OK);
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_MESSAGE_CLASS_A}};
  Rows rows;
  ASSERT_EQ(HrQueryAllRows(table.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
  ASSERT_GT(rows.size(), 0u);
  for (ULONG i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i][1].ulPropTag, PR_MESSAGE_CLASS_A);
    const std::string messageClass = rows[i][1].Value.lpszA;
    SCOPED_TRACE(messageClass);
    Ref<IMAPIFolder> folder;
    storetest::OpenById(store_.p, BytesOf(rows[i][0].Value.bin), folder);
    EXPECT_NE(folder.p, nullptr);
    // The default entry has no class to ask by: no class means "IPM.Note".
    if (messageClass.empty()) continue;
    ULONG cb = 0;
    Buffer<ENTRYID> named;
    Buffer<char> explicitClass;
    ASSERT_EQ(store_->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<char*>(messageClass.c_str())), 0, &cb,
                                       named.out(), reinterpret_cast<LPTSTR*>(explicitClass.out())),
              S_OK);
    ULONG equal = FALSE;
    ASSERT_EQ(store_->CompareEntryIDs(cb, named.p, rows[i][0].Value.bin.cb,
                                      reinterpret_cast<LPENTRYID>(rows[i][0].Value.bin.lpb), 0, &equal),
              S_OK);
    EXPECT_TRUE(equal);
  }
}

// A client that does not ask for Unicode reads 8-bit text columns as 8-bit values, from the
// hierarchy table and from a contents table alike: never a wide value under a narrow tag.
TEST_F(StoreClientTest, NarrowTextColumnsAnswerNarrowValues) {
  Ref<IMAPITable> hierarchy;
  ASSERT_EQ(subtree_->GetHierarchyTable(0, hierarchy.out()), S_OK);
  SizedSPropTagArray(4, folderColumns) = {4, {PR_ENTRYID, PR_DISPLAY_NAME_A, PR_CONTAINER_CLASS_A, PR_COMMENT_A}};
  Rows folders;
  ASSERT_EQ(HrQueryAllRows(hierarchy.p, Columns(&folderColumns), nullptr, nullptr, 0, folders.out()), S_OK);
  ASSERT_GT(folders.size(), 1u);
  ULONG named = 0;
  for (ULONG i = 0; i < folders.size(); ++i) {
    for (ULONG c = 1; c < 4; ++c) {
      const ULONG type = PROP_TYPE(folders[i][c].ulPropTag);
      EXPECT_TRUE(type == PT_STRING8 || type == PT_ERROR) << "row " << i << " column " << c << " type " << type;
      EXPECT_EQ(PROP_ID(folders[i][c].ulPropTag), PROP_ID(folderColumns.aulPropTag[c]));
    }
    if (PROP_TYPE(folders[i][1].ulPropTag) == PT_STRING8 && folders[i][1].Value.lpszA[0]) ++named;
  }
  EXPECT_EQ(named, folders.size());  // every folder has a name

  Ref<IMAPIFolder> archive;
  OpenChild(subtree_.p, kMailArchive, archive);
  Ref<IMAPITable> contents;
  ASSERT_EQ(archive->GetContentsTable(0, contents.out()), S_OK);
  SizedSPropTagArray(4, messageColumns) = {4, {PR_ENTRYID, PR_SUBJECT_A, PR_MESSAGE_CLASS_A, PR_SENDER_NAME_A}};
  Rows messages;
  ASSERT_EQ(HrQueryAllRows(contents.p, Columns(&messageColumns), nullptr, nullptr, 0, messages.out()), S_OK);
  ASSERT_GT(messages.size(), 0u);
  for (ULONG i = 0; i < messages.size(); ++i) {
    for (ULONG c = 1; c < 4; ++c) {
      const ULONG type = PROP_TYPE(messages[i][c].ulPropTag);
      EXPECT_TRUE(type == PT_STRING8 || type == PT_ERROR) << "row " << i << " column " << c << " type " << type;
    }
    EXPECT_EQ(messages[i][2].ulPropTag, PR_MESSAGE_CLASS_A) << i;
  }
}

// A folder of the tree as the plain hierarchy tables list it, level by level.
struct TreeRow {
  std::u16string name;
  LONG depth = 0;
};

// CONVENIENT_DEPTH lists every level below the subtree in tree order (a folder, then its
// children), with the depth the plain tables give it; each row's identifier opens its folder.
TEST_F(StoreClientTest, AConvenientDepthTableListsEveryLevelInTreeOrder) {
  SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_DEPTH}};
  std::vector<TreeRow> expected;
  ULONG topLevel = 0;
  // The tree read the plain way: one hierarchy table per folder, depth first.
  std::function<void(IMAPIFolder*, LONG)> walk = [&](IMAPIFolder* folder, LONG depth) {
    Ref<IMAPITable> table;
    ASSERT_EQ(folder->GetHierarchyTable(MAPI_UNICODE, table.out()), S_OK);
    Rows rows;
    ASSERT_EQ(HrQueryAllRows(table.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
    if (depth == 0) topLevel = rows.size();
    for (ULONG i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i][1].ulPropTag, PR_DISPLAY_NAME_W);
      expected.push_back({rows[i][1].Value.lpszW, depth});
      Ref<IMAPIFolder> child;
      storetest::OpenById(store_.p, BytesOf(rows[i][0].Value.bin), child);
      ASSERT_NE(child.p, nullptr);
      walk(child.p, depth + 1);
    }
  };
  walk(subtree_.p, 0);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(topLevel, 1u);
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const TreeRow& row) { return row.depth >= 2; }))
      << "the sample tree has no second level";

  Ref<IMAPITable> deep;
  ASSERT_EQ(subtree_->GetHierarchyTable(CONVENIENT_DEPTH | MAPI_UNICODE, deep.out()), S_OK);
  Rows rows;
  ASSERT_EQ(HrQueryAllRows(deep.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
  ASSERT_EQ(rows.size(), expected.size());
  ULONG counted = 0;
  ASSERT_EQ(deep->GetRowCount(0, &counted), S_OK);
  EXPECT_EQ(counted, rows.size());
  for (ULONG i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(expected[i].name));
    ASSERT_EQ(rows[i][1].ulPropTag, PR_DISPLAY_NAME_W);
    EXPECT_EQ(std::u16string(rows[i][1].Value.lpszW), expected[i].name);
    ASSERT_EQ(rows[i][2].ulPropTag, PR_DEPTH);
    EXPECT_EQ(rows[i][2].Value.l, expected[i].depth);
    Ref<IMAPIFolder> folder;
    storetest::OpenById(store_.p, BytesOf(rows[i][0].Value.bin), folder);
    ASSERT_NE(folder.p, nullptr);
    Buffer<SPropValue> shown;
    ASSERT_EQ(HrGetOneProp(folder.p, PR_DISPLAY_NAME_W, shown.out()), S_OK);
    // A mapped folder reads as a shortcut only as a row.
    EXPECT_NE(expected[i].name.find(shown->Value.lpszW), std::u16string::npos);
  }

  // The plain table of the same folder still lists its own level only.
  Ref<IMAPITable> plain;
  ASSERT_EQ(subtree_->GetHierarchyTable(MAPI_UNICODE, plain.out()), S_OK);
  ULONG plainCount = 0;
  ASSERT_EQ(plain->GetRowCount(0, &plainCount), S_OK);
  EXPECT_EQ(plainCount, topLevel);
}

}  // namespace

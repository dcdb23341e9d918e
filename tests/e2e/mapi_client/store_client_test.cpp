// The store as an outside client first reads it: its support and valid-folder masks, the IPM
// subtree it names, and the hierarchy tables below it.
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
  SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_SUBFOLDERS, PR_CONTENT_COUNT}};
  struct Known {
    bool subfolders;
    SPropValue count;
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
      SizedSPropTagArray(1, counted) = {1, {PR_CONTENT_COUNT}};
      ULONG read = 0;
      Buffer<SPropValue> values;
      ASSERT_TRUE(SUCCEEDED(folder->GetProps(Columns(&counted), 0, &read, values.out())));
      ASSERT_EQ(read, 1u);
      known.push_back({childCount != 0, values.p[0]});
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
  }
  // The sample has folders without subfolders below the subtree: the leaf case is covered.
  EXPECT_TRUE(sawLeaf);
}

}  // namespace

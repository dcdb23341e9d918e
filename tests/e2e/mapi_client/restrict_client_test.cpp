// Restrict as Outlook and outside clients hand it: a folder search by name over the hierarchy,
// the views and rules of a folder looked up by message class in its associated contents, and
// a subject filter over the 10,000-item folder. Each lists exactly the rows that match.
#include "outside_client_fixture.h"

namespace {

using namespace mapiclient;

using RestrictClientTest = OutsideClientTest;

constexpr const char16_t* kViewClass = u"IPM.Microsoft.FolderDesign.NamedView";
constexpr const char16_t* kRuleClass = u"IPM.Rule.Version2.Message";

// The restriction keeps the pointer to value, so value must outlive each use of it. Any type but
// RES_CONTENT is filled in as a property comparison, so only RES_CONTENT and RES_PROPERTY fit
// here.
SRestriction TextRestriction(ULONG type, ULONG fuzzyOrRelop, SPropValue* value) {
  SRestriction r{};
  r.rt = type;
  if (type == RES_CONTENT) r.res.resContent = {fuzzyOrRelop, value->ulPropTag, value};
  else r.res.resProperty = {fuzzyOrRelop, value->ulPropTag, value};
  return r;
}

// Only the pointer is stored, so the text must outlive the value. The cast is there because the
// MAPI union has no const string member.
SPropValue Text(ULONG tag, const char16_t* text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszW = const_cast<LPWSTR>(text);
  return v;
}

HRESULT SetText(IMessage* message, ULONG tag, const char16_t* text) {
  SPropValue value = Text(tag, text);
  return message->SetProps(1, &value, nullptr);
}

// A column the row lacks comes back under an error tag; the "?" makes the comparison fail instead
// of reading an error code as a pointer.
std::u16string TextOf(const SPropValue& value) {
  return PROP_TYPE(value.ulPropTag) == PT_UNICODE ? std::u16string(value.Value.lpszW) : std::u16string(u"?");
}

TEST_F(RestrictClientTest, AFolderSearchByNameOverTheHierarchyListsOnlyThatFolder) {
  Ref<IMAPITable> table;
  ASSERT_EQ(subtree_->GetHierarchyTable(MAPI_UNICODE, table.out()), S_OK);
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
  ASSERT_EQ(table->SetColumns(Columns(&columns), 0), S_OK);
  ULONG all = 0;
  ASSERT_EQ(table->GetRowCount(0, &all), S_OK);
  // With several folders listed, a count of 1 below shows that the restriction really narrowed the
  // table.
  ASSERT_GT(all, 2u);

  // The capitals match "Generated 10000" only through FL_IGNORECASE.
  SPropValue typed = Text(PR_DISPLAY_NAME_W, u"GENERATED");
  SRestriction byName = TextRestriction(RES_CONTENT, FL_SUBSTRING | FL_IGNORECASE, &typed);
  ASSERT_EQ(table->Restrict(&byName, 0), S_OK);
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 1u);
  Rows rows;
  ASSERT_EQ(table->QueryRows(10, 0, rows.out()), S_OK);
  ASSERT_EQ(rows.size(), 1u);
  // rfind from position 0 tests for a prefix, so a display name with something after
  // kGeneratedName passes too.
  EXPECT_EQ(TextOf(rows[0][1]).rfind(kGeneratedName, 0), 0u);
  Ref<IMAPIFolder> found;
  storetest::OpenById(store_.p, BytesOf(rows[0][0].Value.bin), found);
  ASSERT_NE(found.p, nullptr);

  // A name no folder has lists none; lifted, every folder is back.
  typed.Value.lpszW = const_cast<LPWSTR>(u"no folder has this name");
  // byName still points at typed, so it carries the new text, but the table has to be given it
  // again. The new restriction replaces the former one and does not add to it.
  ASSERT_EQ(table->Restrict(&byName, 0), S_OK);
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(table->Restrict(nullptr, 0), S_OK);
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, all);
}

TEST_F(RestrictClientTest, AssociatedContentsRestrictedByClassListOnlyThatClass) {
  Ref<IMAPIFolder> folder;
  OpenChild(subtree_.p, kMailArchive, folder);
  ASSERT_NE(folder.p, nullptr);
  // Two classes are mixed, with the rule between the views, so each lookup has a row to leave out.
  const struct {
    const char16_t* messageClass;
    const char16_t* subject;
  } made[] = {{kViewClass, u"By date"}, {kRuleClass, u"Move invoices"}, {kViewClass, u"By sender"}};
  for (const auto& m : made) {
    Ref<IMessage> message;
    // MAPI_ASSOCIATED puts the message among the folder's associated contents, which its ordinary
    // contents table does not list.
    ASSERT_EQ(folder->CreateMessage(nullptr, MAPI_ASSOCIATED, message.out()), S_OK);
    ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, m.messageClass), S_OK);
    ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, m.subject), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }

  Ref<IMAPITable> table;
  ASSERT_EQ(folder->GetContentsTable(MAPI_ASSOCIATED | MAPI_UNICODE, table.out()), S_OK);
  SizedSPropTagArray(2, columns) = {2, {PR_MESSAGE_CLASS_W, PR_SUBJECT_W}};
  SPropValue view = Text(PR_MESSAGE_CLASS_W, kViewClass);
  SRestriction byClass = TextRestriction(RES_PROPERTY, RELOP_EQ, &view);
  Rows rows;
  // HrQueryAllRows sets the columns and the restriction on the table itself, so the columns still
  // hold for the prefix lookup below.
  ASSERT_EQ(HrQueryAllRows(table.p, Columns(&columns), &byClass, nullptr, 0, rows.out()), S_OK);
  std::vector<std::u16string> subjects;
  for (ULONG i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(TextOf(rows[i][0]), kViewClass);
    subjects.push_back(TextOf(rows[i][1]));
  }
  // Compared as a whole list, so a further view in the folder or another row order fails too. No
  // sort order was given; this is the order the table answers in.
  EXPECT_EQ(subjects, (std::vector<std::u16string>{u"By date", u"By sender"}));

  // The rules, as a rule lookup asks for them by the class's prefix.
  SPropValue rules = Text(PR_MESSAGE_CLASS_W, u"IPM.Rule.");
  SRestriction byPrefix = TextRestriction(RES_CONTENT, FL_PREFIX | FL_IGNORECASE, &rules);
  ASSERT_EQ(table->Restrict(&byPrefix, 0), S_OK);
  // The query above read the table to its end, so the position is put back to the start.
  // rows.out() then frees the earlier rows; subjects holds copies of their text.
  ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  ASSERT_EQ(table->QueryRows(10, 0, rows.out()), S_OK);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(TextOf(rows[0][1]), u"Move invoices");
}

TEST_F(RestrictClientTest, ASubjectFilterOverTheLargeFolderListsEveryMatchAndNothingElse) {
  Ref<IMAPIFolder> folder;
  OpenGenerated(folder);
  ASSERT_NE(folder.p, nullptr);
  Ref<IMAPITable> table;
  ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
  SizedSPropTagArray(1, columns) = {1, {PR_SUBJECT_W}};
  ASSERT_EQ(table->SetColumns(Columns(&columns), 0), S_OK);
  Rows first;
  ASSERT_EQ(table->QueryRows(1, 0, first.out()), S_OK);
  ASSERT_EQ(first.size(), 1u);
  // The filter text is taken from a real row, so at least one row must match whatever subjects the
  // generator writes.
  const std::u16string subject = TextOf(first[0][0]);

  Rows every;
  ASSERT_EQ(HrQueryAllRows(table.p, Columns(&columns), nullptr, nullptr, 0, every.out()), S_OK);
  ASSERT_EQ(every.size(), kGeneratedItems);
  ULONG expected = 0;
  // The expected number is counted here from the unfiltered rows, independently of Restrict.
  for (ULONG i = 0; i < every.size(); ++i) expected += TextOf(every[i][0]) == subject ? 1 : 0;
  // If every row had this subject, a restriction that did nothing would pass.
  ASSERT_LT(expected, kGeneratedItems);

  SPropValue value = Text(PR_SUBJECT_W, subject.c_str());
  SRestriction bySubject = TextRestriction(RES_PROPERTY, RELOP_EQ, &value);
  Rows matching;
  ASSERT_EQ(HrQueryAllRows(table.p, Columns(&columns), &bySubject, nullptr, 0, matching.out()), S_OK);
  EXPECT_EQ(matching.size(), expected);
  for (ULONG i = 0; i < matching.size(); ++i) EXPECT_EQ(TextOf(matching[i][0]), subject);
  ULONG count = 0;
  // The restriction stays on the table after HrQueryAllRows, so the row count covers the matching
  // rows only.
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, expected);
}

}  // namespace

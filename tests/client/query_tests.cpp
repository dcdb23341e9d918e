// Lineage and search queries over the model, through their result-set files.
#include <fstream>

#include "model/queries.h"
#include "test_support.h"
#include "vnclient/status.h"

namespace vnclient::testing {
namespace {

using model::Condition;

// Builds a leaf condition, one property tested against one value, and leaves its child list empty.
// The operator goes in as a plain word, so a word the search doesn't know is refused only when
// RunSearch gets the tree.
Condition Compare(const char* property, const char* op, model::PropertyValue value) {
  Condition c;
  c.kind = Condition::Kind::kCompare;
  c.property = property;
  c.op = op;
  c.value = std::move(value);
  return c;
}

// Joins conditions under "and", "or" or "not", leaving property, operator and value at their
// defaults. The number of children isn't checked here, which lets a test build a "not" with
// nothing under it.
Condition Group(Condition::Kind kind, std::vector<Condition> children) {
  Condition c;
  c.kind = kind;
  c.children = std::move(children);
  return c;
}

// Each test gets its own sample server and scratch folder, so the handles and ids written out in
// the tests are those of the sample data and must change along with it.
class Queries : public ::testing::Test {
 protected:
  void SetUp() override { LoadSamples(server_); }
  // Writes the results to a file and reads them back, as the query object and the result set do.
  model::ResultSet ThroughFile(const model::ResultSet& results) {
    const std::string path = (scratch_.path() / "results.dat").string();
    std::string error;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't
    // stand in a function that returns a result set. After a failure the caller still gets
    // whatever was read.
    EXPECT_TRUE(model::WriteResultSetFile(path, results, error)) << error;
    model::ResultSet read;
    EXPECT_TRUE(model::ReadResultSetFile(path, read, error)) << error;
    return read;
  }
  // Whether the object lies below the container through any of its parents (shortcuts too).
  bool Below(uint32_t id, uint32_t container, int depth = 0) {
    const auto item = server_.Get(id);
    // A missing item ends the climb, and the depth limit stops it should parents ever form a loop.
    // The item itself is never compared with the container, only its parents are.
    if (!item || depth > 64) return false;
    for (uint32_t parent : item->parents)
      if (parent == container || Below(parent, container, depth + 1)) return true;
    return false;
  }
  // Keeps the order of the entries, so comparing this list with an expected one checks order and
  // completeness as well as membership.
  std::vector<std::string> Handles(const model::ResultSet& results) {
    std::vector<std::string> out;
    for (const auto& e : results.entries) out.push_back(e.handle);
    return out;
  }
  model::ServerModel server_;
  ScratchFolder scratch_;
};

TEST_F(Queries, LineageRunsFromTheTopDownToTheItem) {
  model::ResultSet results;
  // Item 18 is the last entry of its own lineage: the path starts at Workspace-10 and ends with
  // Collection-18.
  ASSERT_TRUE(model::RunLineageQuery(server_, 18, results).ok());
  const auto read = ThroughFile(results);
  EXPECT_EQ(read.serverId, 1u);
  EXPECT_EQ(Handles(read), (std::vector<std::string>{"Workspace-10", "Workspace-11", "Collection-15", "Collection-17",
                                                     "Collection-18"}));
  EXPECT_EQ(read.entries[2].name, "Project Aurora");
  EXPECT_EQ(model::RunLineageQuery(server_, 99999, results).httpStatus, 404);
}

TEST_F(Queries, SearchHonoursScopeTypesConditionsAndLimit) {
  model::SearchSpec spec;
  spec.scopeHandle = "Workspace-11";
  spec.itemTypes = {"Document"};
  // The type is asked for in capitals while the items hold "application/pdf", so a match depends
  // on the comparison ignoring case.
  spec.root = Group(Condition::Kind::kAnd,
                    {Compare("contentType", "eq", model::PropertyValue::Text("APPLICATION/PDF")),
                     Group(Condition::Kind::kNot, {Compare("displayname", "contains", model::PropertyValue::Text("aurora"))})});
  model::ResultSet results;
  ASSERT_TRUE(model::RunSearch(server_, spec, results).ok());
  const auto read = ThroughFile(results);
  // Without this an empty result would pass, since the loop below would check nothing.
  ASSERT_FALSE(read.entries.empty());
  std::set<std::string> seen;
  for (const auto& entry : read.entries) {
    const auto item = server_.GetByHandle(entry.handle);
    ASSERT_TRUE(item) << entry.handle;
    EXPECT_EQ(item->contentType, "application/pdf");
    EXPECT_EQ(item->name.find("Aurora"), std::string::npos);
    EXPECT_TRUE(Below(item->id, 11)) << entry.handle << " outside the scope";
    // An item may have several parents inside the scope, so a search could reach it more than
    // once; the insert fails on a repeated handle.
    EXPECT_TRUE(seen.insert(entry.handle).second) << entry.handle << " listed twice";
  }
  // The same result object is passed again, still holding the earlier entries. Exactly two
  // afterwards means that the search replaces old entries rather than adding to them.
  spec.limit = 2;
  ASSERT_TRUE(model::RunSearch(server_, spec, results).ok());
  EXPECT_EQ(results.entries.size(), 2u);
  // Dates compare by value; an "or" takes either side.
  spec = {};
  // The fresh spec has also dropped the limit and the Document type; with that type kept,
  // MailMessage-163 could not be among the results.
  spec.scopeHandle = "Workspace-10";
  spec.root = Group(Condition::Kind::kOr, {Compare("displayname", "eq", model::PropertyValue::Text("floor PLAN")),
                                            Compare("subject", "startswith", model::PropertyValue::Text("lunch"))});
  ASSERT_TRUE(model::RunSearch(server_, spec, results).ok());
  EXPECT_EQ(Handles(results), (std::vector<std::string>{"Document-110", "MailMessage-163"}));
  // ParseIso8601 takes a bare date here, a form that ParseConditionDate refuses further down.
  spec.root = Compare("creationdate", "lt", model::PropertyValue::Date(*model::ParseIso8601("2024-01-03")));
  spec.itemTypes = {"Event", "User"};
  ASSERT_TRUE(model::RunSearch(server_, spec, results).ok());
  EXPECT_EQ(Handles(results), std::vector<std::string>{"Event-141"});
  // A malformed tree is refused.
  spec.root = Group(Condition::Kind::kNot, {});
  EXPECT_EQ(model::RunSearch(server_, spec, results).status, kStatusBadRequest);
}

// The names, operator words and value forms the store's translated searches send.
TEST_F(Queries, SearchConditionsOfTranslatedRestrictions) {
  using model::PropertyValue;
  struct Case {
    Condition condition;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {Compare("subject", "contains", PropertyValue::Text("INVOICE")), {"MailMessage-162"}},
      {Compare("from", "contains", PropertyValue::Text("jonas.berg")), {"MailMessage-161", "MailMessage-164"}},
      {Compare("to", "contains", PropertyValue::Text("JONAS.BERG@HALVIK.EXAMPLE")), {"MailMessage-160", "MailMessage-163"}},
      {Compare("cc", "contains", PropertyValue::Text("jonas")), {"MailMessage-162"}},
      {Compare("messageID", "eq", PropertyValue::Text("<20240213.4714@halvik.example>")), {"MailMessage-163"}},
      {Compare("body", "contains", PropertyValue::Text("noodle")), {"MailMessage-163"}},
      {Compare("entitytype", "eq", PropertyValue::Text("MailMessage")),
       {"MailMessage-160", "MailMessage-161", "MailMessage-162", "MailMessage-163", "MailMessage-164"}},
      {Compare("entitytype", "eq", PropertyValue::Text("File")), {}},
      // Dates as the store writes them: ISO 8601 for "creationdate", the HTTP form for
      // "getlastmodified"; "lte" and "gte" take the boundary itself.
      {Compare("creationdate", "lte", PropertyValue::Text("2024-02-13T10:15:00Z")), {"MailMessage-160", "MailMessage-161"}},
      {Compare("getlastmodified", "gte", PropertyValue::Text("Mon, 19 Feb 2024 12:15:00 GMT")),
       {"MailMessage-163", "MailMessage-164"}},
      {Compare("received", "gt", PropertyValue::Date(*model::ParseIso8601("2024-02-19T12:15:00Z"))), {"MailMessage-164"}},
      {Compare("creationdate", "gt", PropertyValue::Text("Mon, 01 Jan 1900 00:00:00 GMT")),
       {"MailMessage-160", "MailMessage-161", "MailMessage-162", "MailMessage-163", "MailMessage-164"}},
      {Compare("creationdate", "gt", PropertyValue::Text("2100-01-01T00:00:00Z")), {}},
  };
  for (const auto& c : cases) {
    model::SearchSpec spec;
    spec.scopeHandle = "Collection-14";
    // Wraps the single comparison in an "and" group, while the wider cases below pass their
    // condition as the root itself, so both tree shapes are run.
    spec.root = Group(Condition::Kind::kAnd, {c.condition});
    model::ResultSet results;
    ASSERT_TRUE(model::RunSearch(server_, spec, results).ok());
    EXPECT_EQ(Handles(results), c.expected) << c.condition.property << " " << c.condition.op << " " << c.condition.value.text;
  }
  // Names of documents and posts, over the whole server.
  const Case wide[] = {
      {Compare("summary", "contains", PropertyValue::Text("employee should")), {"Document-100"}},
      {Compare("document", "contains", PropertyValue::Text("travel policy.pdf")), {"Document-101"}},
      {Compare("description", "contains", PropertyValue::Text("ask facilities")), {"Bulletin-151", "Bulletin-154", "Bulletin-156"}},
      {Group(Condition::Kind::kAnd, {Compare("entitytype", "eq", PropertyValue::Text("Bulletin")),
                                     Compare("postedDate", "lt", PropertyValue::Text("2024-03-02T12:00:00Z"))}),
       {"Bulletin-155"}},
  };
  for (const auto& c : wide) {
    model::SearchSpec spec;
    spec.scopeHandle = "Workspace-10";
    spec.root = c.condition;
    model::ResultSet results;
    ASSERT_TRUE(model::RunSearch(server_, spec, results).ok());
    EXPECT_EQ(Handles(results), c.expected) << c.condition.property << " " << c.condition.op << " " << c.condition.value.text;
  }
  // "File" names documents; the old words "le" and "ge" are not the server's.
  model::SearchSpec spec;
  spec.scopeHandle = "Collection-13";
  spec.root = Compare("entitytype", "eq", model::PropertyValue::Text("File"));
  model::ResultSet results;
  ASSERT_TRUE(model::RunSearch(server_, spec, results).ok());
  ASSERT_FALSE(results.entries.empty());
  // rfind with position 0 matches only at the start: "Document-101" gives 0, "Bulletin-151" gives
  // npos.
  for (const auto& entry : results.entries) EXPECT_EQ(entry.handle.rfind("Document-", 0), 0u) << entry.handle;
  // "lte" with this same property and date is accepted in the cases above, so the operator word
  // alone brings the refusal.
  spec.root = Compare("creationdate", "le", model::PropertyValue::Text("2024-02-13T10:15:00Z"));
  EXPECT_EQ(model::RunSearch(server_, spec, results).status, kStatusBadRequest);
}

TEST_F(Queries, ConditionDatesParseInBothFormsAndAnyYear) {
  EXPECT_EQ(model::ParseConditionDate("2017-03-05T10:20:30Z"), model::ParseConditionDate("Sun, 05 Mar 2017 10:20:30 GMT"));
  EXPECT_EQ(model::ParseConditionDate("2017-03-05T10:20:30Z"), model::ParseIso8601("2017-03-05T10:20:30Z"));
  // 1900 lies before the 1970 epoch, so the value is negative: -2208988800 seconds.
  EXPECT_EQ(model::FormatIso8601(*model::ParseConditionDate("Mon, 01 Jan 1900 00:00:00 GMT")), "1900-01-01T00:00:00Z");
  // This value, 4133980799 seconds, is beyond a signed 32-bit range. The input names no weekday,
  // so the formatter has to work out "Fri" from the date.
  EXPECT_EQ(model::FormatRfc1123(*model::ParseConditionDate("2100-12-31T23:59:59Z")), "Fri, 31 Dec 2100 23:59:59 GMT");
  // Each text breaks one rule: empty, 29 February in a common year, no time, an unknown month, a
  // zone other than GMT, a one-digit day, year zero.
  for (const char* bad : {"", "2017-02-29T00:00:00Z", "2017-03-05", "Sun, 05 Foo 2017 10:20:30 GMT",
                          "Sun, 05 Mar 2017 10:20:30 UTC", "Sun, 5 Mar 2017 10:20:30 GMT", "0000-01-01T00:00:00Z"})
    EXPECT_FALSE(model::ParseConditionDate(bad)) << bad;
}

TEST_F(Queries, DamagedResultSetFilesAreRefused) {
  model::ResultSet results;
  std::string error;
  // In turn: empty text, fewer items than counted, a handle without a numeric id, an unknown
  // escape, an enormous count, another format version, and a last line without its newline.
  for (const char* text : {"", "VNRESULTSET 1\nserver 1\ncount 2\nitem Document-1 0 a\n",
                           "VNRESULTSET 1\nserver 1\ncount 1\nitem Document-x 0 a\n",
                           "VNRESULTSET 1\nserver 1\ncount 1\nitem Document-1 0 bad\\q\n",
                           "VNRESULTSET 1\nserver 1\ncount 99999999999\n", "VNRESULTSET 2\nserver 1\ncount 0\n",
                           "VNRESULTSET 1\nserver 1\ncount 1\nitem Document-1 0 no newline"})
    EXPECT_FALSE(model::ParseResultSet(text, results, error)) << text;
  // The well-formed counterpart: the number after the handle may be negative, and the backslash
  // and "n" in the file become one real line break, which lets a name with several lines fit on
  // one item line.
  ASSERT_TRUE(model::ParseResultSet("VNRESULTSET 1\nserver 7\ncount 1\nitem Document-1 -3 two\\nlines\n", results, error));
  EXPECT_EQ(results.entries[0], (model::ResultEntry{"Document-1", -3, "two\nlines"}));
}

}  // namespace
}  // namespace vnclient::testing

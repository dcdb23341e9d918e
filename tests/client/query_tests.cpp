// Lineage and search queries over the model, through their result-set files.
#include <fstream>

#include "model/queries.h"
#include "test_support.h"
#include "vnclient/status.h"

namespace vnclient::testing {
namespace {

using model::Condition;

Condition Compare(const char* property, const char* op, model::PropertyValue value) {
  Condition c;
  c.kind = Condition::Kind::kCompare;
  c.property = property;
  c.op = op;
  c.value = std::move(value);
  return c;
}

Condition Group(Condition::Kind kind, std::vector<Condition> children) {
  Condition c;
  c.kind = kind;
  c.children = std::move(children);
  return c;
}

class Queries : public ::testing::Test {
 protected:
  void SetUp() override { LoadSamples(server_); }
  // Writes the results to a file and reads them back, as the query object and the result set do.
  model::ResultSet ThroughFile(const model::ResultSet& results) {
    const std::string path = (scratch_.path() / "results.dat").string();
    std::string error;
    EXPECT_TRUE(model::WriteResultSetFile(path, results, error)) << error;
    model::ResultSet read;
    EXPECT_TRUE(model::ReadResultSetFile(path, read, error)) << error;
    return read;
  }
  // Whether the object lies below the container through any of its parents (shortcuts too).
  bool Below(uint32_t id, uint32_t container, int depth = 0) {
    const auto item = server_.Get(id);
    if (!item || depth > 64) return false;
    for (uint32_t parent : item->parents)
      if (parent == container || Below(parent, container, depth + 1)) return true;
    return false;
  }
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
  spec.root = Group(Condition::Kind::kAnd,
                    {Compare("contentType", "eq", model::PropertyValue::Text("APPLICATION/PDF")),
                     Group(Condition::Kind::kNot, {Compare("displayname", "contains", model::PropertyValue::Text("aurora"))})});
  model::ResultSet results;
  ASSERT_TRUE(model::RunSearch(server_, spec, results).ok());
  const auto read = ThroughFile(results);
  ASSERT_FALSE(read.entries.empty());
  std::set<std::string> seen;
  for (const auto& entry : read.entries) {
    const auto item = server_.GetByHandle(entry.handle);
    ASSERT_TRUE(item) << entry.handle;
    EXPECT_EQ(item->contentType, "application/pdf");
    EXPECT_EQ(item->name.find("Aurora"), std::string::npos);
    EXPECT_TRUE(Below(item->id, 11)) << entry.handle << " outside the scope";
    EXPECT_TRUE(seen.insert(entry.handle).second) << entry.handle << " listed twice";
  }
  spec.limit = 2;
  ASSERT_TRUE(model::RunSearch(server_, spec, results).ok());
  EXPECT_EQ(results.entries.size(), 2u);
  // Dates compare by value; an "or" takes either side.
  spec = {};
  spec.scopeHandle = "Workspace-10";
  spec.root = Group(Condition::Kind::kOr, {Compare("displayname", "eq", model::PropertyValue::Text("floor PLAN")),
                                            Compare("subject", "startswith", model::PropertyValue::Text("lunch"))});
  ASSERT_TRUE(model::RunSearch(server_, spec, results).ok());
  EXPECT_EQ(Handles(results), (std::vector<std::string>{"Document-110", "MailMessage-163"}));
  spec.root = Compare("creationdate", "lt", model::PropertyValue::Date(*model::ParseIso8601("2024-01-03")));
  spec.itemTypes = {"Event", "User"};
  ASSERT_TRUE(model::RunSearch(server_, spec, results).ok());
  EXPECT_EQ(Handles(results), std::vector<std::string>{"Event-141"});
  // A malformed tree is refused.
  spec.root = Group(Condition::Kind::kNot, {});
  EXPECT_EQ(model::RunSearch(server_, spec, results).status, kStatusBadRequest);
}

TEST_F(Queries, DamagedResultSetFilesAreRefused) {
  model::ResultSet results;
  std::string error;
  for (const char* text : {"", "VNRESULTSET 1\nserver 1\ncount 2\nitem Document-1 0 a\n",
                           "VNRESULTSET 1\nserver 1\ncount 1\nitem Document-x 0 a\n",
                           "VNRESULTSET 1\nserver 1\ncount 1\nitem Document-1 0 bad\\q\n",
                           "VNRESULTSET 1\nserver 1\ncount 99999999999\n", "VNRESULTSET 2\nserver 1\ncount 0\n",
                           "VNRESULTSET 1\nserver 1\ncount 1\nitem Document-1 0 no newline"})
    EXPECT_FALSE(model::ParseResultSet(text, results, error)) << text;
  ASSERT_TRUE(model::ParseResultSet("VNRESULTSET 1\nserver 7\ncount 1\nitem Document-1 -3 two\\nlines\n", results, error));
  EXPECT_EQ(results.entries[0], (model::ResultEntry{"Document-1", -3, "two\nlines"}));
}

}  // namespace
}  // namespace vnclient::testing

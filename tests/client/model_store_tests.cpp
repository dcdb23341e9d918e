// The model kept in a data folder survives a restart; damaged stored records are refused.
#include <sqlite3.h>
#include <sys/stat.h>

#include "model/model_store.h"
#include "test_support.h"
#include "tests/common/file_size_limit.h"

namespace vnclient::testing {
namespace {

class StoredModel : public ::testing::Test {
 protected:
  // One "run" of the client: opens the data folder, calls the body, closes everything.
  template <typename Body>
  void Run(Body body) {
    model::ServerModel server;
    model::SqliteModelStore store;
    std::string error;
    ASSERT_TRUE(model::OpenModelInDataFolder(scratch_.path().string(), SampleFolder(), server, store, error)) << error;
    body(server, store);
  }
  // Opens the data folder expecting the load to fail: the error, with nothing loaded.
  std::string FailedOpenError() {
    model::ServerModel server;
    model::SqliteModelStore store;
    std::string error;
    EXPECT_FALSE(model::OpenModelInDataFolder(scratch_.path().string(), SampleFolder(), server, store, error));
    EXPECT_EQ(server.Size(), 0u);
    return error;
  }
  ScratchFolder scratch_;
};

TEST_F(StoredModel, ChangesSurviveARestart) {
  uint32_t uploaded = 0;
  size_t sizeAfter = 0;
  Run([&](model::ServerModel& server, model::SqliteModelStore& store) {
    model::ServerItem draft;
    draft.classCode = model::kClassMailMessage;
    draft.name = "Grüße — uploaded";
    draft.content = std::make_shared<const std::string>(std::string("From: a\r\n\r\nbody\0with nul", 24));
    draft.properties["to"] = {model::ValueKind::kTextList, {}, 0, 0.0, {"Ana <a@x>", "Jonas <j@x>"}};
    const auto created = server.Create(draft, 14);
    ASSERT_TRUE(created.ok());
    uploaded = created.id;
    ASSERT_TRUE(server.SetContent(101, std::make_shared<const std::string>("v4"), "", "", true, "again").ok());
    ASSERT_TRUE(server.Remove(150).ok());  // a topic with replies linked to it
    ASSERT_TRUE(server.Lock(104, true).ok());
    sizeAfter = server.Size();
    EXPECT_EQ(store.LastError(), "");
  });
  Run([&](model::ServerModel& server, model::SqliteModelStore&) {
    EXPECT_EQ(server.Size(), sizeAfter);
    const auto mail = server.Get(uploaded);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->name, "Grüße — uploaded");
    EXPECT_EQ(*mail->content, std::string("From: a\r\n\r\nbody\0with nul", 24));
    EXPECT_EQ(mail->properties.at("to").list, (std::vector<std::string>{"Ana <a@x>", "Jonas <j@x>"}));
    EXPECT_EQ(mail->parents, std::vector<uint32_t>{14});
    const auto policy = server.Get(101);
    ASSERT_EQ(policy->versions.size(), 3u);
    EXPECT_EQ(*policy->content, "v4");
    EXPECT_EQ(policy->versions[0].comment, "First issue");
    EXPECT_FALSE(server.Get(150));
    EXPECT_EQ(server.Get(151)->link, 0u);
    EXPECT_EQ(server.Get(104)->lockOwner, 2u);
    EXPECT_EQ(server.Info().name, "Halvik Research");
    EXPECT_EQ(server.Classes().CodeOf("WeblogEntry"), 33);
    // New ids continue after the highest stored one.
    model::ServerItem next;
    next.classCode = model::kClassDocument;
    EXPECT_GT(server.Create(next, 15).id, uploaded);
  });
}

TEST_F(StoredModel, DamagedRecordIsReportedNotHalfLoaded) {
  Run([](model::ServerModel&, model::SqliteModelStore&) {});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((scratch_.path() / model::kModelDatabaseName).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE items SET record = '[Document-100]' || char(10) || 'created = soon' WHERE id = 100",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string error = FailedOpenError();
  EXPECT_NE(error.find("item 100:2: not a date"), std::string::npos) << error;
}

TEST_F(StoredModel, MissingContentIsReportedNotHalfLoaded) {
  Run([](model::ServerModel&, model::SqliteModelStore&) {});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((scratch_.path() / model::kModelDatabaseName).c_str(), &db), SQLITE_OK);
  // An older version of a document with several: the contents read before and after it are there.
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM contents WHERE item = 101 AND version = (SELECT MIN(version) FROM contents"
                             " WHERE item = 101)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);
  const std::string error = FailedOpenError();
  EXPECT_NE(error.find("stored content stored:101:"), std::string::npos) << error;
  EXPECT_NE(error.find("is missing"), std::string::npos) << error;
}

// On a nearly full disk a change the store cannot write answers a failure (507) and leaves
// no trace: not in the running model, not after a restart, not with a later write of the
// same item. Each case is one change too large for the space left.
TEST_F(StoredModel, AChangeTheDiskCannotHoldFailsAndLeavesNoTrace) {
  Run([](model::ServerModel&, model::SqliteModelStore&) {});
  uintmax_t used = 0;
  for (const auto& file : std::filesystem::directory_iterator(scratch_.path()))
    used = std::max<uintmax_t>(used, file.file_size());
  const uintmax_t limit = used + (256u << 10);
  const auto large = std::make_shared<const std::string>(2 * limit, 'x');
  auto bytes = [](const model::Bytes& content) { return content ? *content : std::string(); };
  struct Case {
    const char* name;
    uint32_t item;  // the item the change is on (0: a new one)
    std::function<model::OpResult(model::ServerModel&)> change;
  };
  const Case cases[] = {
      {"new version", 101,
       [&](model::ServerModel& m) { return m.SetContent(101, large, "", "", true, "too large"); }},
      {"new document", 0,
       [&](model::ServerModel& m) {
         model::ServerItem draft;
         draft.classCode = model::kClassDocument;
         draft.name = "too large";
         draft.content = large;
         return m.Create(draft, 14);
       }},
      {"changed description", 100,
       [&](model::ServerModel& m) {
         model::ServerItem changed = *m.Get(100);
         changed.description = *large;
         return m.Update(changed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t size = 0;
    std::optional<model::ServerItem> before;
    Run([&](model::ServerModel& server, model::SqliteModelStore& store) {
      size = server.Size();
      if (c.item) before = server.Get(c.item);
      model::OpResult result;
      {
        vntest::FileSizeLimit full(limit);
        ASSERT_TRUE(full.set());
        result = c.change(server);
      }
      EXPECT_FALSE(result.ok());
      EXPECT_EQ(result.httpStatus, model::kHttpInsufficientStorage);
      EXPECT_NE(store.LastError(), "");
      EXPECT_EQ(server.Size(), size);
      if (c.item) {
        const auto now = server.Get(c.item);
        EXPECT_EQ(now->description, before->description);
        EXPECT_EQ(now->versions.size(), before->versions.size());
        EXPECT_EQ(bytes(now->content), bytes(before->content));
        // A later change of the same item writes the item whole: the failed part stays out.
        EXPECT_TRUE(server.Lock(c.item, true).ok());
      }
    });
    Run([&](model::ServerModel& server, model::SqliteModelStore&) {
      EXPECT_EQ(server.Size(), size);
      if (!c.item) return;
      const auto now = server.Get(c.item);
      EXPECT_EQ(now->description, before->description);
      EXPECT_EQ(now->versions.size(), before->versions.size());
      EXPECT_EQ(bytes(now->content), bytes(before->content));
      EXPECT_NE(now->lockOwner, 0u);
      EXPECT_TRUE(server.Lock(c.item, false).ok());
    });
  }
  // With room again the same change is kept.
  Run([&](model::ServerModel& server, model::SqliteModelStore&) {
    EXPECT_TRUE(cases[0].change(server).ok());
  });
  Run([&](model::ServerModel& server, model::SqliteModelStore&) { EXPECT_EQ(bytes(server.Get(101)->content), *large); });
}

// The commits another connection sees (SQLite's data version, read from a connection of its own).
int64_t CommitsSeenFrom(sqlite3* watcher) {
  sqlite3_stmt* statement = nullptr;
  int64_t version = -1;
  if (sqlite3_prepare_v2(watcher, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    version = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return version;
}

// A setup that grants the same rights at every start commits nothing the second time; a
// changed list is committed.
TEST_F(StoredModel, TheSameAccessListAgainCommitsNothing) {
  Run([&](model::ServerModel& server, model::SqliteModelStore&) {
    const std::vector<model::AccessEntry> granted{{6, model::kRightRead}};
    ASSERT_TRUE(server.SetAccessList(101, granted));
    sqlite3* watcher = nullptr;
    ASSERT_EQ(sqlite3_open((scratch_.path() / model::kModelDatabaseName).c_str(), &watcher), SQLITE_OK);
    const int64_t before = CommitsSeenFrom(watcher);
    ASSERT_GE(before, 0);
    EXPECT_TRUE(server.SetAccessList(101, granted));
    EXPECT_EQ(CommitsSeenFrom(watcher), before) << "the same list was written again";
    EXPECT_TRUE(server.SetAccessList(101, {{6, model::kRightRead}, {7, model::kRightRead}}));
    EXPECT_NE(CommitsSeenFrom(watcher), before) << "a changed list was not written";
    sqlite3_close(watcher);
    EXPECT_EQ(server.Get(101)->acl.size(), 2u);
  });
}

// The model holds the user's documents and mail: under the usual umask its database is the
// user's alone.
TEST_F(StoredModel, TheDatabaseIsPrivate) {
  std::filesystem::remove_all(scratch_.path());
  const mode_t saved = umask(022);
  Run([](model::ServerModel&, model::SqliteModelStore&) {});
  umask(saved);
  struct stat info;
  ASSERT_EQ(stat((scratch_.path() / model::kModelDatabaseName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(scratch_.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vnclient::testing

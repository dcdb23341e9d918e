/*
 * Keeps a server model in SQLite: one row for the server, one text record per item, and the
 * content bytes in rows of their own that the records refer to. Opening a data folder loads the
 * stored rows, or fills the database from the samples, then attaches the store to the model. From
 * then on a change runs as Begin, saves and removals, End, in one transaction: after a failure the
 * later saves and removals do nothing and End rolls back. The class table and handle namer must be
 * set before an item is written, as its record is made with them.
 */
#include "model/model_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "model/sample_loader.h"

namespace vnclient::model {
namespace {

// The CHECK holds the server table to one row, which SaveServer replaces. IF NOT EXISTS lets the
// same text run at each Open without touching stored rows.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS server (id INTEGER PRIMARY KEY CHECK (id = 1), description TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, record TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS contents (item INTEGER NOT NULL, version INTEGER NOT NULL, bytes BLOB NOT NULL,"
    " PRIMARY KEY (item, version));";
constexpr std::string_view kContentPrefix = "stored:";
// The model holds the user's documents and mail: its folder and database (and the journal
// SQLite makes with the database's mode) are the user's alone.
constexpr mode_t kPrivateFileMode = 0600;

// A prepared statement that finalises itself.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, which operator bool tells; finalising null does nothing.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  void Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary such as the one
  // SaveServer passes may be gone before Step.
  void Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // A std::string's data is not null even when empty, so content of no bytes is bound as an empty
  // blob, which the NOT NULL column accepts.
  void BindBlob(int index, const std::string& bytes) {
    sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(stmt_); }
  // The text is fetched before its size, since fetching may convert the value and change the byte
  // count. A NULL column reads as an empty string.
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  // SQLite answers a null pointer for a blob of no bytes as well as for NULL; both read as an
  // empty string.
  std::string Blob(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The text a record holds in place of the bytes: version 0 of item 7 is "stored:7:0".
std::string ContentReference(uint32_t id, int version) {
  return std::string(kContentPrefix) + std::to_string(id) + ":" + std::to_string(version);
}

}  // namespace

SqliteModelStore::~SqliteModelStore() {
  if (db_) sqlite3_close(db_);
}

bool SqliteModelStore::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  // SQLite allocates the message, so sqlite3_free must release it, after the copy.
  error = message ? message : "database error";
  sqlite3_free(message);
  return false;
}

bool SqliteModelStore::Open(const std::string& folder, std::string& error) {
  std::error_code ec;
  // True only when the folder was made here, so one that already existed keeps its permissions.
  if (std::filesystem::create_directories(folder, ec)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  }
  path_ = (std::filesystem::path(folder) / kModelDatabaseName).string();
  // Made empty and private before SQLite opens it, which would use the umask's mode.
  int fd = open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  // A negative fd is not an error here: O_EXCL refuses a database that already exists, and the
  // SQLite open that follows reports a path it cannot use.
  if (fd >= 0) close(fd);
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite mostly gives a handle even when opening fails; it carries the message, and the
    // destructor closes it.
    error = "cannot open " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  return Exec(kSchema, error);
}

bool SqliteModelStore::HasServer() const {
  Statement stmt(db_, "SELECT COUNT(*) FROM server");
  return stmt && stmt.Step() == SQLITE_ROW && stmt.Int(0) > 0;
}

bool SqliteModelStore::SaveServer(const ServerInfo& info, const ClassTable& classes, std::string& error) {
  classes_ = classes;
  Statement stmt(db_, "INSERT OR REPLACE INTO server (id, description) VALUES (1, ?1)");
  if (!stmt) return error = sqlite3_errmsg(db_), false;
  stmt.Bind(1, WriteServerSections(info, classes, handleOf_));
  if (stmt.Step() != SQLITE_DONE) return error = sqlite3_errmsg(db_), false;
  return true;
}

bool SqliteModelStore::WriteContent(uint32_t id, int version, const Bytes& content, std::string& error) {
  const auto key = std::make_pair(id, version);
  auto known = written_.find(key);
  if (known != written_.end() && known->second == content.get()) return true;
  Statement stmt(db_, "INSERT OR REPLACE INTO contents (item, version, bytes) VALUES (?1, ?2, ?3)");
  if (!stmt) return error = sqlite3_errmsg(db_), false;
  stmt.Bind(1, id);
  stmt.Bind(2, version);
  stmt.BindBlob(3, *content);
  if (stmt.Step() != SQLITE_DONE) return error = sqlite3_errmsg(db_), false;
  // Noted only once the row is written, so a failed write is not taken for a stored one.
  written_[key] = content.get();
  return true;
}

// Contents go before the record: the callback stores the bytes it is handed and answers with their
// reference.
bool SqliteModelStore::WriteItem(const ServerItem& item, std::string& error) {
  bool ok = true;
  const std::string record = WriteItemSection(item, classes_, handleOf_,
                                              [&](const ServerItem& owner, int version, const Bytes& content) {
                                                // After one failure the remaining contents are
                                                // skipped; the record is still built but never
                                                // stored.
                                                ok = ok && WriteContent(owner.id, version, content, error);
                                                return ContentReference(owner.id, version);
                                              });
  if (!ok) return false;
  Statement stmt(db_, "INSERT OR REPLACE INTO items (id, record) VALUES (?1, ?2)");
  if (!stmt) return error = sqlite3_errmsg(db_), false;
  stmt.Bind(1, item.id);
  stmt.Bind(2, record);
  if (stmt.Step() != SQLITE_DONE) return error = sqlite3_errmsg(db_), false;
  // Version 0 is the item's current content. An item that no longer has any drops that row, while
  // the rows of its other versions stay.
  if (!item.content) {
    Statement drop(db_, "DELETE FROM contents WHERE item = ?1 AND version = 0");
    drop.Bind(1, item.id);
    drop.Step();
    written_.erase({item.id, 0});
  }
  return true;
}

void SqliteModelStore::Begin() {
  std::string error;
  // IMMEDIATE takes the write lock at once, so a busy database shows here and not halfway through
  // the saves.
  changeFailed_ = !Exec("BEGIN IMMEDIATE;", error);
  if (changeFailed_) lastError_ = error;
}

void SqliteModelStore::SaveItem(const ServerItem& item) {
  std::string error;
  if (changeFailed_) return;
  if (!WriteItem(item, error)) lastError_ = error, changeFailed_ = true;
}

void SqliteModelStore::RemoveItem(uint32_t id) {
  if (changeFailed_) return;
  for (const char* sql : {"DELETE FROM items WHERE id = ?1", "DELETE FROM contents WHERE item = ?1"}) {
    Statement stmt(db_, sql);
    stmt.Bind(1, id);
    if (stmt.Step() != SQLITE_DONE) lastError_ = sqlite3_errmsg(db_), changeFailed_ = true;
  }
  // Pairs sort by item first, so the versions of one item are neighbours from {id, 0} on, and the
  // loop stops at the next item.
  for (auto it = written_.lower_bound({id, 0}); it != written_.end() && it->first.first == id;) it = written_.erase(it);
}

// Closes the change whatever happened in it and clears the flag for the next one. When BEGIN
// itself failed no transaction is open, autocommit is still on and the rollback is skipped.
bool SqliteModelStore::End() {
  std::string error;
  if (!changeFailed_ && Exec("COMMIT;", error)) return true;
  // An earlier failure has already left its message, which tells the cause and is not overwritten.
  if (!changeFailed_) lastError_ = error;
  changeFailed_ = false;
  // A failed COMMIT may leave the transaction open; what it wrote is not kept either way.
  if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK;", error);
  written_.clear();  // contents written in the change are gone with it
  return false;
}

// Goes through a full Load, so classes_ and written_ are refreshed too; items is left as it was
// when that fails.
bool SqliteModelStore::KeptItems(std::vector<ServerItem>& items) {
  ModelContents contents;
  FormatError error;
  if (!Load(contents, error)) return false;
  items = std::move(contents.items);
  return true;
}

// Deleting and rewriting share one transaction, so a failed write rolls back to what was stored
// before.
bool SqliteModelStore::SaveAll(const ModelContents& contents, std::string& error) {
  if (!Exec("BEGIN IMMEDIATE; DELETE FROM items; DELETE FROM contents; DELETE FROM server;", error)) return false;
  // The old content rows are gone, so none may be skipped as already written.
  written_.clear();
  classes_ = contents.classes;
  std::map<uint32_t, std::string> handles;
  for (const auto& item : contents.items) handles[item.id] = FormatHandle(classes_.NameOf(item.classCode), item.id);
  // The map is captured by copy because the namer outlives this call. It is complete before the
  // first write, so an item can name one that comes later in the list; an unknown id gives an
  // empty string.
  handleOf_ = [handles](uint32_t id) {
    auto it = handles.find(id);
    return it == handles.end() ? std::string() : it->second;
  };
  bool ok = SaveServer(contents.info, contents.classes, error);
  for (const auto& item : contents.items) ok = ok && WriteItem(item, error);
  std::string ignored;
  if (!ok) return Exec("ROLLBACK;", ignored), false;
  return Exec("COMMIT;", error);
}

// Fills a local model and moves it to the caller only after the last check, so a failed load
// leaves contents unchanged, though classes_ and written_ may already have been updated.
bool SqliteModelStore::Load(ModelContents& contents, FormatError& error) {
  Statement server(db_, "SELECT description FROM server WHERE id = 1");
  if (!server || server.Step() != SQLITE_ROW) return error = {path_, 0, "no server stored"}, false;
  const std::string serverName = path_ + " [Server]";
  std::vector<Section> sections;
  if (!ParseSections(server.Text(0), serverName, sections, error)) return false;
  ServerSection serverSection;
  if (!ReadServerSections(sections, serverName, serverSection, error)) return false;
  // Needed before the loop, as the item records are read against this table.
  classes_ = serverSection.classes;

  // One statement for every content of the load: preparing it costs more than the look-up.
  Statement stmt(db_, "SELECT bytes FROM contents WHERE item = ?1 AND version = ?2");
  // Turns a reference back into bytes: past the prefix, "stored:7:0" gives id 7 and version 0. A
  // missing prefix, number or row fails the load.
  const ContentResolver resolveContent = [&](const std::string& reference, Bytes& content, std::string& failure) {
    uint32_t id = 0;
    int version = -1;
    if (reference.rfind(kContentPrefix, 0) != 0 ||
        std::sscanf(reference.c_str() + kContentPrefix.size(), "%u:%d", &id, &version) != 2)
      return failure = "bad stored content reference " + reference, false;
    // A statement that has been stepped takes no new bindings until it is reset.
    sqlite3_reset(stmt.get());
    stmt.Bind(1, id);
    stmt.Bind(2, version);
    const bool found = stmt.Step() == SQLITE_ROW;
    auto bytes = found ? std::make_shared<const std::string>(stmt.Blob(0)) : nullptr;
    // Only after the blob is copied, since the reset ends SQLite's hold on the row's bytes.
    sqlite3_reset(stmt.get());
    if (!found) return failure = "stored content " + reference + " is missing", false;
    // Counts the bytes just read as written, so a later save of the same bytes object leaves their
    // row alone.
    written_[{id, version}] = bytes.get();
    content = std::move(bytes);
    return true;
  };

  ModelContents loaded;
  std::vector<Reference> references;
  Statement items(db_, "SELECT id, record FROM items ORDER BY id");
  // Stays 0 when the statement cannot be prepared, so the SQLITE_DONE check after the loop catches
  // that as well as a step that failed.
  int row = 0;
  while (items && (row = items.Step()) == SQLITE_ROW) {
    const std::string name = path_ + " item " + std::to_string(items.Int(0));
    if (!ParseSections(items.Text(1), name, sections, error)) return false;
    if (sections.size() != 1) return error = {name, 1, "a stored item holds one object"}, false;
    if (!ReadItemSections(sections, name, classes_, resolveContent, loaded.items, references, error)) return false;
    // The id stands both in the record and as the row's key; saves and removals go by the key, so
    // the two must agree.
    if (loaded.items.back().id != static_cast<uint32_t>(items.Int(0)))
      return error = {name, sections[0].line, "stored under another id"}, false;
  }
  if (row != SQLITE_DONE) return error = {path_, 0, sqlite3_errmsg(db_)}, false;
  loaded.classes = classes_;
  // Checked after the loop, since a record may refer to an item with a higher id, read later.
  if (!CheckContents(references, loaded, error)) return false;
  if (!ResolveServerReferences(serverSection, serverName, loaded, error)) return false;
  contents = std::move(loaded);
  return true;
}

bool OpenModelInDataFolder(const std::string& dataFolder, const std::string& sampleFolder, ServerModel& model,
                           SqliteModelStore& store, std::string& error) {
  if (!store.Open(dataFolder, error)) return false;
  ModelContents contents;
  FormatError formatError;
  if (store.HasServer()) {
    if (!store.Load(contents, formatError)) return error = formatError.Text(), false;
  } else {
    if (!LoadSampleFolder(sampleFolder, contents, formatError)) return error = formatError.Text(), false;
    // Stored before Reset, which takes the contents away.
    if (!store.SaveAll(contents, error)) return false;
  }
  if (!model.Reset(std::move(contents))) return error = "stored objects repeat an id", false;
  store.SetClasses(model.Classes());
  // Replaces the namer SaveAll made from a fixed list, so items added later have handles too. It
  // holds the model by reference, and the model gets a pointer to the store: each must live as
  // long as the other uses it.
  store.SetHandleNamer([&model](uint32_t id) { return model.HandleOf(id); });
  model.SetStore(&store);
  return true;
}

}  // namespace vnclient::model

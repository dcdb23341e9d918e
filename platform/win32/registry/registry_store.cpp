#include "win32/registry/registry_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <new>

#include "platform/win32/kernel/datetime.h"
#include "win32/kernel/test_stop.h"
#include "platform/win32/kernel/errors.h"
#include "win32/kernel/case_fold.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

constexpr char kDatabaseName[] = "registry.db";
// Volatile keys: a file of its own, so that they never make the durable database write or sync.
constexpr char kVolatileDatabaseName[] = "registry-volatile.db";
constexpr char kInMemory[] = ":memory:";
// Changes at every start of the machine: the volatile keys of an older one are gone.
constexpr char kBootIdPath[] = "/proc/sys/kernel/random/boot_id";
constexpr size_t kBootIdMaxChars = 64;
constexpr char kOpenLockName[] = "registry.db.lock";
constexpr char kDamagedSuffix[] = ".damaged-";
constexpr int kBusyTimeoutMilliseconds = 10000;
// Each attempt waits up to the busy timeout; a writer of another process that keeps the
// lock longer than all of them together is reported as a lock violation.
constexpr int kBeginAttempts = 3;
// The registry holds the user's settings and profiles: its folder, database, journal files
// (which SQLite makes with the database's mode) and lock are the user's alone.
constexpr mode_t kPrivateFileMode = 0600;
constexpr std::filesystem::perms kPrivateFolderPerms = std::filesystem::perms::owner_all;
// Marks a database as ours ("VNRG"): a database file of any other kind counts as damaged.
constexpr int kApplicationId = 0x564E5247;
constexpr const char* kHiveNames[RegistryStore::kHiveCount] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS"};

// Transaction statements, kept prepared by their address.
constexpr char kBeginRead[] = "BEGIN";
constexpr char kBeginWrite[] = "BEGIN IMMEDIATE";
constexpr char kCommit[] = "COMMIT";
constexpr char kRollback[] = "ROLLBACK";

// The tables of keys and values, in the durable ("main") or the volatile ("vol") database.
std::string SchemaIn(const std::string& database) {
  return "CREATE TABLE IF NOT EXISTS " + database +
         ".keys("
         "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
         "  parent INTEGER NOT NULL,"
         "  name TEXT NOT NULL,"
         "  folded TEXT NOT NULL,"
         "  class TEXT NOT NULL DEFAULT '',"
         "  written INTEGER NOT NULL,"
         "  UNIQUE(parent, folded));"
         "CREATE TABLE IF NOT EXISTS " +
         database +
         ".vals("
         "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
         "  key INTEGER NOT NULL,"
         "  name TEXT NOT NULL,"
         "  folded TEXT NOT NULL,"
         "  type INTEGER NOT NULL,"
         "  data BLOB NOT NULL,"
         "  UNIQUE(key, folded));";
}
// The volatile database also records the start of the machine its keys belong to.
constexpr char kVolatileBootSchema[] = "CREATE TABLE IF NOT EXISTS vol.boot(id TEXT NOT NULL)";

// One prepared statement, reset and finalised when it goes out of scope, so that no read
// transaction outlives the call (another process's commits stay visible). A statement of the
// store's kept ones is only reset and cleared: preparing it anew for every call would cost
// more than the lookup it runs.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    result_ = db != nullptr ? sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) : SQLITE_CANTOPEN;
  }
  // The kept statement of the text when it is free (one in use, say by a caller further up,
  // is not shared: this one is prepared for itself).
  Statement(std::deque<RegistryStore::KeptStatement>& kept, sqlite3* db, const char* sql) {
    if (db == nullptr) {  // a database in memory that could not be made
      result_ = SQLITE_CANTOPEN;
      return;
    }
    for (RegistryStore::KeptStatement& candidate : kept) {
      if (candidate.sql != sql || candidate.db != db) continue;
      if (candidate.inUse) break;
      candidate.inUse = true;
      kept_ = &candidate;
      statement_ = candidate.statement;
      result_ = SQLITE_OK;
      return;
    }
    result_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    if (result_ != SQLITE_OK || !statement_) return;
    for (const RegistryStore::KeptStatement& candidate : kept) {
      if (candidate.sql == sql && candidate.db == db) return;  // the kept one is in use
    }
    try {
      kept.push_back({db, sql, statement_, true});
      kept_ = &kept.back();
    } catch (const std::bad_alloc&) {
      // Not kept: finalised as an own statement.
    }
  }
  ~Statement() {
    if (!kept_) {
      sqlite3_finalize(statement_);
      return;
    }
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    kept_->inUse = false;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return result_ == SQLITE_OK; }
  int result() const { return result_; }
  Statement& Bind(int index, int64_t value) {
    if (ok()) result_ = sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Statement& Bind(int index, std::string_view text) {
    if (ok()) result_ = sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int index, const BYTE* data, size_t size) {
    static const BYTE kEmpty = 0;  // a zero-length blob, not NULL
    if (ok()) {
      result_ = sqlite3_bind_blob64(statement_, index, size > 0 ? data : &kEmpty, size, SQLITE_TRANSIENT);
    }
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() {
    if (!ok()) return result_;
    int stepped = sqlite3_step(statement_);
    if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) result_ = stepped;
    return stepped;
  }
  int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }
  std::u16string Text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? Utf8ToUtf16(std::string_view(text, sqlite3_column_bytes(statement_, column))) : std::u16string();
  }
  std::vector<BYTE> Blob(int column) {
    const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(statement_, column));
    int size = sqlite3_column_bytes(statement_, column);
    return data && size > 0 ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  RegistryStore::KeptStatement* kept_ = nullptr;
  int result_;
};

std::string Folded(std::u16string_view name) { return Utf16ToUtf8(FoldCase(name)); }

int64_t Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

FILETIME FileTimeOf(int64_t value) {
  auto bits = static_cast<uint64_t>(value);
  return FILETIME{static_cast<DWORD>(bits & 0xFFFFFFFF), static_cast<DWORD>(bits >> 32)};
}

bool IsDamage(int result) {
  int primary = result & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Runs a pragma or statement that may return rows, discarding them.
int Run(sqlite3* db, const char* sql) {
  Statement statement(db, sql);
  int stepped;
  while ((stepped = statement.Step()) == SQLITE_ROW) {
  }
  return statement.ok() ? SQLITE_OK : statement.result();
}

// Makes an absent database file empty and private before SQLite opens it; SQLite would make
// it with the umask's mode, readable by every user. True when the file was made.
bool CreatePrivateFile(const std::string& path) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Runs the statements of a text one after another, discarding what they return.
int RunAll(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  sqlite3_free(message);
  return result;
}

// SQLITE_CORRUPT unless quick_check of the database says "ok" and the database is empty or
// carries the registry's application id; *marked tells whether it carries it.
int CheckDatabase(sqlite3* db, const std::string& database, bool* marked) {
  Statement check(db, ("PRAGMA " + database + ".quick_check").c_str());
  if (check.Step() != SQLITE_ROW || check.Text(0) != u"ok") return check.ok() ? SQLITE_CORRUPT : check.result();
  Statement id(db, ("PRAGMA " + database + ".application_id").c_str());
  Statement tables(db, ("SELECT count(*) FROM " + database + ".sqlite_master").c_str());
  if (id.Step() != SQLITE_ROW || tables.Step() != SQLITE_ROW) return !id.ok() ? id.result() : tables.result();
  if (tables.Int(0) > 0 && id.Int(0) != kApplicationId) return SQLITE_CORRUPT;  // somebody else's database
  *marked = id.Int(0) == kApplicationId;
  return SQLITE_OK;
}

// Marks a database as the registry's, once: setting it again would commit at every open.
int MarkDatabase(sqlite3* db, const std::string& database) {
  return Run(db, ("PRAGMA " + database + ".application_id=" + std::to_string(kApplicationId)).c_str());
}

// This start of the machine, "" when the host does not say.
std::string ReadBootId() {
  char text[kBootIdMaxChars + 1] = {};
  FILE* file = fopen(kBootIdPath, "re");
  if (file == nullptr) return {};
  size_t got = fread(text, 1, kBootIdMaxChars, file);
  fclose(file);
  std::string id(text, got);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// Opens and checks one database file (or memory). SQLITE_CORRUPT when it is damaged or is
// not a registry database.
int OpenAndCheck(const std::string& path, sqlite3** out) {
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                               nullptr);
  if (result != SQLITE_OK) {
    sqlite3_close(db);
    return result;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
  sqlite3_extended_result_codes(db, 1);
  bool inMemory = path == ":memory:";
  bool marked = false;  // the file carries the registry's application id already
  if (!inMemory) {
    result = Run(db, "PRAGMA main.journal_mode=WAL");
    // In WAL mode NORMAL syncs at checkpoints only: a crash may lose the last commits but
    // never damages the database, and every registry write no longer waits for the disk.
    if (result == SQLITE_OK) result = Run(db, "PRAGMA main.synchronous=NORMAL");
    if (result == SQLITE_OK) result = CheckDatabase(db, "main", &marked);
  }
  if (result == SQLITE_OK) result = RunAll(db, SchemaIn("main"));
  if (result == SQLITE_OK && !inMemory && !marked) result = MarkDatabase(db, "main");
  if (result != SQLITE_OK) {
    sqlite3_close(db);
    return result;
  }
  *out = db;
  return SQLITE_OK;
}

// Attaches the volatile database as "vol" and checks it; SQLITE_CORRUPT when it is damaged
// or not the registry's.
int AttachVolatile(sqlite3* db, const std::string& path) {
  Statement attach(db, "ATTACH DATABASE ?1 AS vol");
  attach.Bind(1, path).Step();
  if (!attach.ok()) return attach.result();
  if (path == kInMemory) return RunAll(db, SchemaIn("vol") + kVolatileBootSchema);
  // Never synced: its keys do not outlive the machine's start, and a crash that damages the
  // file loses only them (the file is started anew), never a durable key.
  int result = Run(db, "PRAGMA vol.journal_mode=WAL");
  if (result == SQLITE_OK) result = Run(db, "PRAGMA vol.synchronous=OFF");
  bool marked = false;
  if (result == SQLITE_OK) result = CheckDatabase(db, "vol", &marked);
  if (result == SQLITE_OK) result = RunAll(db, SchemaIn("vol") + kVolatileBootSchema);
  if (result == SQLITE_OK && !marked) result = MarkDatabase(db, "vol");
  return result;
}

// Empties the volatile keys when they belong to an earlier start of the machine (or
// `startEmpty` says so: the durable keys they hang from are new), and numbers them from
// kFirstVolatileKeyId. Writes nothing when they are current.
int RenewVolatileKeys(sqlite3* db, bool startEmpty) {
  std::string bootId = ReadBootId();
  Statement recorded(db, "SELECT id FROM vol.boot");
  int stepped = recorded.Step();
  if (!recorded.ok()) return recorded.result();
  if (!startEmpty && stepped == SQLITE_ROW && recorded.Text(0) == Utf8ToUtf16(bootId)) return SQLITE_OK;
  int result = Run(db, "BEGIN");
  if (result != SQLITE_OK) return result;
  result = RunAll(db, "DELETE FROM vol.vals; DELETE FROM vol.keys; DELETE FROM vol.boot;");
  if (result == SQLITE_OK) result = Statement(db, "INSERT INTO vol.boot(id) VALUES(?1)").Bind(1, bootId).Step() == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
  if (result == SQLITE_OK) {
    Statement sequence(db,
                       "INSERT INTO vol.sqlite_sequence(name, seq) SELECT 'keys', ?1 "
                       "WHERE NOT EXISTS (SELECT 1 FROM vol.sqlite_sequence WHERE name = 'keys')");
    if (sequence.Bind(1, kFirstVolatileKeyId - 1).Step() != SQLITE_DONE) result = sequence.result();
  }
  Run(db, result == SQLITE_OK ? "COMMIT" : "ROLLBACK");
  return result;
}

// Removes a volatile database and its journal files: what it held is given up.
void RemoveVolatileFiles(const std::string& path) {
  unlink(path.c_str());
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
}

// Attaches the volatile keys to a durable database: in memory beside one in memory, else from
// the file in the host folder, started anew when it is damaged.
int OpenVolatile(sqlite3* db, const std::string& hostFolder, bool startEmpty) {
  if (hostFolder.empty()) {
    int result = AttachVolatile(db, kInMemory);
    return result == SQLITE_OK ? RenewVolatileKeys(db, true) : result;
  }
  std::string path = hostFolder + "/" + kVolatileDatabaseName;
  CreatePrivateFile(path);
  int result = AttachVolatile(db, path);
  if (IsDamage(result)) {
    fprintf(stderr, "vnplatform: the volatile registry keys in %s were damaged; they were started anew\n", path.c_str());
    Run(db, "DETACH DATABASE vol");
    RemoveVolatileFiles(path);
    CreatePrivateFile(path);
    result = AttachVolatile(db, path);
    startEmpty = true;
  }
  return result == SQLITE_OK ? RenewVolatileKeys(db, startEmpty) : result;
}

std::string DamagedName(const std::string& path) {
  char stamp[32];
  time_t now = time(nullptr);
  tm utc;
  gmtime_r(&now, &utc);
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string name = path;
  name.append(kDamagedSuffix).append(stamp);
  std::error_code ignored;
  if (std::filesystem::exists(name, ignored)) name.append("-").append(std::to_string(getpid()));
  return name;
}

// Moves a damaged database and its write-ahead log aside, under one new name.
bool SetAside(const std::string& path, std::string* asideName) {
  *asideName = DamagedName(path);
  if (rename(path.c_str(), asideName->c_str()) != 0) return false;
  rename((path + "-wal").c_str(), (*asideName + "-wal").c_str());
  unlink((path + "-shm").c_str());
  return true;
}

// The one of two texts of a statement that reads or writes the database `key` lives in.
const char* For(int64_t key, const char* durable, const char* volatileKeys) {
  return IsVolatileKey(key) ? volatileKeys : durable;
}

}  // namespace

RegistryStore& RegistryStore::Instance() {
  static RegistryStore* store = [] {
    // SQLite's counts of its memory take a process-wide lock at every allocation; nothing here
    // reads them. Only possible before SQLite's first use in the process, else left as it is.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    auto* created = new RegistryStore;  // lives until exit: handles may be closed late
    created->UseFolder("");
    return created;
  }();
  return *store;
}

DWORD RegistryStore::ErrorOf(int result) {
  switch (result & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_LOCK_VIOLATION;
    case SQLITE_READONLY:
    case SQLITE_PERM: return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_CONSTRAINT: return ERROR_ALREADY_EXISTS;  // a unique name taken, not damage
    case SQLITE_IOERR: return ERROR_CANTWRITE;
    default: return ERROR_BADDB;
  }
}

DWORD RegistryStore::Open(const std::string& hostFolder, sqlite3** db) {
  if (hostFolder.empty()) {
    int result = OpenAndCheck(kInMemory, db);
    if (result == SQLITE_OK) result = OpenVolatile(*db, hostFolder, true);
    if (result != SQLITE_OK && *db != nullptr) {
      sqlite3_close(*db);
      *db = nullptr;
    }
    return ErrorOf(result);
  }
  std::error_code made;
  if (std::filesystem::create_directories(hostFolder, made)) {
    std::filesystem::permissions(hostFolder, kPrivateFolderPerms, std::filesystem::perm_options::replace, made);
  }
  if (made) return ERROR_PATH_NOT_FOUND;
  // One process at a time checks the file and sets a damaged one aside, so that a second
  // process cannot move away the fresh database the first has just started.
  std::string lockPath = hostFolder + "/" + kOpenLockName;
  int lockFd = open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (lockFd < 0) return ERROR_CANTOPEN;
  flock(lockFd, LOCK_EX);
  std::string path = hostFolder + "/" + kDatabaseName;
  // Volatile keys hang from durable ones by id: below a new durable database they would hang
  // from keys that are not theirs.
  bool durableIsNew = CreatePrivateFile(path);
  int result = OpenAndCheck(path, db);
  DWORD error = ErrorOf(result);
  if (IsDamage(result)) {
    durableIsNew = true;
    std::string aside;
    if (!SetAside(path, &aside)) {
      error = ERROR_REGISTRY_CORRUPT;
      fprintf(stderr, "vnplatform: the registry database %s is damaged and could not be moved aside\n", path.c_str());
    } else {
      fprintf(stderr, "vnplatform: the registry database %s was damaged; it was kept as %s and a new one started\n",
              path.c_str(), aside.c_str());
      error = ErrorOf(OpenAndCheck(path, db));
      if (error == ERROR_SUCCESS) error = ERROR_REGISTRY_CORRUPT;  // working, but the caller must hear of it
    }
  }
  if (*db != nullptr) {
    int attached = OpenVolatile(*db, hostFolder, durableIsNew);
    if (attached != SQLITE_OK) {
      sqlite3_close(*db);
      *db = nullptr;
      error = ErrorOf(attached);
    }
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  return error;
}

DWORD RegistryStore::OpenWithRoots(const std::string& hostFolder, sqlite3** out, int64_t roots[kHiveCount]) {
  *out = nullptr;
  sqlite3* db = nullptr;
  DWORD error = Open(hostFolder, &db);
  if (db == nullptr) return error;
  for (int hive = 0; hive < kHiveCount; ++hive) {
    // Looked up before it is inserted: an insert that is ignored still commits (and syncs).
    Statement present(db, "SELECT id FROM keys WHERE parent = 0 AND folded = ?1");
    if (present.Bind(1, kHiveNames[hive]).Step() == SQLITE_ROW) {
      roots[hive] = present.Int(0);
      continue;
    }
    Statement insert(db, "INSERT OR IGNORE INTO keys(parent, name, folded, written) VALUES(0, ?1, ?1, ?2)");
    insert.Bind(1, kHiveNames[hive]).Bind(2, Now()).Step();
    Statement select(db, "SELECT id FROM keys WHERE parent = 0 AND folded = ?1");
    if (select.Bind(1, kHiveNames[hive]).Step() != SQLITE_ROW) {
      DWORD failure = ErrorOf(insert.ok() ? select.result() : insert.result());
      sqlite3_close(db);
      return failure == ERROR_SUCCESS ? ERROR_BADDB : failure;
    }
    roots[hive] = select.Int(0);
  }
  *out = db;
  return error;
}

void RegistryStore::Switch(sqlite3* db, bool inMemory, const int64_t roots[kHiveCount]) {
  DropKeptStatements();
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = db;
  inMemory_ = inMemory;
  for (int hive = 0; hive < kHiveCount; ++hive) roots_[hive] = roots[hive];
}

DWORD RegistryStore::UseFolder(const std::string& hostFolder) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (hostFolder.empty()) {
    // A fresh database in memory, made at its first use (Db()): a process that goes on to a
    // data folder, or leaves it at its end, never needs one.
    const int64_t none[kHiveCount] = {0, 0, 0};
    Switch(nullptr, true, none);
    memoryPending_ = true;
    ++generation_;
    return ERROR_SUCCESS;
  }
  sqlite3* db = nullptr;
  int64_t roots[kHiveCount] = {0, 0, 0};
  DWORD error = OpenWithRoots(hostFolder, &db, roots);
  if (db == nullptr) return error;
  Switch(db, false, roots);
  memoryPending_ = false;
  ++generation_;
  return error;
}

sqlite3* RegistryStore::Db() {
  if (!memoryPending_) return db_;
  sqlite3* db = nullptr;
  int64_t roots[kHiveCount] = {0, 0, 0};
  OpenWithRoots("", &db, roots);
  if (db == nullptr) return nullptr;  // asked again at the next use
  Switch(db, true, roots);
  memoryPending_ = false;
  return db_;
}

void RegistryStore::DropKeptStatements() {
  for (KeptStatement& kept : kept_) sqlite3_finalize(kept.statement);
  kept_.clear();
}

int64_t RegistryStore::HiveRoot(RegistryHive hive) {
  Db();  // the database in memory numbers its roots when it is made
  return roots_[static_cast<int>(hive)];
}


bool RegistryStore::ReadStamp(RegistryStamp* stamp, bool withVolatile) {
  BeginRead();
  // data_version changes when another connection commits (a database in memory has no
  // other); this connection's own writes are counted by the write transactions.
  if (inMemory_) {
    *stamp = RegistryStamp{generation_, writes_, 0};
    return true;
  }
  // Each database counts the other connections' commits: their sum changes with either.
  Statement version(kept_, Db(), "PRAGMA main.data_version");
  if (version.Step() != SQLITE_ROW) return false;
  int64_t dataVersion = version.Int(0);
  if (withVolatile) {
    Statement volatileVersion(kept_, Db(), "PRAGMA vol.data_version");
    if (volatileVersion.Step() != SQLITE_ROW) return false;
    dataVersion += volatileVersion.Int(0);
  }
  *stamp = RegistryStamp{generation_, writes_, dataVersion};
  return true;
}

DWORD RegistryStore::Execute(const char* sql) {
  // Kept: transactions begin and end at nearly every registry call.
  Statement statement(kept_, Db(), sql);
  while (statement.Step() == SQLITE_ROW) {
  }
  return ErrorOf(statement.ok() ? SQLITE_OK : statement.result());
}

bool RegistryStore::KeyExists(int64_t key) {
  BeginRead();
  Statement statement(kept_, Db(), For(key, "SELECT 1 FROM main.keys WHERE id = ?1", "SELECT 1 FROM vol.keys WHERE id = ?1"));
  return statement.Bind(1, key).Step() == SQLITE_ROW;
}

DWORD RegistryStore::FindChild(int64_t parent, std::u16string_view name, int64_t* child) {
  BeginRead();
  std::string folded = Folded(name);
  // A durable parent's children are mostly durable: the volatile ones are asked only when
  // no durable one has the name (a name is taken once among both).
  const char* const kFind[] = {"SELECT id FROM main.keys WHERE parent = ?1 AND folded = ?2",
                               "SELECT id FROM vol.keys WHERE parent = ?1 AND folded = ?2"};
  for (size_t i = IsVolatileKey(parent) ? 1 : 0; i < std::size(kFind); ++i) {
    Statement statement(kept_, Db(), kFind[i]);
    int stepped = statement.Bind(1, parent).Bind(2, folded).Step();
    if (stepped == SQLITE_ROW) {
      *child = statement.Int(0);
      return ERROR_SUCCESS;
    }
    if (stepped != SQLITE_DONE) return ErrorOf(statement.result());
  }
  return ERROR_FILE_NOT_FOUND;
}

DWORD RegistryStore::FindPath(int64_t start, const std::vector<std::u16string>& parts, int64_t* key) {
  int64_t current = start;
  for (const std::u16string& part : parts) {
    DWORD error = FindChild(current, part, &current);
    if (error != ERROR_SUCCESS) return error;
  }
  *key = current;
  return ERROR_SUCCESS;
}

DWORD RegistryStore::ReadKey(int64_t key, RegistryKeyRow* row) {
  BeginRead();
  Statement statement(kept_, Db(),
                      For(key, "SELECT id, name, class, written FROM main.keys WHERE id = ?1",
                          "SELECT id, name, class, written FROM vol.keys WHERE id = ?1"));
  int stepped = statement.Bind(1, key).Step();
  if (stepped != SQLITE_ROW) return stepped == SQLITE_DONE ? ERROR_KEY_DELETED : ErrorOf(statement.result());
  row->id = statement.Int(0);
  row->name = statement.Text(1);
  row->keyClass = statement.Text(2);
  row->written = FileTimeOf(statement.Int(3));
  return ERROR_SUCCESS;
}

DWORD RegistryStore::Children(int64_t key, std::vector<RegistryKeyRow>* children) {
  BeginRead();
  children->clear();
  Statement statement(kept_, Db(),
                      "SELECT id, name, class, written, folded FROM main.keys WHERE parent = ?1 UNION ALL "
                      "SELECT id, name, class, written, folded FROM vol.keys WHERE parent = ?1 ORDER BY 5");
  statement.Bind(1, key);
  while (statement.Step() == SQLITE_ROW) {
    children->push_back({statement.Int(0), statement.Text(1), statement.Text(2), FileTimeOf(statement.Int(3))});
  }
  return ErrorOf(statement.result());
}

DWORD RegistryStore::ReadValue(int64_t key, std::u16string_view name, RegistryValueRow* value) {
  BeginRead();
  Statement statement(kept_, Db(),
                      For(key, "SELECT name, type, data FROM main.vals WHERE key = ?1 AND folded = ?2",
                          "SELECT name, type, data FROM vol.vals WHERE key = ?1 AND folded = ?2"));
  int stepped = statement.Bind(1, key).Bind(2, Folded(name)).Step();
  if (stepped != SQLITE_ROW) return stepped == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ErrorOf(statement.result());
  value->name = statement.Text(0);
  value->type = static_cast<DWORD>(statement.Int(1));
  value->data = statement.Blob(2);
  return ERROR_SUCCESS;
}

DWORD RegistryStore::Values(int64_t key, std::vector<RegistryValueRow>* values) {
  BeginRead();
  values->clear();
  Statement statement(kept_, Db(),
                      For(key, "SELECT name, type, data FROM main.vals WHERE key = ?1 ORDER BY id",
                          "SELECT name, type, data FROM vol.vals WHERE key = ?1 ORDER BY id"));
  statement.Bind(1, key);
  while (statement.Step() == SQLITE_ROW) {
    values->push_back({statement.Text(0), static_cast<DWORD>(statement.Int(1)), statement.Blob(2)});
  }
  return ErrorOf(statement.result());
}

DWORD RegistryStore::CreateChild(int64_t parent, std::u16string_view name, std::u16string_view keyClass,
                                 bool isVolatile, int64_t* child, bool* created) {
  *created = false;
  Statement statement(kept_, Db(),
                      isVolatile ? "INSERT INTO vol.keys(parent, name, folded, class, written) VALUES(?1, ?2, ?3, ?4, ?5)"
                                 : "INSERT INTO main.keys(parent, name, folded, class, written) VALUES(?1, ?2, ?3, ?4, ?5)");
  statement.Bind(1, parent).Bind(2, Utf16ToUtf8(name)).Bind(3, Folded(name)).Bind(4, Utf16ToUtf8(keyClass)).Bind(5, Now());
  if (statement.Step() != SQLITE_DONE) {
    // The unique (parent, name) says the key is there: open it, as creating an existing key does.
    if ((statement.result() & 0xFF) == SQLITE_CONSTRAINT) return FindChild(parent, name, child);
    return ErrorOf(statement.result());
  }
  *child = sqlite3_last_insert_rowid(Db());
  *created = true;
  // A durable key's time stays when a volatile child comes: touching it would write (and at
  // the next checkpoint sync) the durable database for a key that is never kept there.
  return isVolatile && !IsVolatileKey(parent) ? ERROR_SUCCESS : Touch(parent);
}

DWORD RegistryStore::WriteValue(int64_t key, std::u16string_view name, DWORD type, const BYTE* data, size_t size) {
  // An existing value keeps its place in the enumeration order and the case of its name.
  Statement update(kept_, Db(),
                   For(key, "UPDATE main.vals SET type = ?3, data = ?4 WHERE key = ?1 AND folded = ?2",
                       "UPDATE vol.vals SET type = ?3, data = ?4 WHERE key = ?1 AND folded = ?2"));
  if (update.Bind(1, key).Bind(2, Folded(name)).Bind(3, type).BindBlob(4, data, size).Step() != SQLITE_DONE) {
    return ErrorOf(update.result());
  }
  if (sqlite3_changes(Db()) == 0) {
    Statement insert(kept_, Db(),
                     For(key, "INSERT INTO main.vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)",
                         "INSERT INTO vol.vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"));
    insert.Bind(1, key).Bind(2, Utf16ToUtf8(name)).Bind(3, Folded(name)).Bind(4, type).BindBlob(5, data, size);
    if (insert.Step() != SQLITE_DONE) return ErrorOf(insert.result());
  }
  return Touch(key);
}

DWORD RegistryStore::DeleteValue(int64_t key, std::u16string_view name) {
  Statement statement(kept_, Db(),
                      For(key, "DELETE FROM main.vals WHERE key = ?1 AND folded = ?2",
                          "DELETE FROM vol.vals WHERE key = ?1 AND folded = ?2"));
  if (statement.Bind(1, key).Bind(2, Folded(name)).Step() != SQLITE_DONE) return ErrorOf(statement.result());
  if (sqlite3_changes(Db()) == 0) return ERROR_FILE_NOT_FOUND;
  return Touch(key);
}

DWORD RegistryStore::DeleteSubtree(int64_t key, bool keepKey) {
  // The volatile keys below: the volatile children of the durable keys of the tree, and
  // theirs (a volatile key has only volatile ones). Deleted first, while the durable keys
  // they hang from are still there to find them by.
  static constexpr char kVolatileTree[] =
      "WITH RECURSIVE durable(id) AS (SELECT ?1 UNION ALL "
      "  SELECT main.keys.id FROM main.keys JOIN durable ON main.keys.parent = durable.id),"
      " tree(id) AS (SELECT id FROM vol.keys WHERE id = ?1 OR parent IN durable UNION "
      "  SELECT vol.keys.id FROM vol.keys JOIN tree ON vol.keys.parent = tree.id) ";
  static constexpr char kDurableTree[] =
      "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
      "  SELECT main.keys.id FROM main.keys JOIN tree ON main.keys.parent = tree.id) ";
  for (const char* database : {"vol", "main"}) {
    bool volatileKeys = std::string_view(database) == "vol";
    if (!volatileKeys && IsVolatileKey(key)) break;
    std::string tree = volatileKeys ? kVolatileTree : kDurableTree;
    Statement values(Db(), (tree + "DELETE FROM " + database + ".vals WHERE key IN tree").c_str());
    if (values.Bind(1, key).Step() != SQLITE_DONE) return ErrorOf(values.result());
    Statement keys(Db(), (tree + "DELETE FROM " + database + ".keys WHERE id IN tree AND id <> ?2").c_str());
    if (keys.Bind(1, key).Bind(2, keepKey ? key : 0).Step() != SQLITE_DONE) return ErrorOf(keys.result());
  }
  return keepKey ? Touch(key) : ERROR_SUCCESS;
}

DWORD RegistryStore::Touch(int64_t key) {
  Statement statement(kept_, Db(),
                      For(key, "UPDATE main.keys SET written = ?2 WHERE id = ?1",
                          "UPDATE vol.keys SET written = ?2 WHERE id = ?1"));
  return statement.Bind(1, key).Bind(2, Now()).Step() == SQLITE_DONE ? ERROR_SUCCESS : ErrorOf(statement.result());
}

void RegistryStore::EndRead() {
  if (!readOpen_) return;
  readOpen_ = false;
  Execute(kCommit);
}

void RegistryStore::BeginRead() {
  // Begun at a scope's first read, so that a call that reads nothing (an enumeration's next
  // step) runs no statement. A database in memory has no file locks to save; a read inside a
  // write transaction reads in it.
  if (readScopes_ == 0 || readOpen_ || inMemory_ || sqlite3_get_autocommit(db_) == 0) return;
  readOpen_ = Execute(kBeginRead) == ERROR_SUCCESS;
}

RegistryStore::ReadScope::ReadScope(RegistryStore& store) : store_(store) { ++store_.readScopes_; }

RegistryStore::ReadScope::~ReadScope() {
  if (--store_.readScopes_ == 0) store_.EndRead();
}

RegistryStore::WriteTransaction::WriteTransaction(RegistryStore& store) : store_(store), open_(false) {
  ++store_.writes_;  // rows may change from here on
  ++store_.writers_;
  // A write must start from the latest commit, not the snapshot the call's reads had.
  store_.EndRead();
  // Another process's writer may outlast one busy timeout (or SQLite may refuse to wait,
  // say while it recovers the log): try again a bounded number of times.
  for (int attempt = 0; attempt < kBeginAttempts; ++attempt) {
    status_ = store_.Execute(kBeginWrite);
    if (status_ != ERROR_LOCK_VIOLATION) break;
  }
  open_ = status_ == ERROR_SUCCESS;
}

RegistryStore::WriteTransaction::~WriteTransaction() {
  if (open_) store_.Execute(kRollback);
  ++store_.writes_;  // a list read inside the transaction is not the committed one
  --store_.writers_;
}

DWORD RegistryStore::WriteTransaction::Commit() {
  if (!open_) return status_;
  StopIfTestSaysSo();
  DWORD error = store_.Execute(kCommit);
  if (error == ERROR_SUCCESS) open_ = false;
  return error;
}

}  // namespace vnp

// Where the registry lives: one SQLite database per process (in memory, or shared through a
// file in the data folder), its schema, and the key and value rows the registry functions
// work on. Callers hold the store's lock for the whole of one registry call; a change of
// several rows runs in one write transaction.
//
// Schema: keys(id, parent, name, folded, class, written) with one row per key (parent 0
// for the hive roots) and values(id, key, name, folded, type, data); "folded" is the
// upper-cased name that lookups compare, ids are never reused, so a handle to a deleted
// key can tell.
//
// Volatile keys live in a second database attached to the same connection ("vol", a file
// beside the durable one, never synced, emptied when the machine has restarted), in tables
// of the same shape whose ids start at kFirstVolatileKeyId: the id alone tells where a key
// and its values are. A volatile key may sit below a durable one, never the other way.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/types.h"
#include "platform/win32/registry/registry_stamp.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vnp {

enum class RegistryHive { LocalMachine, CurrentUser, Users };

struct RegistryValueRow {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct RegistryKeyRow {
  int64_t id = 0;
  std::u16string name;
  std::u16string keyClass;
  FILETIME written{};
};

// Durable key ids stay below this; volatile ones start here.
constexpr int64_t kFirstVolatileKeyId = int64_t{1} << 48;
inline bool IsVolatileKey(int64_t key) { return key >= kFirstVolatileKeyId; }

class RegistryStore {
 public:
  static constexpr int kHiveCount = 3;

  static RegistryStore& Instance();

  // A statement the store keeps prepared for one of the reads and writes every registry call
  // makes, known by the address of its text; reset after each use, so that it holds no read
  // transaction between calls.
  struct KeptStatement {
    sqlite3* db = nullptr;
    const char* sql = nullptr;
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
  };

  // Held for the whole of one registry call.
  std::recursive_mutex& mutex() { return mutex_; }
  // Changes whenever the database is switched; handles of another generation are stale.
  uint64_t generation() const { return generation_; }

  // Switches to the database in a host folder ("" for a fresh one in memory, made at its
  // first use). See vnhost::UseDataFolder for the results.
  DWORD UseFolder(const std::string& hostFolder);

  int64_t HiveRoot(RegistryHive hive);

  // The present stamp; false when it cannot be read (nothing read earlier may be used then).
  // Another process's commits of volatile keys count with `withVolatile` only.
  bool ReadStamp(RegistryStamp* stamp, bool withVolatile);
  // The stamp with another process's commits as they were at `known`'s reading: this
  // process's own writes and switches of database still show. For a walk through a list
  // that has begun, which need not ask the database again at each step.
  RegistryStamp LocalStamp(const RegistryStamp& known) const { return {generation_, writes_, known.dataVersion}; }
  // Whether a write transaction is open: rows may change without the stamp changing until it
  // ends, so nothing read then may be kept.
  bool Writing() const { return writers_ > 0; }

  // Reads. Each returns ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or a store error.
  bool KeyExists(int64_t key);
  DWORD FindChild(int64_t parent, std::u16string_view name, int64_t* child);
  DWORD FindPath(int64_t start, const std::vector<std::u16string>& parts, int64_t* key);
  DWORD ReadKey(int64_t key, RegistryKeyRow* row);
  DWORD Children(int64_t key, std::vector<RegistryKeyRow>* children);  // by folded name
  DWORD ReadValue(int64_t key, std::u16string_view name, RegistryValueRow* value);
  DWORD Values(int64_t key, std::vector<RegistryValueRow>* values);  // in the order they were added

  // Writes; call inside a WriteTransaction.
  // A child that exists already (another process created it) is answered, with *created false.
  // The caller checks that a durable child is not asked for below a volatile parent.
  DWORD CreateChild(int64_t parent, std::u16string_view name, std::u16string_view keyClass, bool isVolatile,
                    int64_t* child, bool* created);
  DWORD WriteValue(int64_t key, std::u16string_view name, DWORD type, const BYTE* data, size_t size);
  DWORD DeleteValue(int64_t key, std::u16string_view name);
  DWORD DeleteSubtree(int64_t key, bool keepKey);  // the key's sub-keys and values, and the key
  DWORD Touch(int64_t key);                        // its last-write time is now

  // The reads of one registry call in one read transaction, begun by the first read: one
  // snapshot, and the database file's locks taken once rather than by every statement. Nests;
  // a write transaction begun inside ends it first (the reads after the write see the write).
  class ReadScope {
   public:
    explicit ReadScope(RegistryStore& store);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    RegistryStore& store_;
  };

  class WriteTransaction {
   public:
    explicit WriteTransaction(RegistryStore& store);
    ~WriteTransaction();
    DWORD status() const { return status_; }  // ERROR_SUCCESS when the transaction began
    DWORD Commit();

   private:
    RegistryStore& store_;
    DWORD status_;
    bool open_;
  };

  // A SQLite result code as a Win32 error.
  static DWORD ErrorOf(int result);

 private:
  RegistryStore() = default;
  DWORD Open(const std::string& hostFolder, sqlite3** db);
  // Open, and the hive roots found or made; *db stays null on failure.
  DWORD OpenWithRoots(const std::string& hostFolder, sqlite3** db, int64_t roots[kHiveCount]);
  // Closes the database in use (its kept statements first) and takes `db` in its place.
  void Switch(sqlite3* db, bool inMemory, const int64_t roots[kHiveCount]);
  // The database in use, the pending one in memory made now; null when it cannot be made.
  sqlite3* Db();
  DWORD Execute(const char* sql);

  // Finalises the kept statements, before their database closes.
  void DropKeptStatements();
  // Begins the read transaction of the ReadScopes alive, if none is open; ends it.
  void BeginRead();
  void EndRead();

  std::recursive_mutex mutex_;
  sqlite3* db_ = nullptr;
  bool inMemory_ = false;  // private to this connection
  bool memoryPending_ = false;  // the database in memory is made at its first use
  std::deque<KeptStatement> kept_;  // a deque: a statement in use keeps its place as others are added
  uint64_t generation_ = 0;
  uint64_t writes_ = 0;  // write transactions begun and ended
  int writers_ = 0;        // write transactions alive
  int readScopes_ = 0;     // ReadScopes alive
  bool readOpen_ = false;  // the outermost ReadScope's transaction is open
  int64_t roots_[kHiveCount] = {0, 0, 0};
};

}  // namespace vnp

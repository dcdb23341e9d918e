// The server model: one server's objects with their containers, contents, access lists,
// versions and locks, and the operations the client performs on them for its current user.
// Every change is reported to the change listeners and written to the attached store.
// Thread-safe: one lock guards the whole model; readers get copies (contents are shared),
// or read in place through a ReadView that holds the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/classes.h"
#include "model/server_item.h"

namespace vnclient::model {

struct ServerInfo {
  uint32_t id = 1;
  std::string name;
  std::string url;  // base URL, ending in "vncgi/vn.py/"
  uint32_t version = 0x60000;
  uint32_t currentUser = 0;
  uint32_t root = 0;  // the top container shown for the server
  std::vector<uint32_t> shortcuts;
  bool loadSchemaOnLogon = false;
};

// What an operation answered: a server status and, for -400, the HTTP status beside it.
struct OpResult {
  long status = 0;
  int httpStatus = 0;
  uint32_t id = 0;  // the object created or copied
  bool ok() const { return status == 0; }
};

// HTTP statuses the model answers beside kStatusHttpFailure.
constexpr int kHttpBadRequest = 400;
constexpr int kHttpForbidden = 403;
constexpr int kHttpNotFound = 404;
constexpr int kHttpConflict = 409;
constexpr int kHttpLocked = 423;
constexpr int kHttpInsufficientStorage = 507;  // the store could not keep the change

enum class ChangeKind { kAdded, kModified, kRemoved, kMoved, kRenamed, kContent };

struct ChangeEvent {
  ChangeKind kind = ChangeKind::kModified;
  uint32_t container = 0;  // where the change shows
  uint32_t object = 0;
  uint16_t objectClass = 0;
  std::string containerHandle;
  std::string objectHandle;
};

// Receives model changes, and is where changes are written to be kept. The writes of one
// change come between Begin and End and are kept all or not at all.
class ModelStore {
 public:
  virtual ~ModelStore() = default;
  virtual void Begin() = 0;
  virtual void SaveItem(const ServerItem& item) = 0;
  virtual void RemoveItem(uint32_t id) = 0;
  // False when a write of the change failed (a full disk): then nothing of it is kept.
  virtual bool End() = 0;
  // The items as last kept, which the model takes back after a change that was not kept.
  virtual bool KeptItems(std::vector<ServerItem>& items) = 0;
};

// Everything a model holds, as read from samples or a store before it is taken whole.
struct ModelContents {
  ServerInfo info;
  ClassTable classes;
  std::vector<ServerItem> items;
};

class ServerModel {
 public:
  using ChangeListener = std::function<void(const ChangeEvent&)>;

  ServerModel() = default;
  ServerModel(const ServerModel&) = delete;
  ServerModel& operator=(const ServerModel&) = delete;

  ServerInfo Info() const;
  void SetInfo(const ServerInfo& info);
  ClassTable Classes() const;
  void SetClasses(const ClassTable& classes);

  // Replaces the whole model (no notices, not stored); false when ids repeat or exceed the range.
  bool Reset(ModelContents contents);
  ModelContents Snapshot() const;
  // Loading: puts an item in as it stands (no checks of rights, no notices, not stored).
  bool Insert(ServerItem item);
  size_t Size() const;
  // Every item id, ascending.
  std::vector<uint32_t> Ids() const;

  std::optional<ServerItem> Get(uint32_t id) const;
  std::optional<ServerItem> GetByHandle(std::string_view handle) const;
  std::string HandleOf(const ServerItem& item) const;
  std::string HandleOf(uint32_t id) const;
  std::string ClassNameOf(uint16_t code) const;
  // Display name of a user ("" for 0 or unknown).
  std::string NameOf(uint32_t id) const;

  // Children in the order they were added; sub-items (attachments) are not children.
  std::vector<uint32_t> Children(uint32_t container) const;
  std::vector<uint32_t> SubItems(uint32_t id) const;
  // Containers from the top down to the item's home container (the item excluded).
  std::vector<uint32_t> Lineage(uint32_t id) const;

  // Rights of a user on an item: owner all; else its access list (a user's own entries and
  // those of the groups it belongs to, directly or through groups in groups); an item
  // without a list takes its home container's.
  uint32_t RightsOf(uint32_t user, uint32_t id) const;

  // Operations as the server's current user. A change the store cannot keep answers
  // kHttpInsufficientStorage and is undone.
  // Create goes into a container, or, for a bulletin, under the bulletin it replies to; the
  // user needs the write right there (a topic without its own list has its board's).
  OpResult Create(ServerItem draft, uint32_t container);
  // Replaces the editable fields (texts, dates, properties, attributes, access list).
  OpResult Update(const ServerItem& changed);
  OpResult SetContent(uint32_t id, Bytes content, const std::string& contentType, const std::string& fileName,
                      bool newVersion, const std::string& comment);
  OpResult CopyInto(uint32_t id, uint32_t container);
  OpResult MoveInto(uint32_t id, uint32_t from, uint32_t container);
  OpResult Remove(uint32_t id);
  OpResult Lock(uint32_t id, bool lock);
  // The administrator's edits: an item's access list (the same list again writes nothing), a
  // group's members (users and groups).
  bool SetAccessList(uint32_t id, std::vector<AccessEntry> acl);
  bool SetMembers(uint32_t group, std::vector<uint32_t> members);

  void AddChangeListener(ChangeListener listener);
  void SetStore(ModelStore* store);

  // Items read in place for as long as the view lives: it holds the model's lock, so a
  // reply over many items copies none of them and sees one state of the model.
  class ReadView {
   public:
    explicit ReadView(const ServerModel& model) : model_(model), lock_(model.mutex_) {}
    const ServerInfo& Info() const { return model_.info_; }
    const ClassTable& Classes() const { return model_.classes_; }
    const ServerItem* Find(uint32_t id) const { return model_.Find(id); }
    const ServerItem* FindByHandle(std::string_view handle) const { return model_.FindByHandle(handle); }
    // Children in the order they were added (empty for an unknown container).
    const std::vector<uint32_t>& Children(uint32_t container) const;
    uint32_t RightsOf(uint32_t user, uint32_t id) const { return model_.RightsLocked(user, id); }
    // Appends the item's handle, "Class-N".
    void AppendHandle(std::string& out, const ServerItem& item) const;

   private:
    const ServerModel& model_;
    std::lock_guard<std::recursive_mutex> lock_;
  };

 private:
  ServerItem* Find(uint32_t id);
  const ServerItem* Find(uint32_t id) const;
  const ServerItem* FindByHandle(std::string_view handle) const;
  std::string HandleOfLocked(const ServerItem& item) const;
  uint32_t RightsLocked(uint32_t user, uint32_t id) const;
  bool InGroup(uint32_t user, uint32_t group) const;
  OpResult Denied() const;
  void Notify(ChangeKind kind, uint32_t container, const ServerItem& item);
  void Store(const ServerItem& item);
  // A change's writes to the store; EndChange is false when the store did not keep them, and
  // the model's items are then put back as the store kept them.
  void BeginChange();
  bool EndChange();
  uint32_t NewId();
  void Link(uint32_t child, uint32_t container);
  void Unlink(uint32_t child, uint32_t container);
  uint32_t CopyLocked(const ServerItem& source, uint32_t container, UnixTime now);
  void RemoveLocked(uint32_t id, std::vector<std::pair<uint32_t, ServerItem>>& removed);

  mutable std::recursive_mutex mutex_;
  ServerInfo info_;
  ClassTable classes_;
  std::unordered_map<uint32_t, ServerItem> items_;
  std::unordered_map<uint32_t, std::vector<uint32_t>> children_;
  std::unordered_map<uint32_t, std::vector<uint32_t>> subItems_;
  uint32_t lastId_ = 0;
  std::vector<ChangeListener> listeners_;
  ModelStore* store_ = nullptr;
  int changeDepth_ = 0;  // nested changes (a listener's) write with the outermost one
};

}  // namespace vnclient::model

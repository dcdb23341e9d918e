// The server model kept in a data folder: one SQLite database holding the server, each item
// in its text form and the content bytes of items and versions. Every change the model
// reports is written at once, so that what was uploaded survives a restart.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "model/sample_format.h"
#include "model/server_model.h"

struct sqlite3;

namespace vnclient::model {

constexpr const char* kModelDatabaseName = "VantorialServer.db";

class SqliteModelStore : public ModelStore {
 public:
  SqliteModelStore() = default;
  ~SqliteModelStore() override;
  SqliteModelStore(const SqliteModelStore&) = delete;
  SqliteModelStore& operator=(const SqliteModelStore&) = delete;

  // Opens (creating when missing) the database in the folder.
  bool Open(const std::string& folder, std::string& error);
  // True when the database holds a server.
  bool HasServer() const;
  // Reads the whole model; a damaged record is reported like a faulty sample file.
  bool Load(ModelContents& contents, FormatError& error);
  // Replaces everything stored with the contents.
  bool SaveAll(const ModelContents& contents, std::string& error);
  bool SaveServer(const ServerInfo& info, const ClassTable& classes, std::string& error);

  // ModelStore: called under the model's lock for every change; each change is one
  // transaction, durable when End answers true.
  void Begin() override;
  void SaveItem(const ServerItem& item) override;
  void RemoveItem(uint32_t id) override;
  bool End() override;
  bool KeptItems(std::vector<ServerItem>& items) override;
  // The last write failure ("" when none): a change that could not be kept.
  std::string LastError() const { return lastError_; }

  void SetClasses(const ClassTable& classes) { classes_ = classes; }
  void SetHandleNamer(std::function<std::string(uint32_t)> handleOf) { handleOf_ = std::move(handleOf); }

 private:
  bool Exec(const char* sql, std::string& error);
  bool WriteItem(const ServerItem& item, std::string& error);
  bool WriteContent(uint32_t id, int version, const Bytes& content, std::string& error);

  sqlite3* db_ = nullptr;
  std::string path_;
  ClassTable classes_;
  std::function<std::string(uint32_t)> handleOf_;
  // Contents already written, by (item, version), so unchanged bytes are not written again.
  std::map<std::pair<uint32_t, int>, const std::string*> written_;
  std::string lastError_;
  bool changeFailed_ = false;  // a write of the open change failed: End rolls it back
};

// Opens the model of a data folder: the stored one when there is one, else the samples,
// which are then stored. The model is attached to the store for every later change.
bool OpenModelInDataFolder(const std::string& dataFolder, const std::string& sampleFolder, ServerModel& model,
                           SqliteModelStore& store, std::string& error);

}  // namespace vnclient::model

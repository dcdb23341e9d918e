// The servers in the user's server map: the model's own server and further servers of
// other versions (0x30000, 0x40000, 0x40001, 0x50000, 0x60000) that show the model's
// content under their own id, name and URL, each with a session of its own. Each server's
// record has a record key and a 16-byte identifier derived from its id, the profile
// entries that mail programs keep in it, and the changes it was told of; the map's own
// steps (load, protect, remove, save, unprotect) answer as tests plan. All of it lives in
// the process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "com/client_runtime.h"
#include "platform/ole.h"
#include "vnclient/simulation.h"

namespace vnclient::com {

// Every mapped server, the model's first.
std::vector<sim::MappedServer> MappedServers();
// Their ids alone, in the same order (no copy of their texts).
std::vector<uint32_t> MappedServerIds();
std::optional<sim::MappedServer> FindMappedServer(uint32_t id);
// Adds the servers of the user's registry list (include/vnclient/server_list.h) that the map
// does not hold yet: servers another program of the user mapped.
void AddListedServers();
// The session of a server (the runtime's own for the model's server).
ServerSession& SessionOf(uint32_t serverId);

ULONG RecordKeyOf(uint32_t serverId);
GUID UidOf(uint32_t serverId);

// The planned answer of a map step, used up by this call.
struct MapAnswer {
  HRESULT result = S_OK;
  LONG status = 0;
};
// Of the map of servers, or of an object map.
std::optional<MapAnswer> TakeMapAnswer(sim::MapStep step, bool objectMap);
void LogMapCall(const std::string& call, bool objectMap);

// The committed items of a profile entry, and their replacement.
std::vector<sim::ProfileItem> CommittedProfileItems(uint32_t serverId, const std::string& profileKey);
void CommitProfileItems(uint32_t serverId, const std::string& profileKey, std::vector<sim::ProfileItem> items);
void RecordMapChange(uint32_t serverId, LONG change);

}  // namespace vnclient::com

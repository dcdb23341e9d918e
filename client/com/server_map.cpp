/*
 * Keeps one process-wide, mutex-guarded record of the servers beside the model's own, together
 * with sessions, profile items, recorded changes, planned step answers and call logs. The model's
 * server is not stored here: it is read from the runtime for each listing and put first, and its
 * session is the runtime's. AddListedServers merges the registry's list in, and skips that work
 * while the registry stamp and the model's server id stay as they were. The sim functions at the
 * end plan answers, read the records back and reset them through the same state.
 */
#include "com/server_map.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/registry/registry_stamp.h"
#include "vnclient/server_list.h"

namespace vnclient::com {
namespace {

// A record key and identifier of the client's own making, fixed for a server id.
constexpr ULONG kRecordKeyBase = 0x5E000000;
constexpr ULONG kRecordKeyStep = 0x101;
constexpr GUID kServerUidBase = {0x7C1D0000, 0x93A2, 0x4E57, {0xB1, 0x06, 0x3F, 0x48, 0xC2, 0x5D, 0x00, 0x00}};

// The mutex covers the fields below. Functions hold it for their own access and return copies,
// except SessionOf, which hands out a reference to a session with a mutex of its own.
struct MapState {
  std::mutex mutex;
  std::vector<sim::MappedServer> extra = sim::DefaultExtraServers();
  // Filled by SessionOf on first request and emptied by SetExtraServers.
  std::map<uint32_t, std::unique_ptr<ServerSession>> sessions;
  // One slot per step, so planning a step again replaces an answer that was not yet taken.
  std::array<std::optional<MapAnswer>, static_cast<size_t>(sim::MapStep::kCount)> planned;
  std::array<std::optional<MapAnswer>, static_cast<size_t>(sim::MapStep::kCount)> objectPlanned;
  std::map<std::pair<uint32_t, std::string>, std::vector<sim::ProfileItem>> profiles;
  std::map<uint32_t, std::vector<long>> changes;
  std::vector<std::string> log;
  std::vector<std::string> objectLog;
  // The registry's stamp read before the user's server list was last added, and the model's
  // server then: while both are the same, the list holds nothing new.
  bool listAdded = false;
  vnp::RegistryStamp listStamp;
  uint32_t listOwn = 0;
};

MapState& SharedMapState() {
  static auto* state = new MapState;  // lives for the process, as the runtime does
  return *state;
}

// The model's server id, read in place: looked up for every server of every enumeration step.
uint32_t ModelServerId() {
  const model::ServerModel::ReadView view(ClientRuntime::Get().Model());
  return static_cast<uint32_t>(view.Info().id);
}

sim::MappedServer ModelServer() {
  const auto info = ClientRuntime::Get().Model().Info();
  return {info.id, info.name, info.url, info.version, info.loadSchemaOnLogon};
}

}  // namespace

// The model is read before the lock is taken. An extra server with the model's id is left out, so
// the model's own entry wins.
std::vector<sim::MappedServer> MappedServers() {
  std::vector<sim::MappedServer> servers{ModelServer()};
  std::lock_guard lock(SharedMapState().mutex);
  for (const auto& server : SharedMapState().extra)
    if (server.id != servers.front().id) servers.push_back(server);
  return servers;
}

void AddListedServers() {
  const uint32_t own = ModelServerId();
  auto& state = SharedMapState();
  vnp::RegistryStamp stamp;
  // Read before the list: a change made while the list is being read leaves the older stamp on
  // record, and the next call reads again.
  const bool stamped = vnp::ReadRegistryStamp(&stamp);
  if (stamped) {
    std::lock_guard lock(state.mutex);
    // The model's id counts too, because a listed server with that id was skipped; under another
    // model server it may have to be added.
    if (state.listAdded && state.listStamp == stamp && state.listOwn == own) return;
  }
  const std::vector<sim::MappedServer> listed = sim::ListedServers();  // outside the lock: registry reads
  std::lock_guard lock(state.mutex);
  // Without a readable stamp this becomes false, so the next call goes to the registry again.
  state.listAdded = stamped;
  state.listStamp = stamp;
  state.listOwn = own;
  // Searches extra as it grows, so an id is added once, and a held server keeps its old texts.
  // With own id 1 and 2 to 6 held, a list of 3 and 9 adds 9 alone.
  for (const sim::MappedServer& server : listed) {
    const bool known = server.id == own || std::any_of(state.extra.begin(), state.extra.end(), [&](const auto& held) {
                         return held.id == server.id;
                       });
    if (!known) state.extra.push_back(server);
  }
}

// Must skip the same entries as MappedServers, or the two orders drift apart.
std::vector<uint32_t> MappedServerIds() {
  std::vector<uint32_t> ids{ModelServerId()};
  std::lock_guard lock(SharedMapState().mutex);
  for (const auto& server : SharedMapState().extra)
    if (server.id != ids.front()) ids.push_back(static_cast<uint32_t>(server.id));
  return ids;
}

std::optional<sim::MappedServer> FindMappedServer(uint32_t id) {
  for (const auto& server : MappedServers())
    if (server.id == id) return server;
  return std::nullopt;
}

// Creates the session on first request, without checking that the id is mapped. The map's mutex is
// released on return, so callers lock the session's own mutex before they touch its fields.
ServerSession& SessionOf(uint32_t serverId) {
  if (serverId == ModelServerId()) return ClientRuntime::Get().Session();
  std::lock_guard lock(SharedMapState().mutex);
  auto& session = SharedMapState().sessions[serverId];
  if (!session) session = std::make_unique<ServerSession>();
  return *session;
}

// Server 2 gets 0x5E000000 + 2 * 0x101 = 0x5E000202.
ULONG RecordKeyOf(uint32_t serverId) { return kRecordKeyBase + serverId * kRecordKeyStep; }

// The low 16 bits of the id go in twice, into Data1 and the last two bytes: 0x1234 gives Data1
// 0x7C1D1234 and a tail of 0x12, 0x34.
GUID UidOf(uint32_t serverId) {
  GUID uid = kServerUidBase;
  uid.Data1 |= serverId & 0xFFFF;
  uid.Data4[6] = static_cast<BYTE>(serverId >> 8);
  uid.Data4[7] = static_cast<BYTE>(serverId);
  return uid;
}

// Swapping with an empty optional reads and clears the slot under one lock, so one plan answers
// one call.
std::optional<MapAnswer> TakeMapAnswer(sim::MapStep step, bool objectMap) {
  std::lock_guard lock(SharedMapState().mutex);
  auto& slot = (objectMap ? SharedMapState().objectPlanned : SharedMapState().planned)[static_cast<size_t>(step)];
  std::optional<MapAnswer> answer;
  answer.swap(slot);
  return answer;
}

void LogMapCall(const std::string& call, bool objectMap) {
  std::lock_guard lock(SharedMapState().mutex);
  (objectMap ? SharedMapState().objectLog : SharedMapState().log).push_back(call);
}

std::vector<sim::ProfileItem> CommittedProfileItems(uint32_t serverId, const std::string& profileKey) {
  std::lock_guard lock(SharedMapState().mutex);
  // A find rather than an index, so that asking for an unknown entry does not create it.
  auto it = SharedMapState().profiles.find({serverId, profileKey});
  return it == SharedMapState().profiles.end() ? std::vector<sim::ProfileItem>() : it->second;
}

// Replaces the whole entry; items missing from the new list are gone.
void CommitProfileItems(uint32_t serverId, const std::string& profileKey, std::vector<sim::ProfileItem> items) {
  std::lock_guard lock(SharedMapState().mutex);
  SharedMapState().profiles[{serverId, profileKey}] = std::move(items);
}

void RecordMapChange(uint32_t serverId, LONG change) {
  std::lock_guard lock(SharedMapState().mutex);
  SharedMapState().changes[serverId].push_back(change);
}

}  // namespace vnclient::com

namespace vnclient::sim {

unsigned long ServerRecordKey(unsigned long serverId) { return com::RecordKeyOf(static_cast<uint32_t>(serverId)); }

void ServerUid(unsigned long serverId, unsigned char uid[16]) {
  const GUID value = com::UidOf(static_cast<uint32_t>(serverId));
  // Copies the GUID as it lies in memory, where Data1 is little-endian: server 2 starts with the
  // bytes 02 00 1D 7C.
  std::memcpy(uid, &value, sizeof value);
}

// The plan stays until TakeMapAnswer uses it or ResetServerMapRecords clears it.
void FailServerMapStep(MapStep step, long result, long status) {
  auto& state = com::SharedMapState();
  std::lock_guard lock(state.mutex);
  state.planned[static_cast<size_t>(step)] = com::MapAnswer{static_cast<HRESULT>(result), static_cast<LONG>(status)};
}

void FailObjectMapStep(MapStep step, long result, long status) {
  auto& state = com::SharedMapState();
  std::lock_guard lock(state.mutex);
  state.objectPlanned[static_cast<size_t>(step)] = com::MapAnswer{static_cast<HRESULT>(result), static_cast<LONG>(status)};
}

std::vector<ProfileItem> ProfileEntryItems(unsigned long serverId, const std::string& profileKey) {
  return com::CommittedProfileItems(static_cast<uint32_t>(serverId), profileKey);
}

std::vector<long> ServerMapChanges(unsigned long serverId) {
  auto& state = com::SharedMapState();
  std::lock_guard lock(state.mutex);
  auto it = state.changes.find(static_cast<uint32_t>(serverId));
  return it == state.changes.end() ? std::vector<long>() : it->second;
}

std::vector<std::string> ServerMapLog() {
  auto& state = com::SharedMapState();
  std::lock_guard lock(state.mutex);
  return state.log;
}

std::vector<std::string> ObjectMapLog() {
  auto& state = com::SharedMapState();
  std::lock_guard lock(state.mutex);
  return state.objectLog;
}

// Leaves the extra servers, their sessions and the registry stamp as they are.
void ResetServerMapRecords() {
  auto& state = com::SharedMapState();
  std::lock_guard lock(state.mutex);
  state.planned = {};
  state.objectPlanned = {};
  state.profiles.clear();
  state.changes.clear();
  state.log.clear();
  state.objectLog.clear();
}

std::vector<MappedServer> DefaultExtraServers() {
  return {
      {2, "Archive Server", "https://archive.halvik.example/vncgi/vn.py/", 0x30000, false},
      {3, "Legacy Server", "https://legacy.halvik.example/vncgi/vn.py/", 0x40000, false},
      {4, "Branch Server", "https://branch.halvik.example/vncgi/vn.py/", 0x40001, false},
      {5, "Regional Server", "https://regional.halvik.example/vncgi/vn.py/", 0x50000, false},
      {6, "Cloud Server", "https://cloud.halvik.example/vncgi/vn.py/", 0x60000, false},
  };
}

void SetExtraServers(const std::vector<MappedServer>& servers) {
  auto& state = com::SharedMapState();
  std::lock_guard lock(state.mutex);
  state.extra = servers;
  // A server of the same id starts over with a new session. References from SessionOf must not be
  // kept across this call, except the one to the model's session, which the runtime owns.
  state.sessions.clear();
}

// The flags as CheckServer last stored them, which can differ from the session's current option
// flags.
unsigned long ServerCheckOptionFlags(unsigned long serverId) {
  com::ServerSession& session = com::SessionOf(static_cast<uint32_t>(serverId));
  std::lock_guard lock(session.mutex);
  return session.checkOptionFlags;
}

unsigned long ServerNoticeReads(unsigned long serverId) {
  com::ServerSession& session = com::SessionOf(static_cast<uint32_t>(serverId));
  std::lock_guard lock(session.mutex);
  return session.noticeReads;
}

// Also puts a server back in the map that RemoveEntry took out, since unmapped goes false. List
// options and server properties are kept.
void ResetServerSession(unsigned long serverId) {
  com::ServerSession& session = com::SessionOf(static_cast<uint32_t>(serverId));
  std::lock_guard lock(session.mutex);
  session.loggedIn = false;
  session.unmapped = false;
  session.optionFlags = 0;
  session.checkOptionFlags = 0;
  session.noticeReads = 0;
}

}  // namespace vnclient::sim

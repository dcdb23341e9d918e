#include "com/server_map.h"

#include <map>
#include <memory>
#include <mutex>

namespace vnclient::com {
namespace {

struct MapState {
  std::mutex mutex;
  std::vector<sim::MappedServer> extra = sim::DefaultExtraServers();
  std::map<uint32_t, std::unique_ptr<ServerSession>> sessions;
};

MapState& State() {
  static auto* state = new MapState;  // lives for the process, as the runtime does
  return *state;
}

sim::MappedServer ModelServer() {
  const auto info = ClientRuntime::Get().Model().Info();
  return {info.id, info.name, info.url, info.version, info.loadSchemaOnLogon};
}

}  // namespace

std::vector<sim::MappedServer> MappedServers() {
  std::vector<sim::MappedServer> servers{ModelServer()};
  std::lock_guard lock(State().mutex);
  for (const auto& server : State().extra)
    if (server.id != servers.front().id) servers.push_back(server);
  return servers;
}

std::optional<sim::MappedServer> FindMappedServer(uint32_t id) {
  for (const auto& server : MappedServers())
    if (server.id == id) return server;
  return std::nullopt;
}

ServerSession& SessionOf(uint32_t serverId) {
  if (serverId == ClientRuntime::Get().Model().Info().id) return ClientRuntime::Get().Session();
  std::lock_guard lock(State().mutex);
  auto& session = State().sessions[serverId];
  if (!session) session = std::make_unique<ServerSession>();
  return *session;
}

}  // namespace vnclient::com

namespace vnclient::sim {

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
  auto& state = com::State();
  std::lock_guard lock(state.mutex);
  state.extra = servers;
  state.sessions.clear();
}

unsigned long ServerCheckOptionFlags(unsigned long serverId) {
  com::ServerSession& session = com::SessionOf(static_cast<uint32_t>(serverId));
  std::lock_guard lock(session.mutex);
  return session.checkOptionFlags;
}

void ResetServerSession(unsigned long serverId) {
  com::ServerSession& session = com::SessionOf(static_cast<uint32_t>(serverId));
  std::lock_guard lock(session.mutex);
  session.loggedIn = false;
  session.unmapped = false;
  session.optionFlags = 0;
  session.checkOptionFlags = 0;
}

}  // namespace vnclient::sim

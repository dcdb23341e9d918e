// The servers in the user's server map: the model's own server and further servers of
// other versions (0x30000, 0x40000, 0x40001, 0x50000, 0x60000) that show the model's
// content under their own id, name and URL, each with a session of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "com/client_runtime.h"
#include "vnclient/simulation.h"

namespace vnclient::com {

// Every mapped server, the model's first.
std::vector<sim::MappedServer> MappedServers();
std::optional<sim::MappedServer> FindMappedServer(uint32_t id);
// The session of a server (the runtime's own for the model's server).
ServerSession& SessionOf(uint32_t serverId);

}  // namespace vnclient::com

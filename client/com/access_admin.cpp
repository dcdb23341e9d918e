// What the server's administrator changes under the tests' hands: access lists and the
// members of groups, named by handle text.
#include "com/client_runtime.h"
#include "vnclient/simulation.h"

namespace vnclient::sim {
namespace {

model::ServerModel& Model() { return com::ClientRuntime::Get().Model(); }

// The id of an existing object by handle, 0 when there is none.
uint32_t IdOf(const std::string& handle) {
  const auto item = Model().GetByHandle(handle);
  return item ? item->id : 0;
}

}  // namespace

bool SetAccessList(const std::string& handle, const std::vector<AccessListEntry>& entries) {
  const uint32_t id = IdOf(handle);
  if (!id) return false;
  std::vector<model::AccessEntry> acl;
  for (const AccessListEntry& entry : entries) {
    const uint32_t principal = IdOf(entry.principal);
    if (!principal) return false;
    acl.push_back({principal, static_cast<uint32_t>(entry.rights)});
  }
  return Model().SetAccessList(id, std::move(acl));
}

bool SetGroupMembers(const std::string& group, const std::vector<std::string>& members) {
  const uint32_t id = IdOf(group);
  if (!id) return false;
  std::vector<uint32_t> ids;
  for (const std::string& member : members) {
    const uint32_t memberId = IdOf(member);
    if (!memberId) return false;
    ids.push_back(memberId);
  }
  return Model().SetMembers(id, std::move(ids));
}

}  // namespace vnclient::sim

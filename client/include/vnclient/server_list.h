// The user's server list as the desktop client keeps it in the registry, below its client key
// "Software\Halvik\Vantorial Client" of HKEY_CURRENT_USER: the section "VNNSX\Servers" holds
// the DWORD "Count" (how many servers the list holds) and a key per server named by its id in
// decimal ("Name" and "URL" strings, "Version" DWORD). A server mapped in one program of the
// user is thus seen by every other: the server map store adds the listed servers it does not
// know yet when it loads.
#pragma once

#include <string>
#include <vector>

#include "vnclient/simulation.h"

namespace vnclient::sim {

inline constexpr const char16_t* kServerListKey = u"Software\\Halvik\\Vantorial Client\\VNNSX\\Servers";
inline constexpr const char16_t* kServerListCountValue = u"Count";
// A listed server's texts are read up to these lengths; longer ones are not the client's.
inline constexpr unsigned long kListedNameChars = 256;
inline constexpr unsigned long kListedUrlChars = 1024;

// Adds the server to the user's list (replacing a record of the same id) and sets "Count" to
// the number of servers listed; the Win32 code of the first write that fails. Posting the
// server-list notice is the mapping program's own step.
long MapServerForUser(const MappedServer& server);

// The servers of the list, in id order; records whose id, name or URL cannot be read whole
// are skipped.
std::vector<MappedServer> ListedServers();

}  // namespace vnclient::sim

// Another program of the desktop client mapping a server for the user, for the tests that run
// it as a process of its own: vnclient_map_server <data folder> <id> <name> <url> <notice 0|1>
// lists the server in the user's server list of the data folder's registry ("VNNSX\Servers",
// its "Count" raised) and, with notice 1, posts the server-list notice 0x200 through the
// client's notification object, which VN_CLIENT_SHARED_STATE shares with the other processes.
// Exit code 0 when done, else the step that failed.
#include <cstdlib>
#include <string>

#include "client_notice.h"
#include "platform/host_configuration.h"
#include "vnclient/server_list.h"

namespace {

constexpr LONG kServersMappedNotice = 0x200;
constexpr unsigned long kMappedServerVersion = 0x60000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  if (vnhost::UseDataFolder(argv[1]) != ERROR_SUCCESS) return 3;
  const unsigned long id = std::strtoul(argv[2], nullptr, 0);
  if (vnclient::sim::MapServerForUser({id, argv[3], argv[4], kMappedServerVersion}) != ERROR_SUCCESS) return 4;
  const bool notice = std::string(argv[5]) == "1";
  const int result = notice ? e2epeer::PostClientNotice(kServersMappedNotice, 0, static_cast<LONG>(id), u"") : 0;
  vnhost::UseDataFolder(nullptr);
  return result;
}

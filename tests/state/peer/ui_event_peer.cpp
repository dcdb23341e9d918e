// Another process of the user appending "TopicUpdate" events to the registry of a data
// folder: ui_event_peer <data folder> <count> <board prefix>. Each event's container handle
// is "<prefix>-<n>". Exits 0 when every append succeeded.
#include <string>

#include "platform/host_configuration.h"
#include "platform/win32.h"
#include "state/ui_events.h"
#include "support/support_core.h"

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  if (vnhost::UseDataFolder(argv[1]) != ERROR_SUCCESS) return 3;
  const int count = std::stoi(argv[2]);
  const std::string prefix = argv[3];
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const std::string board = prefix + "-" + std::to_string(i);
    PersistOutlookUIEvent event(kTopicUpdateEvent, nullptr, std::u16string(board.begin(), board.end()).c_str());
    if (event.Append() != S_OK) ++failed;
  }
  vnhost::UseDataFolder(nullptr);
  return failed == 0 ? 0 : 2;
}

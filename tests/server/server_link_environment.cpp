// Before anything loads the desktop client: its shared state (settings and notices) goes to
// a file of this test program's own, its shared windows to a desktop of its own, which the programs it starts inherit, and its model
// comes from the sample folder also when the program runs outside CTest.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct ClientEnvironment {
  ClientEnvironment() {
    const char* temp = std::getenv("TMPDIR");
    const std::string state = std::string(temp != nullptr && *temp ? temp : "/tmp") + "/vn-server-tests-" +
                              std::to_string(getpid()) + ".state";
    setenv("VN_CLIENT_SHARED_STATE", state.c_str(), 1);
    // Windows shared with other processes stay among this program and the ones it starts.
    setenv("VN_DESKTOP", ("vn-server-tests-" + std::to_string(getpid())).c_str(), 1);
    if (std::getenv("VN_SOURCE_DIR") == nullptr) setenv("VN_SOURCE_DIR", VN_TEST_SOURCE_DIR, 1);
    path = state;
  }
  ~ClientEnvironment() {
    unlink(path.c_str());
    unlink((path + ".notices").c_str());
  }
  std::string path;
};

const ClientEnvironment g_environment;

}  // namespace

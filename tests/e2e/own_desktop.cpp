// Windows this test program shares with other processes (the network-drive program's window
// that status notices go to, in vn_test_child) stay on a desktop of its own, which the
// programs it starts inherit: test programs running side by side never see each other's.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

const bool g_ownDesktop = setenv("VN_DESKTOP", ("vn-e2e-tests-" + std::to_string(getpid())).c_str(), 1) == 0;

}  // namespace

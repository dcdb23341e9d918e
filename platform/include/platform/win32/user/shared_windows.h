// Windows of this process that other processes can find and send messages to. On Windows
// every top-level window is visible to every program on the desktop; here a process opts
// in (the network-drive program, or a test's stand-in for another program), after which
// FindWindowW in any process of the user finds its top-level windows, and SendMessageW and
// SendMessageTimeoutW deliver to them, WM_COPYDATA with its bytes copied. Only processes of
// the same desktop see each other's windows: the environment variable VN_DESKTOP names it
// ("Default" without), so that programs started together (a test and the programs it
// starts) can keep to themselves.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp {

// Starts answering other processes (once per process); false when the user's runtime
// folder or the process's socket cannot be made.
bool ShareWindowsWithOtherProcesses();

}  // namespace vnp

// Message queues: posting, sending, the message loop, WM_ constants, timers.
#pragma once

#include "platform/win32/types.h"

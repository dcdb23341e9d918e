// Bounded waits of a thread that may own windows: while it waits, the messages sent or
// posted to it are delivered, so that the thread it waits for can send to it and Outlook's
// thread stays responsive.
#pragma once

#include "platform/win32.h"

// Delivers the messages waiting for the calling thread; false when it met WM_QUIT, which it
// posts again so that the thread's own loop sees it.
bool DeliverThreadMessages();

// Waits for any of the handles: WAIT_OBJECT_0 + the index of the first one set, WAIT_TIMEOUT
// after `timeoutMs`, or WAIT_FAILED. A WM_QUIT met on the way is posted again for the
// thread's own loop, and the wait goes on.
DWORD WaitPumpingMessages(DWORD count, const HANDLE* handles, DWORD timeoutMs);

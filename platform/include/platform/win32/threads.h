// Threads, thread-local storage, process and thread ids, Sleep, the Interlocked family.
#pragma once

#include "platform/win32/types.h"

// Critical sections, events, mutexes and the wait functions.
#pragma once

#include "platform/win32/types.h"

// GlobalAlloc and LocalAlloc families.
#pragma once

#include "platform/win32/types.h"

// The Win32 part of the platform layer: types, errors and the kernel, user and GDI
// functions the system calls. Each area has its own header under platform/win32/.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/guid.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"

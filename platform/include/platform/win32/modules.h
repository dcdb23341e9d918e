// Loadable modules: LoadLibraryW, GetProcAddress, FreeLibrary, module names.
#pragma once

#include "platform/win32/types.h"

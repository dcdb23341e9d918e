// The GDI subset: device contexts, bitmaps, brushes, mapping modes, icons, cursors.
#pragma once

#include "platform/win32/types.h"

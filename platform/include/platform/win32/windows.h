// The window table: classes, windows, properties, geometry.
#pragma once

#include "platform/win32/types.h"

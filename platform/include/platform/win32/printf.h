// The Microsoft dialect of printf for narrow and wide output, always bounded.
#pragma once

#include "platform/win32/types.h"
